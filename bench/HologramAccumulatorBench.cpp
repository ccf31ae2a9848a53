// Assembling a hologram set into its stack: 30 holograms of 1024 x 1024 bytes, against memcpy of
// the same bytes into a fresh buffer (the stack owns a new buffer each time) and the triad floor.

#include "BandwidthFloor.h"

#include <devices/HologramAccumulator.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// Compares three memory loads: the triad, a bare memcpy of each plane into a new buffer, and the
// accumulator's getStack. Both copying cases start from equal sets made by makeSet outside the
// timing, and both release their result at the end of each iteration, so allocation and release
// count in both.
constexpr int SIDE = 1024;
constexpr int COUNT = 30;
constexpr std::size_t PLANE = static_cast<std::size_t>(SIDE) * SIDE;
// Each byte is read once and written once.
constexpr long long BYTES_PER_ITERATION = 2LL * COUNT * static_cast<long long>(PLANE);

// Plane i is filled with the byte i, 0 to 29, and i also goes into its record; the pixel buffer is
// moved into the hologram.
std::vector<zv::framedata::Hologram> makeSet()
{
    std::vector<zv::framedata::Hologram> holograms;
    for (int i = 0; i < COUNT; ++i) {
        auto pixels = std::make_unique<unsigned char[]>(PLANE);
        std::memset(pixels.get(), i, PLANE);
        const zv::annotations::Hologram record(zv::BandPass1024(100.0, 200.0, 50.0, "BandPass"), i);
        holograms.emplace_back(zv::framedata::Hologram::Dimensions{SIDE, SIDE}, std::move(pixels), record);
    }
    return holograms;
}

void BM_Triad(benchmark::State& state)
{
    // One stack's bytes as floats: 30 * 1,048,576 / 4 = 7,864,320.
    zv::bench::triad(state, static_cast<std::size_t>(COUNT) * PLANE / sizeof(float));
}

void BM_MemcpyIntoFreshBuffer(benchmark::State& state)
{
    const auto holograms = makeSet();
    for (auto _ : state) {
        // The bytes are left uninitialised, since zeroing them first would add a second write pass
        // to the memcpy figure.
        auto buffer = std::make_unique_for_overwrite<unsigned char[]>(PLANE * COUNT);
        for (std::size_t i = 0; i < holograms.size(); ++i)
            std::memcpy(buffer.get() + i * PLANE, holograms[i].data(), PLANE);
        benchmark::DoNotOptimize(buffer.get());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(BYTES_PER_ITERATION * state.iterations());
}

void BM_GetStack(benchmark::State& state)
{
    zv::HologramAccumulator accumulator;
    // The set is added once, so every iteration asks the same accumulator for its stack again
    // without refilling it.
    for (const auto& hologram : makeSet())
        accumulator.add(hologram);
    for (auto _ : state) {
        // Scoped to the iteration, so the stack is destroyed before the next one is built.
        const zv::framedata::HoloStack stack = accumulator.getStack();
        benchmark::DoNotOptimize(stack.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(BYTES_PER_ITERATION * state.iterations());
}

} // namespace

BENCHMARK(BM_Triad)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MemcpyIntoFreshBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GetStack)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    return zv::bench::runWithFloorReport(argc, argv);
}
