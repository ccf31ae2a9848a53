// The stain steps and the range filter on a 96 x 512 x 512 index-gradient volume, each against
// the memory-bandwidth floor of BandwidthFloor.h, measured first in the same process. Bytes
// count each array read or written once. Run it on an otherwise idle machine: OpenMP passes
// suffer badly from oversubscribed cores.

#include <algochain/StainProperties.h>
#include <algochain/Stainwise.h>
#include <algochain/parameters/ValRange.h>
#include <algochain/proc/cuda/DeviceVectorWrapper.h>
#include <algochain/proc/post_processing/ProcComposeRGBA.h>
#include <algochain/proc/post_processing/ProcFilterOut.h>
#include <algochain/proc/post_processing/ProcPropertiesForStain.h>
#include <algochain/proc/post_processing/ProcStainToAlpha.h>

#include "BandwidthFloor.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

constexpr std::size_t DEPTH = 96;
constexpr std::size_t ROWS = 512;
constexpr std::size_t COLUMNS = 512;
constexpr std::size_t N = DEPTH * ROWS * COLUMNS;

void setCounters(benchmark::State& state, double bytesPerIteration)
{
    state.SetBytesProcessed(static_cast<std::int64_t>(bytesPerIteration * state.iterations()));
    state.SetItemsProcessed(static_cast<std::int64_t>(N * state.iterations()));
}

/// Index 1.30 to 1.45 and gradient 0 to 0.3 spread over the volume, so that every road of the
/// steps (outside, ramps, flat top) is taken.
const std::vector<float2>& volume()
{
    static const std::vector<float2> data = [] {
        std::vector<float2> v(N);
        for (std::size_t i = 0; i < N; ++i)
            v[i] = float2{1.30f + 0.15f * static_cast<float>(i % 1009) / 1009.0f,
                          0.3f * static_cast<float>(i % 997) / 997.0f};
        return v;
    }();
    return data;
}

Stainwise stain()
{
    Stainwise s;
    s.stainRegion = {1.34, 1.42, 0.02, 0.2};
    s.hardness = 0.6;
    s.alpha = 0.8;
    return s;
}

void BM_Triad(benchmark::State& state)
{
    zv::bench::triad(state, N);
}

void BM_StainToAlpha(benchmark::State& state)
{
    const std::vector<float2>& in = volume();
    std::vector<unsigned char> out(N);
    const Stainwise s = stain();
    for (auto _ : state) {
        ProcStainToAlpha().apply(out.data(), in.data(), s, N);
        benchmark::DoNotOptimize(out.data());
    }
    setCounters(state, double(sizeof(float2) + 1) * N);
}

void BM_PropertiesForStain(benchmark::State& state)
{
    const std::vector<float2>& in = volume();
    const Stainwise s = stain();
    StainProperties properties;
    for (auto _ : state) {
        zv::algochain::ProcPropertiesForStain().apply(&properties, in.data(), s, N);
        benchmark::DoNotOptimize(properties);
    }
    setCounters(state, double(sizeof(float2)) * N);
}

void BM_ComposeRGBA(benchmark::State& state)
{
    std::vector<unsigned char> alpha(N);
    ProcStainToAlpha().apply(alpha.data(), volume().data(), stain(), N);
    std::vector<unsigned char> rgba(4 * N);
    for (std::size_t i = 0; i < N; ++i)
        rgba[4 * i + 3] = static_cast<unsigned char>(i % 200);
    for (auto _ : state) {
        ProcComposeRGBA().apply(rgba.data(), alpha.data(), {20, 200, 90}, N);
        benchmark::DoNotOptimize(rgba.data());
    }
    setCounters(state, double(1 + 4 + 4) * N);
}

zv::algochain::parameters::ValRange<float2> indexRange()
{
    zv::algochain::parameters::ValRange<float2> range;
    range.first = {1.34f, 1.42f};
    range.second = {0.02f, 0.2f};
    return range;
}

void BM_RangeFilterDevice(benchmark::State& state)
{
    DeviceVectorWrapper<float2> in(volume());
    DeviceVectorWrapper<float> out(N);
    const auto range = indexRange();
    for (auto _ : state)
        ProcFilterOut<float2, 0, 1>().apply(out.data(), in.data(), N, range);
    setCounters(state, double(sizeof(float2) + sizeof(float)) * N);
}

void BM_RangeFilterHost(benchmark::State& state)
{
    const std::vector<float2>& in = volume();
    std::vector<float> out(N);
    const auto range = indexRange();
    for (auto _ : state) {
        ProcFilterOut<float2, 0, 0>().apply(out.data(), in.data(), N, range);
        benchmark::DoNotOptimize(out.data());
    }
    setCounters(state, double(sizeof(float2) + sizeof(float)) * N);
}

void BM_RangeFilterBytesDevice(benchmark::State& state)
{
    std::vector<unsigned char> bytes(N);
    for (std::size_t i = 0; i < N; ++i)
        bytes[i] = static_cast<unsigned char>(i * 7);
    DeviceVectorWrapper<unsigned char> in(bytes);
    DeviceVectorWrapper<unsigned char> out(N);
    zv::algochain::parameters::ValRange<unsigned char> range;
    range.first = 10;
    range.second = 40;
    for (auto _ : state)
        ProcFilterOut<unsigned char, 1, 1>().apply(out.data(), in.data(), N, range);
    setCounters(state, 2.0 * N);
}

} // namespace

BENCHMARK(BM_Triad)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StainToAlpha)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PropertiesForStain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ComposeRGBA)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RangeFilterDevice)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RangeFilterHost)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RangeFilterBytesDevice)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    return zv::bench::runWithFloorReport(argc, argv);
}
