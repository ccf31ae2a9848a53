// The first frame of an .xvol that an acquisition through the Api wrote on the emulated microscope
// (refractive index, DAPI and Cy5 at one visit, reconstructed during the run) through the
// storage-processing connector, the post-processing manager and the stains, as the system assembly
// binds them once the archive is open: the frame's volume and images reach the providers, the
// manager hands on the source frames with processing off and its pipelines' outputs once a chain is
// edited, and the stains manager is fed what the switch selects. One full calibration.

#include "BenchAcquisitionApiTest.h"
#include "PostProcessingTestSupport.h"
#include "api/StorageProcessingConnector.h"

#include <definitions/acquisition/SetupMetadata.h>
#include <storage/vol_files/FrameAccessor.h>
#include <storage/vol_files/VolArchive.h>
#include <storage/vol_files/VolFileManager.h>
#include <storage/xvol_files/AsyncXvolArchive.h>
#include <storage/xvol_files/index/AssayIndex.h>

#include <gtest/gtest.h>

#include <json/value.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace zv::acquisition::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Mode = storage::OpenedFilesCoordinator::Mode;
using SI = processing::StepIdentifier;
using zv::test::fluoKey;
using zv::test::ManagerRecorder;
using zv::test::nextTurn;
using zv::test::RI_KEY;
using zv::test::StainsManagerPeek;
using zv::test::waitUntil;

framedata::RIVol volumeOf(const processing::DataProvider& provider)
{
    return boost::any_cast<framedata::RIVol>(provider.data());
}

FluoImagesMap imagesOf(const processing::DataProvider& provider)
{
    return boost::any_cast<FluoImagesMap>(provider.data());
}

/// The emulated acquisition with what the post-processing needs beside it: the meta-types of the
/// frames, chains and archives, and the processing back-end on its thread pool.
class AcquiredFramePostProcessingTest : public BenchAcquisitionApiTest
{
protected:
    void SetUp() override
    {
        BenchAcquisitionApiTest::SetUp();
        registerFrameStoreMetaTypes();
        registerAlgoChainMetaTypes();
        registerProcessingMetaTypes();
        registerStorageMetaTypes();
        processing::Scheduler::configure_scheduler<processing::ThreadPoolScheduler>();
    }

    void TearDown() override
    {
        manager.reset();
        accessor.reset();
        if (locationVol.archive() != nullptr)
            locationVol.closeArchive(false, false);
        processing::Scheduler::configure_scheduler<processing::NonThreadedScheduler>();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        BenchAcquisitionApiTest::TearDown();
    }

    storage::VolFileManager locationVol;
    std::unique_ptr<storage::FrameAccessor> accessor;
    std::unique_ptr<PostProcessingManager> manager;
};

