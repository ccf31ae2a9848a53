#include "PostProcessingWorld.h"

#include <api/StorageProcessingConnector.h>
#include <algochain/AlgoChainMetaTypes.h>
#include <cuda/Cuda.h>
#include <cuda/Runtime.h>
#include <definitions/algorithm/AlgorithmSettings.h>
#include <definitions/algorithm/MipSettings.h>
#include <definitions/fluo/FluoParameters.h>
#include <framestore/FrameStoreMetaTypes.h>
#include <processing/backend/NonThreadedScheduler.h>
#include <processing/backend/Scheduler.h>
#include <processing/backend/ThreadPoolScheduler.h>
#include <processing/ppmgmt/Pipeline.h>
#include <processing/ppmgmt/ProcessingMetaTypes.h>
#include <properties/Quantity.h>
#include <storage/StorageMetaTypes.h>
#include <storage/testing/AcquisitionWriter.h>
#include <storage/vol_files/FrameAccessor.h>
#include <storage/vol_files/VolFileManager.h>
#include <testsupport/TemporaryDir.h>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <random>

namespace zv::sarnikui::test {

namespace {

using Seconds = std::chrono::duration<double>;

AlgorithmSettings algorithm()
{
    ReconstructionSettings reconstruction = makeDefaultReconstructionSettings();
    reconstruction.targetDims().x().setValue(PP_SIDE);
    reconstruction.targetDims().y().setValue(PP_SIDE);
    reconstruction.targetDims().z().setValue(PP_SLICES);
    reconstruction.apodization().setValue(0.0);
    return AlgorithmSettings(makeDefaultReconstructionData(), reconstruction, makeDefaultRegularizationSettings(),
                             MipSettings(-1, 2));
}

framedata::FluoImage dapiImage(const Location& location)
{
    auto pixels = std::make_unique<unsigned char[]>(PP_SIDE * PP_SIDE);
    for (int i = 0; i < PP_SIDE * PP_SIDE; ++i) {
        const int x = i % PP_SIDE, y = i / PP_SIDE;
        const bool nucleus = (x - 32) * (x - 32) + (y - 32) * (y - 32) < 100;
        pixels[static_cast<std::size_t>(i)] = static_cast<unsigned char>(nucleus ? 200 : 20 + (x % 8));
    }
    const FluoParameters parameters(FluoChannel::DAPI, 1, FluoParameters::Seconds(0.1), 10, 50,
                                    DistanceMicrometres(1.0));
    return framedata::FluoImage({PP_SIDE, PP_SIDE}, std::move(pixels),
                                FluoAnnotations(parameters, zv::test::frameRecordOf(location, 0)));
}

/// What lives from the first test that needs it to the end of the program.
struct World
{
    World()
    {
        registerFrameStoreMetaTypes();
        registerAlgoChainMetaTypes();
        registerProcessingMetaTypes();
        registerStorageMetaTypes();
        processing::Scheduler::configure_scheduler<processing::ThreadPoolScheduler>();
        const int device = Cuda::init();
        if (device >= 0)
            cudaSetDevice(device);
        cudaGetLastError();

        const boost::filesystem::path path = (dir.path() / "postprocessing.vol").string();
        zv::test::AcquisitionPlan plan(algorithm());
        plan.timePoints = 1;
        plan.frames = [](const Location& location) {
            return std::vector<zv::test::DispatchedFrame>{bimodalVolume(location), dapiImage(location)};
        };
        zv::test::writeAcquisition(path, plan);
        archive.load(path);
        accessor = std::make_unique<storage::FrameAccessor>(&archive, Seconds(0.0), false, false);
        manager.setDataProviders(StorageProcessingConnector::makeProviders(*accessor, true, true));
    }

    zv::test::TemporaryDir dir;
    storage::VolFileManager archive;
    std::unique_ptr<storage::FrameAccessor> accessor;
    PostProcessingManager manager;
};

std::unique_ptr<World>& world()
{
    static std::unique_ptr<World> instance;
    return instance;
}

/// Ends the world while the application still runs.
class WorldEnvironment : public ::testing::Environment
{
public:
    void TearDown() override
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        world().reset();
        processing::Scheduler::configure_scheduler<processing::NonThreadedScheduler>();
        QCoreApplication::processEvents();
    }
};

[[maybe_unused]] ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new WorldEnvironment);

} // namespace

framedata::RIVol bimodalVolume(const Location& location)
{
    const std::size_t count = static_cast<std::size_t>(PP_SLICES) * PP_SIDE * PP_SIDE;
    auto voxels = std::make_unique<float[]>(count);
    std::mt19937 random(152);
    std::normal_distribution<float> medium(1.34f, 0.006f);
    std::normal_distribution<float> cell(1.37f, 0.006f);
    float low = 10.0f, high = 0.0f;
    for (std::size_t i = 0; i < count; ++i) {
        const int x = static_cast<int>(i % PP_SIDE), y = static_cast<int>((i / PP_SIDE) % PP_SIDE);
        const bool inside = (x - 32) * (x - 32) + (y - 32) * (y - 32) < 400;
        voxels[i] = inside ? cell(random) : medium(random);
        low = std::min(low, voxels[i]);
        high = std::max(high, voxels[i]);
    }
    const annotations::RIVol record(annotations::RIVol::VoxelSize(Distance(1e-7), Distance(1e-7), Distance(2e-7)),
                                    PP_SLICES, "water", RIType(1.333), RIType(low), RIType(high), false, false, 90,
                                    100.0, zv::test::frameRecordOf(location, 0));
    return framedata::RIVol({PP_SLICES, PP_SIDE, PP_SIDE}, std::move(voxels), record);
}

PostProcessingManager& manager()
{
    if (!world())
        world() = std::make_unique<World>();
    return world()->manager;
}

postprocessing::Pipeline& resetPipeline(const postpro::DetailedContentType& content)
{
    postprocessing::Pipeline* pipeline = manager().pipeline(content);
    pipeline->onResetSteps();
    return *pipeline;
}

} // namespace zv::sarnikui::test
