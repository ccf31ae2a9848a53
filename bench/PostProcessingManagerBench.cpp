// A 512 x 512 x 96 RI volume through the post-processing manager's RI pipeline with the display's
// normalisation step (source provider -> pipeline -> processed provider -> newRiVol on the main
// thread), against the same PipelineRI fed directly, measured in the same run. The stains manager
// is switched off so that only the pipeline's path is measured. Each iteration is the latency from
// a new volume to the processed one on the main thread. The closing line gives the direct
// pipeline's time over the manager's (1 would be no cost at all; the target is at least 0.95).

#include <api/PostProcessingManager.h>

#include <processing/backend/DataProvider.h>
#include <processing/backend/Scheduler.h>
#include <processing/backend/ThreadPoolScheduler.h>
#include <processing/ppmgmt/PipelineRI.h>

#include <algochain/AlgoChainMetaTypes.h>
#include <framestore/FrameKinds.h>
#include <framestore/FrameStoreMetaTypes.h>
#include <properties/Quantity.h>

#include "BallVolume.h"
#include "PeerRatio.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using zv::framedata::RIVol;
using SI = zv::processing::StepIdentifier;

const std::array<float, 4> NORMALIZE{1.33f, 1.40f, 0.0f, 1.0f};

const RIVol& volume()
{
    return zv::bench::ballVolume();
}

zv::PostProcessingManager::Providers newProviders()
{
    return {std::make_shared<zv::processing::DataProvider>(), std::make_shared<zv::processing::DataProvider>()};
}

/// Sets the volume and runs the main thread's events until a processed volume arrived.
void runFrame(const zv::PostProcessingManager::Providers& providers, int& arrived)
{
    arrived = 0;
    providers.first->setData(volume());
    while (arrived < 1) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

void BM_ManagerRiPipeline(benchmark::State& state)
{
    zv::processing::Scheduler::configure_scheduler<zv::processing::ThreadPoolScheduler>();
    zv::PostProcessingManager manager;
    manager.toggleStainsManager(false);
    manager.pipeline({zv::ContentType::RI, zv::FluoChannel::INVALID})->onInsertStep(SI::Normalize, NORMALIZE);
    const auto providers = newProviders();
    manager.setDataProviders(providers);
    int arrived = 0;
    QObject::connect(&manager, &zv::PostProcessingManager::newRiVol, [&](const RIVol& processed) {
        if (processed.data() != volume().data()) {
            ++arrived;
        }
    });
    runFrame(providers, arrived);
    for (auto _ : state) {
        runFrame(providers, arrived);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_PipelineRiDirectly(benchmark::State& state)
{
    zv::processing::Scheduler::configure_scheduler<zv::processing::ThreadPoolScheduler>();
    zv::postprocessing::PipelineRI pipeline;
    pipeline.onInsertStep(SI::Normalize, NORMALIZE);
    const auto providers = newProviders();
    pipeline.setDataProviders(providers);
    int arrived = 0;
    QObject::connect(&pipeline, &zv::postprocessing::PipelineRI::newRiVol, [&](const RIVol& processed) {
        if (processed.data() != volume().data()) {
            ++arrived;
        }
    });
    runFrame(providers, arrived);
    for (auto _ : state) {
        runFrame(providers, arrived);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_ManagerRiPipeline)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_PipelineRiDirectly)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    zv::registerFrameStoreMetaTypes();
    zv::registerAlgoChainMetaTypes();
    zv::bench::PeerRatioReporter reporter("BM_ManagerRiPipeline", "BM_PipelineRiDirectly", [](double own, double peer) {
        std::printf("RI pipeline through the manager / directly: %.2f (%.1f ms vs %.1f ms)\n", peer / own, own, peer);
    });
    zv::bench::runWithPeerRatio(argc, argv, reporter);
    return 0;
}
