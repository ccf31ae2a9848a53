// The refractive-index renderer taking a 96 x 512 x 512 volume (setRIVolume: the slice-reversed
// copy into its own buffer and the scene's update, volume after volume of equal extents) against
// a memcpy of the same bytes into a buffer of their own. The ratio (memcpy's time over
// setRIVolume's) says what showing a volume adds to the copy it cannot avoid; the target is 0.8
// at least. Nothing is drawn: no display is needed.

#include <rendering/RIRenderer.h>

#include <framestore/FrameKinds.h>
#include <properties/Quantity.h>

#include <QCoreApplication>

#include "PeerRatio.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int SLICES = 96;
constexpr int ROWS = 512;
constexpr int COLUMNS = 512;
constexpr std::size_t COUNT = static_cast<std::size_t>(SLICES) * ROWS * COLUMNS;

zv::framedata::RIVol volume()
{
    auto voxels = std::make_unique<float[]>(COUNT);
    for (std::size_t i = 0; i < COUNT; ++i)
        voxels[i] = 1.33f + static_cast<float>(i % 1000) * 0.00005f;
    const zv::annotations::RIVol record(
        zv::annotations::RIVol::VoxelSize(zv::Distance(0.18e-6), zv::Distance(0.18e-6), zv::Distance(0.36e-6)), SLICES,
        "water", zv::RIType(1.33), zv::RIType(1.33), zv::RIType(1.38), false, false, 0, 0.0,
        zv::annotations::Annotations());
    return zv::framedata::RIVol({SLICES, ROWS, COLUMNS}, std::move(voxels), record);
}

void BM_SetRIVolume(benchmark::State& state)
{
    const zv::framedata::RIVol ri = volume();
    zv::Rendering::RIRenderer renderer;
    // The first volume after construction: the buffer exists, later ones reuse it.
    renderer.setRIVolume(ri);
    for (auto _ : state) {
        renderer.setRIVolume(ri);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<long long>(state.iterations()) * COUNT * sizeof(float));
}
BENCHMARK(BM_SetRIVolume)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly();

void BM_Memcpy(benchmark::State& state)
{
    const zv::framedata::RIVol ri = volume();
    std::vector<float> target(COUNT);
    float sum = 0.0f;
    for (auto _ : state) {
        std::memcpy(target.data(), ri.data(), COUNT * sizeof(float));
        benchmark::ClobberMemory();
        sum += target.back();
    }
    benchmark::DoNotOptimize(sum);
    state.SetBytesProcessed(static_cast<long long>(state.iterations()) * COUNT * sizeof(float));
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    zv::bench::PeerRatioReporter reporter("BM_SetRIVolume", "BM_Memcpy", [](double own, double peer) {
        std::printf("memcpy time / setRIVolume time: %.3f (target >= 0.8)\n", peer / own);
    });
    zv::bench::runWithPeerRatio(argc, argv, reporter);
    return 0;
}
