// Hologram stacks per second through the hologram-to-volume pipeline (holograms added one by one,
// the stack completed, queued, reconstructed on the pipeline's worker and its volume reported on
// this thread's event loop) against the same host volume generator called directly on the same
// stacks, in the same run. Stacks of 24 holograms of 1024 x 1024 into 512 x 512 x 96 volumes (the
// generator's default settings, no regularisation); each iteration completes BATCH stacks at once,
// as a run that shoots faster than it reconstructs does. The target is 0.95 at least. FFTW plans
// with ZV_FFTW_PLANNER (measure by default), and the planner thread's measured plans are in place
// before either benchmark starts. Run with OMP_WAIT_POLICY=passive; on a shared machine
// --benchmark_enable_random_interleaving=true spreads load changes over both.

#include "RingHolograms.h"
#include "PeerRatio.h"

#include "pipeline/Holo2VolPipeline.h"

#include <algochain/VolumeGenerator.h>
#include <cuda/Cuda.h>
#include <cuda/FftPlanning.h>
#include <definitions/algorithm/AlgorithmSettings.h>
#include <framestore/FrameKinds.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

namespace {

constexpr int HOLOGRAMS = 24;
constexpr int HOLO = zv::bench::RING_HOLOGRAM_SIZE;
constexpr std::size_t HOLO_PIXELS = std::size_t(HOLO) * HOLO;
constexpr int BATCH = 3;

zv::AlgorithmSettings settings()
{
    return zv::AlgorithmSettings(zv::makeDefaultReconstructionData(), zv::makeDefaultReconstructionSettings(),
                                 zv::RegularizationSettings(), zv::MipSettings());
}

/// A ring of illuminations around the carrier (150, 150) and a phase bump of the object.
std::vector<unsigned char> pixels()
{
    std::vector<unsigned char> data(HOLOGRAMS * HOLO_PIXELS);
    for (int h = 0; h < HOLOGRAMS; ++h) {
        unsigned char* plane = data.data() + h * HOLO_PIXELS;
        zv::bench::ringHologram(plane, h, HOLOGRAMS);
    }
    return data;
}

zv::annotations::HoloStack record(int cycle)
{
    const zv::Location location(zv::WellAddress(1, 1, "A1"), zv::Position(), 0, "location", "Location");
    const zv::annotations::Annotations base(zv::annotations::Annotations::Seconds(cycle), location, 0, cycle);
    return zv::annotations::HoloStack(zv::BandPass1024(150.0, 150.0, 240.0, "BandPass"), base);
}

/// The bench's frames, made once: the holograms of one stack and the same stack whole.
struct Frames
{
    Frames()
    {
        const std::vector<unsigned char> all = pixels();
        for (int h = 0; h < HOLOGRAMS; ++h) {
            auto plane = std::make_unique<unsigned char[]>(HOLO_PIXELS);
            std::memcpy(plane.get(), all.data() + h * HOLO_PIXELS, HOLO_PIXELS);
            holograms.emplace_back(zv::framedata::Hologram::Dimensions{HOLO, HOLO}, std::move(plane),
                                   zv::annotations::Hologram(record(0), h));
        }
        auto whole = std::make_unique<unsigned char[]>(all.size());
        std::memcpy(whole.get(), all.data(), all.size());
        stack = zv::framedata::HoloStack({HOLOGRAMS, HOLO, HOLO}, std::move(whole), record(0));
    }

    std::vector<zv::framedata::Hologram> holograms;
    zv::framedata::HoloStack stack;
};

Frames& frames()
{
    static Frames made;
    return made;
}

/// One generator for both benchmarks, made by main; the pipeline gives it back to this thread when
/// it ends.
zv::algochain::VolumeGenerator* theGenerator = nullptr;

zv::algochain::VolumeGenerator& generator()
{
    return *theGenerator;
}

void BM_Pipeline(benchmark::State& state)
{
    Frames& bench = frames();
    const auto queue = zv::createQueuingStrategy(10);
    int ready = 0;
    int discarded = 0;
    int cycle = 0;
    {
        zv::Holo2VolPipeline pipeline(generator(), *queue);
        QObject::connect(&pipeline, &zv::Holo2VolPipeline::riVolReady,
                         [&](const zv::framedata::HoloStack&, const zv::framedata::RIVol&) { ++ready; });
        QObject::connect(&pipeline, &zv::Holo2VolPipeline::discardedStack,
                         [&](const zv::framedata::HoloStack&) { ++discarded; });
        for (auto _ : state) {
            const int target = ready + BATCH;
            for (int s = 0; s < BATCH; ++s) {
                ++cycle;
                for (zv::framedata::Hologram hologram : bench.holograms) {
                    hologram.annotations().timepoint().setValue(zv::annotations::Annotations::Seconds(cycle));
                    hologram.annotations().cycleNumber().setValue(cycle);
                    pipeline.addHolo(hologram);
                }
                pipeline.completeHoloStack();
            }
            while (ready < target)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
    }
    state.SetItemsProcessed(static_cast<long long>(state.iterations()) * BATCH);
    state.counters["discarded"] = discarded;
}

void BM_GeneratorDirect(benchmark::State& state)
{
    Frames& bench = frames();
    zv::algochain::VolumeGenerator& direct = generator();
    for (auto _ : state) {
        for (int s = 0; s < BATCH; ++s)
            direct.run(bench.stack);
        benchmark::DoNotOptimize(direct.processing());
    }
    state.SetItemsProcessed(static_cast<long long>(state.iterations()) * BATCH);
}

} // namespace

BENCHMARK(BM_GeneratorDirect)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2)->Repetitions(3);
BENCHMARK(BM_Pipeline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2)->Repetitions(3);

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    zv::Cuda::init();
    zv::algochain::VolumeGenerator made(settings(), 1);
    theGenerator = &made;
    frames();
    // Plans and buffers are made on the first run, outside both measurements; the measured plans
    // that the planner thread makes afterwards are waited for, and used once before measuring.
    generator().run(frames().stack);
    if (!zv::gpu::waitForFftPlanner(std::chrono::minutes(30)))
        std::printf("The FFT planner did not finish within 30 minutes: the figures include its work\n");
    generator().run(frames().stack);
    zv::bench::PeerRatioReporter reporter("BM_Pipeline", "BM_GeneratorDirect", [](double own, double peer) {
        std::printf("Pipeline stacks per second / generator called directly: %.3f (target >= 0.95)\n", peer / own);
    });
    zv::bench::runWithPeerRatio(argc, argv, reporter);
    return 0;
}
