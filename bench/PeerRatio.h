#pragma once

// The console report of a benchmark measured against a peer in the same run, followed by one
// line that sets the two times side by side: the median of repetitions where they were asked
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
    PeerRatioReporter(std::string own, std::string peer, std::function<void(double own, double peer)> print)
        : m_own(std::move(own)), m_peer(std::move(peer)), m_print(std::move(print))
    {
    }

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
        const auto own = m_times.find(m_own);
        const auto peer = m_times.find(m_peer);
        if (own != m_times.end() && peer != m_times.end() && own->second > 0 && peer->second > 0)
            m_print(own->second, peer->second);
    }

private:
    std::string m_own;
    std::string m_peer;
    std::function<void(double, double)> m_print;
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
