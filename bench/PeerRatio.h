#pragma once

// The console report of benchmarks measured against peers in the same run, followed by one line
// per pair that sets the two times side by side: the median of repetitions where they were asked
// for, the single run otherwise.

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace zv::bench {

class PeerRatioReporter : public benchmark::ConsoleReporter
{
public:
    /// print(own, peer) gets the real times of the two benchmarks, in the benchmarks' unit; it
    /// is called only when both ran.
    using Print = std::function<void(double own, double peer)>;

    struct Pair
    {
        std::string own;
        std::string peer;
        Print print;
    };

    PeerRatioReporter(std::string own, std::string peer, Print print)
        : m_pairs{{std::move(own), std::move(peer), std::move(print)}}
    {
    }
    /// One line per pair of which both ran, in the order given.
    explicit PeerRatioReporter(std::vector<Pair> pairs) : m_pairs(std::move(pairs)) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            const std::string name = run.run_name.function_name;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                m_times[name] = run.GetAdjustedRealTime();
                m_medians[name] = true;
            } else if (run.run_type == Run::RT_Iteration && !m_medians[name]) {
                m_times[name] = run.GetAdjustedRealTime();
            }
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (const Pair& pair : m_pairs) {
            const auto own = m_times.find(pair.own);
            const auto peer = m_times.find(pair.peer);
            if (own != m_times.end() && peer != m_times.end() && own->second > 0 && peer->second > 0)
                pair.print(own->second, peer->second);
        }
    }

private:
    std::vector<Pair> m_pairs;
    std::map<std::string, double> m_times;
    std::map<std::string, bool> m_medians;
};

/// Runs the benchmarks named on the command line with that report.
inline void runWithPeerRatio(int& argc, char** argv, PeerRatioReporter& reporter)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
}

} // namespace zv::bench
