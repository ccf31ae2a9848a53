// A 512 x 512 x 96 RI volume with three stains through the stains manager in 3D mode (results
// posted to the main thread, annotated and emitted there), against the same steps run through a
// frame processor by themselves, with a plain listener on the same outputs, measured in the same
// run. Without fluorescence images the 3D mode computes the RI gradient, the RGBA image, the
// three stain alphas, their composition and the three stains' properties; each iteration is the
// latency from a new volume to the last of those results. The closing line gives the peer's time
// over the manager's (1 would be no cost at all).

#include <api/NewStainsManager.h>

#include <processing/backend/Chain.h>
#include <processing/backend/DataProvider.h>
#include <processing/backend/FrameProcessor.h>
#include <processing/backend/LambdaListener.h>
#include <processing/backend/Scheduler.h>
#include <processing/backend/ThreadPoolScheduler.h>

#include <algochain/AlgoChainMetaTypes.h>
#include <algochain/parameters/RiToRgba.h>
#include <framestore/FrameKinds.h>
#include <framestore/FrameStoreMetaTypes.h>
#include <properties/Quantity.h>
#include <zvtools/ColorMap.h>

#include "BallVolume.h"
#include "PeerRatio.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace {

using zv::framedata::RIVol;
using SI = zv::processing::StepIdentifier;

constexpr int SLICES = zv::bench::BALL_SLICES;
constexpr int SIDE = zv::bench::BALL_SIDE;

const RIVol& volume()
{
    return zv::bench::ballVolume();
}

std::vector<Stainwise> stains()
{
    std::vector<Stainwise> made;
    const double bounds[][2] = {{1.335, 1.35}, {1.35, 1.37}, {1.37, 1.41}};
    for (int id = 1; id <= 3; ++id) {
        Stainwise stain;
        stain.id = id;
        stain.stainRegion = {bounds[id - 1][0], bounds[id - 1][1], 0.0, 1e9};
        made.push_back(stain);
    }
    return made;
}

class BenchStainsManager : public zv::NewStainsManager
{
public:
    using zv::NewStainsManager::insert_stain;
};

void BM_StainsManager3D(benchmark::State& state)
{
    zv::processing::Scheduler::configure_scheduler<zv::processing::ThreadPoolScheduler>();
    BenchStainsManager manager;
    const zv::NewStainsManager::SourceProviders providers{std::make_shared<zv::processing::DataProvider>(),
                                                          std::make_shared<zv::processing::DataProvider>()};
    manager.setDataSource(providers);
    manager.setMode(zv::NewStainsManager::Mode::ThreeD);
    for (const Stainwise& stain : stains()) {
        manager.insert_stain(stain);
    }
    int volumes = 0;
    int properties = 0;
    QObject::connect(&manager, &zv::NewStainsManager::newStainedRIVol, [&](const auto&) { ++volumes; });
    QObject::connect(&manager, &zv::NewStainsManager::stainPropertiesChanged, [&](const auto&) { ++properties; });
    const auto frame = [&] {
        volumes = 0;
        properties = 0;
        providers.first->setData(volume());
        while (volumes < 1 || properties < 3) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
    };
    frame(); // the first run sizes the gradient's sort buffers
    for (auto _ : state) {
        frame();
    }
    state.SetItemsProcessed(state.iterations());
}

/// The manager's chain for 3D without fluorescence, run by a frame processor of its own.
void BM_FrameProcessorPeer(benchmark::State& state)
{
    using zv::processing::Chain;
    zv::processing::Scheduler::configure_scheduler<zv::processing::ThreadPoolScheduler>();
    auto chain = std::make_shared<Chain>("peer");
    const auto riRgba = chain->addProcessing(SI::RIToRGBA, {&Chain::sourceRiVol}, "RI Rgba");
    const auto gradient = chain->addProcessing(SI::GradientNorm3D, {&Chain::sourceRiVol}, "RI Grad");
    std::vector<SI::IdPtr> alphas;
    std::vector<SI::IdPtr> measures;
    for (const Stainwise& stain : stains()) {
        const std::string id = std::to_string(stain.id);
        alphas.push_back(chain->addProcessing(SI::StainToAlpha3D, {gradient}, "Stain3D " + id));
        measures.push_back(chain->addProcessing(SI::StainProperties, {gradient}, "StainProperties " + id));
        chain->setStepParameter(alphas.back(), stain);
        chain->setStepParameter(measures.back(), stain);
    }
    const auto compose = chain->addProcessing(SI::ComposeRGBA3D, alphas, "Compose3D no fluo");
    zv::algochain::parameters::RiToRgba colours;
    colours.colorMap = &zv::ColorMap::GRAYSCALE;
    chain->setStepParameter(riRgba, colours);
    const auto& record = volume().annotations();
    const auto& voxel = record.voxelSize();
    chain->setStepParameter(
        compose,
        std::make_pair(std::array<int, 3>{SLICES, SIDE, SIDE},
                       zv::annotations::VolumeAnnotations(
                           zv::annotations::VolumeAnnotations::VoxelSize(voxel.width().value(), voxel.height().value(),
                                                                         voxel.depth().value()),
                           SLICES, record.minRIValue().value(), record.maxRIValue().value(), 0.0, 1.0, record)));

    const zv::processing::FrameProcessor::SourceProviders providers{std::make_shared<zv::processing::DataProvider>(),
                                                                    std::make_shared<zv::processing::DataProvider>()};
    zv::processing::FrameProcessor processor(providers, chain);
    std::mutex mutex;
    std::condition_variable arrived;
    int results = 0;
    zv::processing::LambdaListener listener([&](const boost::any& value) {
        if (!value.empty()) {
            std::lock_guard lock(mutex);
            ++results;
            arrived.notify_all();
        }
    });
    // What the manager shows in 3D: the composition and the properties.
    std::vector<SI::IdPtr> shown = measures;
    shown.push_back(compose);
    for (SI::IdPtr step : shown) {
        processor.listenToStepData(step, &listener);
    }
    // What it listens to besides, and the RGBA image that its overlay path asks for.
    zv::processing::LambdaListener demand([](const boost::any&) {});
    const std::vector<SI::IdPtr> demanded{&Chain::sourceRiVol, gradient, riRgba};
    for (SI::IdPtr step : demanded) {
        processor.listenToStepData(step, &demand);
    }
    const int perFrame = static_cast<int>(shown.size());
    const auto frame = [&] {
        {
            std::lock_guard lock(mutex);
            results = 0;
        }
        providers.first->setData(volume());
        std::unique_lock lock(mutex);
        arrived.wait(lock, [&] { return results >= perFrame; });
    };
    frame();
    for (auto _ : state) {
        frame();
    }
    for (SI::IdPtr step : shown) {
        processor.stopListeningToStepData(step, &listener);
    }
    for (SI::IdPtr step : demanded) {
        processor.stopListeningToStepData(step, &demand);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_StainsManager3D)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);
BENCHMARK(BM_FrameProcessorPeer)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    zv::registerFrameStoreMetaTypes();
    zv::registerAlgoChainMetaTypes();
    zv::bench::PeerRatioReporter reporter("BM_StainsManager3D", "BM_FrameProcessorPeer", [](double own, double peer) {
        std::printf("stains manager in 3D / frame processor alone: %.2f (%.0f ms vs %.0f ms)\n", peer / own, own, peer);
    });
    zv::bench::runWithPeerRatio(argc, argv, reporter);
    return 0;
}
