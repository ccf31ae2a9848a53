#pragma once

// The memory-bandwidth floor of the benchmarks that stream volumes: a STREAM-style triad
// (a = b + s * c, OpenMP) measured in the same process, and a console report that adds, after
// the usual table, each benchmark's bandwidth as a fraction of the triad's (floor time /
// measured time: 1 means the code moves its bytes as fast as the triad). Bytes count each
// array read or written once; a benchmark states them with SetBytesProcessed.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zv::bench {

/// Registers as BENCHMARK_CAPTURE(triad, <name>, n) or through a wrapper whose name starts with
/// "BM_Triad": the reporter takes the first such run as the floor.
inline void triad(benchmark::State& state, std::size_t n)
{
    std::vector<float> a(n);
    std::vector<float> b(n, 1.0f);
    std::vector<float> c(n, 2.0f);
    const long long count = static_cast<long long>(n);
    for (auto _ : state) {
#pragma omp parallel for schedule(static)
        for (long long i = 0; i < count; ++i)
            a[i] = b[i] + 0.5f * c[i];
        benchmark::DoNotOptimize(a.data());
    }
    state.SetBytesProcessed(static_cast<long long>(3.0 * sizeof(float) * n * state.iterations()));
}

/// The console report, then each benchmark's bandwidth as a fraction of the triad's.
class FloorReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.aggregate_name == "stddev" || run.aggregate_name == "cv")
                continue;
            const auto found = run.counters.find("bytes_per_second");
            if (found != run.counters.end())
                m_bandwidths.emplace_back(run.benchmark_name(), found->second.value);
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                m_seconds.emplace_back(run.benchmark_name(),
                                       run.real_accumulated_time / static_cast<double>(run.iterations));
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        double floor = 0;
        for (const auto& [name, bandwidth] : m_bandwidths)
            if ((name.rfind("BM_Triad", 0) == 0 || name.rfind("triad", 0) == 0) && floor == 0)
                floor = bandwidth;
        if (floor <= 0)
            return;
        std::printf("\nfloor time / measured time (triad %.2f GB/s)\n", floor / 1e9);
        for (const auto& [name, bandwidth] : m_bandwidths)
            std::printf("%-48s %6.3f\n", name.c_str(), bandwidth / floor);
    }

protected:
    /// Seconds per iteration of the first run whose name starts with prefix (names carry
    /// "/iterations:n", "/real_time").
    std::optional<double> secondsOf(const std::string& prefix) const { return byPrefix(m_seconds, prefix); }

    /// Bytes per second of the first such run that states its bytes.
    std::optional<double> bandwidthOf(const std::string& prefix) const { return byPrefix(m_bandwidths, prefix); }

    /// Prints the run of measuredPrefix against the combined floor: the FFTW run of fftwPrefix
    /// plus bytes at the bandwidth of the triad run of triadPrefix. Nothing when one is missing.
    /// Prints the line and returns the floor (none when a case of the three did not run).
    std::optional<double> printCombinedFloor(const char* label, const std::string& measuredPrefix,
                                             const std::string& fftwPrefix, const std::string& triadPrefix,
                                             double bytes) const
    {
        const auto measured = secondsOf(measuredPrefix);
        const auto fftw = secondsOf(fftwPrefix);
        const auto triad = bandwidthOf(triadPrefix);
        if (!measured || !fftw || !triad)
            return std::nullopt;
        const double bytesSeconds = bytes / *triad;
        const double floor = *fftw + bytesSeconds;
        std::printf("\n%s: %.3f s; floor %.3f s (FFTW %.3f s + bytes %.3f s); floor / measured %.3f\n", label,
                    *measured, floor, *fftw, bytesSeconds, floor / *measured);
        return floor;
    }

private:
    static std::optional<double> byPrefix(const std::vector<std::pair<std::string, double>>& values,
                                          const std::string& prefix)
    {
        for (const auto& [name, value] : values)
            if (name.rfind(prefix, 0) == 0)
                return value;
        return std::nullopt;
    }

    std::vector<std::pair<std::string, double>> m_bandwidths;
    std::vector<std::pair<std::string, double>> m_seconds;
};

/// The main of a benchmark program that reports against the triad.
inline int runWithFloorReport(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    FloorReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

} // namespace zv::bench
