// The copies of FrameStorePy: an array of 96 slices of 512 x 512 floats into a volume's storage,
// from an array already in the frame's order ("contiguous": one block) and from a C-order array
// of axes [x, y, z] ("transposed": every axis reversed), and the copy of one slice out of a
// volume. Each iteration also copies the same bytes with memcpy, the floor; the counter
// floor_over_measured is memcpy's time over the copy's (1: as fast as memcpy).

#include "ArrayCopy.h"

#include <framestore/FrameKinds.h>
#include <framestore/annotations/RIVol.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using zv::python::framestore::copyAxesReversed;
using zv::python::framestore::StridedArray;
using Clock = std::chrono::steady_clock;

constexpr std::ptrdiff_t SLICES = 96;
constexpr std::ptrdiff_t ROWS = 512;
constexpr std::ptrdiff_t COLUMNS = 512;
constexpr std::size_t COUNT = SLICES * ROWS * COLUMNS;
constexpr auto E = static_cast<std::ptrdiff_t>(sizeof(float));

const std::vector<float>& source()
{
    static const std::vector<float> values = [] {
        std::vector<float> v(COUNT);
        for (std::size_t i = 0; i < COUNT; ++i)
            v[i] = static_cast<float>(i % 1000) * 0.001f + 1.33f;
        return v;
    }();
    return values;
}

double seconds(Clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

/// Runs copy and a memcpy of bytes from floorSource() each iteration; the iteration time is the
/// copy's. Both read memory that the cache does not hold.
template <typename Source, typename Copy>
void againstMemcpy(benchmark::State& state, std::size_t bytes, Source&& floorSource, Copy&& copy)
{
    std::vector<std::byte> floorTarget(bytes, std::byte{1});
    double measured = 0;
    double floor = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        std::memcpy(floorTarget.data(), floorSource(), bytes);
        benchmark::ClobberMemory();
        floor += seconds(Clock::now() - start);
        start = Clock::now();
        copy();
        benchmark::ClobberMemory();
        const double once = seconds(Clock::now() - start);
        measured += once;
        state.SetIterationTime(once);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
    state.counters["floor_over_measured"] = measured > 0 ? floor / measured : 0;
}

void BM_ArrayToVolumeContiguous(benchmark::State& state)
{
    // The array [x, y, z] whose memory is the frame's order: x fastest.
    const StridedArray array{reinterpret_cast<const std::byte*>(source().data()),
                             {COLUMNS, ROWS, SLICES},
                             {E, COLUMNS * E, COLUMNS * ROWS * E}};
    std::vector<std::byte> target(COUNT * sizeof(float), std::byte{1});
    againstMemcpy(
        state, target.size(), [&] { return array.data; },
        [&] { copyAxesReversed<sizeof(float)>(array, target.data()); });
}

void BM_ArrayToVolumeTransposed(benchmark::State& state)
{
    // A C-order array [x, y, z]: z fastest, so every element changes place.
    const StridedArray array{reinterpret_cast<const std::byte*>(source().data()),
                             {COLUMNS, ROWS, SLICES},
                             {ROWS * SLICES * E, SLICES * E, E}};
    std::vector<std::byte> target(COUNT * sizeof(float), std::byte{1});
    againstMemcpy(
        state, target.size(), [&] { return array.data; },
        [&] { copyAxesReversed<sizeof(float)>(array, target.data()); });
}

void BM_SliceCopy(benchmark::State& state)
{
    auto data = std::make_unique<float[]>(COUNT);
    std::memcpy(data.get(), source().data(), COUNT * sizeof(float));
    const zv::annotations::RIVol::VoxelSize voxel(zv::Distance(1e-7), zv::Distance(1e-7), zv::Distance(1e-7));
    const zv::annotations::RIVol record(voxel, static_cast<int>(SLICES), "water", zv::RIType(1.333), zv::RIType(1.3),
                                        zv::RIType(1.5), false, false, 0, 0.0, zv::annotations::Annotations());
    const zv::framedata::RIVol volume({static_cast<int>(SLICES), static_cast<int>(ROWS), static_cast<int>(COLUMNS)},
                                      std::move(data), record);
    // Slices far apart, so that neither copy finds the other's bytes in the cache.
    constexpr std::size_t sliceBytes = ROWS * COLUMNS * sizeof(float);
    int index = 0;
    againstMemcpy(
        state, sliceBytes,
        [&] {
            const auto other = static_cast<std::size_t>((index + SLICES / 2) % SLICES);
            return reinterpret_cast<const std::byte*>(volume.data()) + other * sliceBytes;
        },
        [&] {
            benchmark::DoNotOptimize(volume.slice(index).data());
            index = (index + 37) % static_cast<int>(SLICES);
        });
}

} // namespace

BENCHMARK(BM_ArrayToVolumeContiguous)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArrayToVolumeTransposed)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SliceCopy)->UseManualTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