TEST_F(AcquiredFramePostProcessingTest, TheFirstFrameReachesTheProvidersTheManagerAndTheStains)
{
    startCalibratableMicroscope();
    ASSERT_FALSE(HasFatalFailure());
    makeApi(true, true, &dispatcher);
    ASSERT_TRUE(reach(api->idleState()));
    watchCalibrationFailures();
    ASSERT_FALSE(HasFatalFailure());
    const fs::path file = m_dir / "stained.xvol";
    const BenchRequest request = riDapiCy5Request(microscope->stagePosition(), file);
    api->startAcquiring(SetupMetadata(request.settings, "stained"), request.focus);
    ASSERT_TRUE(api->acquiringState()->active());
    // The full calibration takes about a minute on an idle machine, several on a loaded one.
    ASSERT_TRUE(runUntil([&] { return !api->acquiringState()->active() && api->idleState()->active(); }, 900s))
        << ::testing::PrintToString(entered);
    ASSERT_EQ(calibrationFailures(), 0) << "the full calibration did not succeed on the bench";
    ASSERT_EQ(times("RiFluoAcquisition"), 1);
    ASSERT_EQ(coordinator.mode(), Mode::XVOL_READING);

    // The first location's .vol as the experiment's index lists it, opened as the views open it,
    // and an accessor on its first frame.
    const storage::AssayIndex index = coordinator.mainXvolFile().index();
    ASSERT_EQ(index.volMetaData().size(), 1u);
    locationVol.load(boost::filesystem::path(file.parent_path().string()) / index.volMetaData()[0].filename().value());
    ASSERT_NE(locationVol.archive(), nullptr);
    const auto firstFrame = locationVol.archive()->indexToFrame(0);
    accessor = std::make_unique<storage::FrameAccessor>(&locationVol, firstFrame, false, false);
    const framedata::RIVol volume = accessor->riVol();
    const FluoImagesMap images = accessor->fluoImages();
    ASSERT_NE(volume.data(), nullptr) << "the first frame was not reconstructed during the run";
    EXPECT_EQ(volume.annotations().cycleNumber().value(), 0);
    ASSERT_EQ(images.keys(), (QList<FluoChannel>{FluoChannel::DAPI, FluoChannel::RFP}));

    // The connector: at bind the providers hold the frame's volume and its images.
    const StorageProcessingConnector::Providers providers =
        StorageProcessingConnector::makeProviders(*accessor, true, true);
    ASSERT_TRUE(providers.first->hasData());
    EXPECT_TRUE(volumeOf(*providers.first) == volume);
    ASSERT_TRUE(providers.second->hasData());
    EXPECT_EQ(imagesOf(*providers.second).keys(), images.keys());

    // The manager as the system assembly binds it on loading an archive: the document, processing
    // off, the providers. The source frame goes out once, on the next turn.
    manager = std::make_unique<PostProcessingManager>();
    const PostProcessingManager::Providers withoutData = manager->getDataSource();
    manager->loadPostProcessings(Json::Value(Json::objectValue));
    manager->setAppliesProcessing(false);
    int planes = 0;
    QObject::connect(&manager->stainsManager(), &NewStainsManager::newStainedRIPlane,
                     [&](const framedata::StainedRIPlane&) { ++planes; });
    manager->setDataProviders(providers);
    ManagerRecorder seen(*manager);
    EXPECT_TRUE(seen.lines.empty());
    nextTurn();
    EXPECT_EQ(seen.lines, (std::vector<std::string>{"newRiVol", "newFluoImages(DAPI,Cy5)"}));
    ASSERT_EQ(seen.volumes.size(), 1u);
    EXPECT_TRUE(seen.volumes[0] == volume);
    ASSERT_EQ(seen.maps.size(), 1u);
    EXPECT_TRUE(seen.maps[0].value(FluoChannel::DAPI) == images.value(FluoChannel::DAPI));
    EXPECT_TRUE(seen.maps[0].value(FluoChannel::RFP) == images.value(FluoChannel::RFP));

    // The stains manager is fed the source frame and stains it; disabled, it gets providers
    // without data; enabled again, the source once more.
    const NewStainsManager& stains = manager->stainsManager();
    EXPECT_TRUE(StainsManagerPeek::processorOf(stains)->sourceProvidersAreSameAs(providers));
    ASSERT_TRUE(waitUntil([&] { return planes > 0; }));
    manager->toggleStainsManager(false);
    EXPECT_TRUE(StainsManagerPeek::processorOf(stains)->sourceProvidersAreSameAs(withoutData));
    EXPECT_FALSE(withoutData.first->hasData());
    EXPECT_FALSE(withoutData.second->hasData());
    manager->toggleStainsManager(true);
    EXPECT_TRUE(StainsManagerPeek::processorOf(stains)->sourceProvidersAreSameAs(providers));

    // The first chain edit turns processing on; every edit asks for the document to be stored.
    seen.clear();
    const int sourcePlanes = planes;
    manager->pipeline(RI_KEY)->onInsertStep(SI::Normalize, zv::test::RI_NORMALIZE);
    EXPECT_TRUE(manager->appliesProcessing());
    manager->pipeline(fluoKey(FluoChannel::DAPI))->onInsertStep(SI::Normalize, zv::test::FLUO_NORMALIZE);
    manager->pipeline(fluoKey(FluoChannel::RFP))->onInsertStep(SI::Normalize, zv::test::FLUO_NORMALIZE);
    EXPECT_EQ(std::count(seen.lines.begin(), seen.lines.end(), "appliesProcessingToggled(true)"), 1);
    EXPECT_EQ(std::count(seen.lines.begin(), seen.lines.end(), "modified"), 3);
    EXPECT_FALSE(manager->processingChainsEmpty());

    // The pipelines' outputs go out: a volume other than the source, and the images once both
    // channels of the frame came back from their edited chains; the stains manager is fed them.
    const PostProcessingManager::Providers processed = manager->getDataSource();
    EXPECT_FALSE(processed.first == providers.first);
    EXPECT_TRUE(StainsManagerPeek::processorOf(stains)->sourceProvidersAreSameAs(processed));
    const auto processedOut = [&] {
        const bool volumeOut = std::any_of(seen.volumes.begin(), seen.volumes.end(), [&](const framedata::RIVol& v) {
            return v.data() != nullptr && !(v == volume);
        });
        const bool imagesOut = std::any_of(seen.maps.begin(), seen.maps.end(), [&](const FluoImagesMap& map) {
            return map.keys() == images.keys() && !(map.value(FluoChannel::DAPI) == images.value(FluoChannel::DAPI))
                   && !(map.value(FluoChannel::RFP) == images.value(FluoChannel::RFP));
        });
        return volumeOut && imagesOut && processed.first->hasData() && processed.second->hasData();
    };
    ASSERT_TRUE(waitUntil(processedOut));
    // Every map handed on holds both channels: none went out before the second came back.
    for (const FluoImagesMap& map : seen.maps)
        EXPECT_EQ(map.keys(), images.keys());
    EXPECT_FALSE(volumeOf(*processed.first) == volume);
    EXPECT_EQ(volumeOf(*processed.first).dims(), volume.dims());
    ASSERT_TRUE(waitUntil([&] { return planes > sourcePlanes; }));

    // Switched off, the source frame goes out again at once.
    seen.clear();
    manager->setAppliesProcessing(false);
    EXPECT_EQ(seen.lines,
              (std::vector<std::string>{"appliesProcessingToggled(false)", "newRiVol", "newFluoImages(DAPI,Cy5)"}));
    ASSERT_FALSE(seen.volumes.empty());
    EXPECT_TRUE(seen.volumes[0] == volume);
    EXPECT_TRUE(StainsManagerPeek::processorOf(stains)->sourceProvidersAreSameAs(providers));
}

} // namespace
} // namespace zv::acquisition::test
