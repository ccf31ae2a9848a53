// The post-processing manager fed from archives through the connector, as the system assembly
// binds it: the switch between source and processed frames, the gathering of the processed
// fluorescence images, the re-emission on a toggle and the stains manager's data source.

#include "PostProcessingTestSupport.h"
#include "api/StorageProcessingConnector.h"

#include <processing/ppmgmt/PipelineFluo.h>
#include <storage/xvol_files/AsyncXvolArchive.h>
#include <storage/xvol_files/index/AssayIndex.h>

#include <testsupport/LogCapture.h>
#include <testsupport/ScopedLogLevel.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zv::test {
namespace {

using SI = processing::StepIdentifier;
using storage::FrameAccessor;

/// The .xvol's location B3 #1, opened through the coordinator, with a manager bound to its first
/// frame as the system assembly binds it.
class PostProcessingSwitchTest : public PostProcessingTest
{
protected:
    // The order matters: the base class prepares meta-types and scheduler, then the acquisition is
    // written and opened, and only then can an accessor read a frame and providers be made from
    // it.
    void SetUp() override
    {
        PostProcessingTest::SetUp();
        const boost::filesystem::path path = (m_dir.path() / "run.xvol").string();
        // Giving locations makes the writer produce an .xvol; an empty list would give a single
        // .vol, and the coordinator's mode checked below would not fit.
        writeTwoFrames(path, {xvolLocation(0), xvolLocation(1)});
        // A fatal assertion inside a helper leaves only that helper. Without this check the set-up
        // would go on to load a file that may not have been written.
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(m_coordinator.load(path));
        ASSERT_EQ(m_coordinator.mode(), storage::OpenedFilesCoordinator::Mode::XVOL_READING);
        // The .vol of B3 #1 as the experiment's index lists it.
        const storage::AssayIndex index = m_coordinator.mainXvolFile().index();
        std::optional<storage::VolMetaData> entry;
        for (const storage::VolMetaData& vol : index.volMetaData()) {
            // Takes the second location, number 1, so that the frames are read through the index
            // entry and not from whichever .vol happens to come first.
            if (vol.location().numberWithinWell().value() == 1) {
                entry = vol;
            }
        }
        ASSERT_TRUE(entry.has_value());
        // The coordinator reads the experiment; the location's .vol is opened as the views open it.
        m_locationVol.load(path.parent_path() / entry->filename().value());
        // Starts at 0 s, the frame with DAPI and Cy5 images. The accessor is given the address of
        // m_locationVol, which therefore has to stay open as long as the accessor is used.
        m_accessor = std::make_unique<FrameAccessor>(&m_locationVol, WITH_FLUO, false, false);
        // The source volume and images are kept so that the tests can tell a source frame from a
        // processed one in what the manager sends.
        m_volume = m_accessor->riVol();
        m_images = m_accessor->fluoImages();
        ASSERT_NE(m_volume.data(), nullptr);
        ASSERT_EQ(m_images.keys(), (QList<FluoChannel>{FluoChannel::DAPI, FluoChannel::RFP}));
        m_providers = StorageProcessingConnector::makeProviders(*m_accessor, true, true);
    }

    void TearDown() override
    {
        // Takes things down from user to used: the manager, then the accessor, then the archive it
        // reads, then the coordinator. Closing the archive first would leave the accessor on a
        // closed file.
        m_manager.reset();
        m_accessor.reset();
        m_locationVol.closeArchive(false, false);
        m_coordinator.close(false);
        PostProcessingTest::TearDown();
    }

    /// loadPostProcessings, processing off, then the providers.
    void bind(const Json::Value& document = Json::Value(Json::objectValue))
    {
        m_manager = std::make_unique<PostProcessingManager>();
        m_manager->loadPostProcessings(document);
        // Set before the providers are bound, so that the manager already knows at the binding
        // that the source frame is the one to send.
        m_manager->setAppliesProcessing(false);
        m_manager->setDataProviders(m_providers);
    }

    /// A document whose RI, DAPI and Cy5 pipelines normalise (FITC and TRITC stay as built).
    static Json::Value editedDocument()
    {
        // This manager serves only to produce the JSON and is gone on return. The edited channels
        // are the two that the frame at 0 s has images for.
        PostProcessingManager edited;
        edited.pipeline(RI_KEY)->onInsertStep(SI::Normalize, RI_NORMALIZE);
        edited.pipeline(fluoKey(FluoChannel::DAPI))->onInsertStep(SI::Normalize, FLUO_NORMALIZE);
        edited.pipeline(fluoKey(FluoChannel::RFP))->onInsertStep(SI::Normalize, FLUO_NORMALIZE);
        return edited.serialize();
    }

    storage::OpenedFilesCoordinator m_coordinator;
    // Declared before the accessor that points to it, so that it is also destroyed after it.
    storage::VolFileManager m_locationVol;
    std::unique_ptr<FrameAccessor> m_accessor;
    StorageProcessingConnector::Providers m_providers;
    std::unique_ptr<PostProcessingManager> m_manager;
    framedata::RIVol m_volume;
    FluoImagesMap m_images;
};

TEST_F(PostProcessingSwitchTest, WithProcessingOffTheSourceFrameGoesOutOnceOnTheNextTurn)
{
    bind();
    // Connecting after the binding loses nothing, because the manager puts the source frame off
    // until the next turn of the event loop.
    ManagerRecorder seen(*m_manager);
    EXPECT_TRUE(seen.lines.empty()) << "emitted from within the provider's call";
    nextTurn();
    EXPECT_EQ(seen.lines, (std::vector<std::string>{"newRiVol", "newFluoImages(DAPI,Cy5)"}));
    ASSERT_EQ(seen.volumes.size(), 1u);
    EXPECT_TRUE(seen.volumes[0] == m_volume);
    ASSERT_EQ(seen.maps.size(), 1u);
    EXPECT_EQ(seen.maps[0].keys(), m_images.keys());

    seen.clear();
    // Only the volume's provider is emptied, so only an empty volume goes out and the images are
    // not sent again. This, too, waits for the next turn.
    m_providers.first->unsetData();
    EXPECT_TRUE(seen.lines.empty());
    nextTurn();
    EXPECT_EQ(seen.lines, (std::vector<std::string>{"newRiVol(empty)"}));

    // Another frame of the accessor.
    seen.clear();
    // The frame at 2 s has a volume and no images. Its images still go out, as an empty map, so
    // that a view can drop those of the previous frame.
    m_accessor->setFrame(duration::seconds(RI_ONLY.count()));
    ASSERT_TRUE(waitUntil([&] { return seen.lines.size() >= 2; }));
    EXPECT_EQ(seen.lines, (std::vector<std::string>{"newRiVol", "newFluoImages()"}));
}

TEST_F(PostProcessingSwitchTest, WithProcessingOnTheImagesGoOutOnlyOnceEveryChannelOfTheFrameCameBack)
{
    const LogCapture log;
    // Lets the Api logger through down to trace for this test, so that the messages about the
    // gathering are not filtered out before the capture.
    const ScopedLogLevel trace("Api", spdlog::level::trace);
    bind(editedDocument());
    // Switched on before the recorder exists, so its lists hold only what follows and maps.front()
    // is the first map that was gathered.
    m_manager->setAppliesProcessing(true);
    ManagerRecorder seen(*m_manager);
    m_accessor->reemitDataSignals();
    // An image of the FITC pipeline, which this frame has no image for: dropped.
    auto* fitc = static_cast<postprocessing::PipelineFluo*>(m_manager->pipeline(fluoKey(FluoChannel::GFP)));
    // Emitting the pipeline's signal by hand acts as a result for a channel the source lacks. It
    // comes before the event loop has run, so none of the 2 source images is back yet: "0 vs 2".
    emit fitc->newFluoImage(ppImage(xvolLocation(1), FluoChannel::GFP, 0));
    EXPECT_TRUE(log.contains("got new fluo image FITC from pipeline but fluomap is incomplete: 0 vs 2"));

    ASSERT_TRUE(waitUntil([&] { return !seen.maps.empty() && !seen.volumes.empty(); }));
    // The first of DAPI and Cy5 to come back makes 1 of 2 and is held. The second completes the
    // map, and only then is it sent.
    EXPECT_TRUE(log.contains("from pipeline but fluomap is incomplete: 1 vs 2"));
    const FluoImagesMap processed = seen.maps.front();
    EXPECT_EQ(processed.keys(), (QList<FluoChannel>{FluoChannel::DAPI, FluoChannel::RFP}));
    EXPECT_FALSE(processed.value(FluoChannel::DAPI) == m_images.value(FluoChannel::DAPI)) << "not the pipeline's";
    const auto current = m_manager->getDataSource();
    EXPECT_TRUE(boost::any_cast<FluoImagesMap>(current.second->data()).keys() == processed.keys());

    // New source data empties the gathered map at once.
    m_providers.second->setData(m_images);
    EXPECT_TRUE(log.contains("clearing processed fluo because received new source data."));
    // The provider fetched earlier is the same object for every frame: it is emptied and filled
    // again, so holders need not fetch a new one.
    EXPECT_FALSE(current.second->hasData());
    ASSERT_TRUE(waitUntil([&] { return current.second->hasData(); }));
}

TEST_F(PostProcessingSwitchTest, SwitchingOnBeforeTheNextTurnLetsNoSourceFrameOut)
{
    // Bound with processing off: the source frame waits for the next turn.
    bind(editedDocument());
    ManagerRecorder seen(*m_manager);
    m_manager->setAppliesProcessing(true);
    // Nothing is processed yet: the switch hands on an empty volume and no images.
    EXPECT_EQ(seen.lines, (std::vector<std::string>{"appliesProcessingToggled(true)", "newRiVol(empty)"}));
    const auto outputs = m_manager->getDataSource();
    ASSERT_TRUE(waitUntil([&] { return outputs.first->hasData() && outputs.second->hasData(); }));
    // The source frame queued at the binding would come out in this turn if the switch had not
    // cancelled it.
    nextTurn();

    // Only the pipelines' outputs went out after the switch.
    ASSERT_GE(seen.lines.size(), 4u);
    // Starts after the two lines of the switch itself. The number and order of the outputs are
    // left open, since the pipelines finish independently.
    for (std::size_t i = 2; i < seen.lines.size(); ++i) {
        EXPECT_TRUE(seen.lines[i] == "newRiVol" || seen.lines[i] == "newFluoImages(DAPI,Cy5)") << seen.lines[i];
    }
    // Entry 0 is the empty volume that the switch handed on; the pipelines' volumes follow it.
    for (std::size_t i = 1; i < seen.volumes.size(); ++i) {
        EXPECT_FALSE(seen.volumes[i] == m_volume) << "the source volume went out as emission " << i;
    }
    ASSERT_FALSE(seen.maps.empty());
    for (const FluoImagesMap& images : seen.maps) {
        for (FluoChannel channel : m_images.keys()) {
            EXPECT_FALSE(images.value(channel) == m_images.value(channel))
                << "the source image " << fluoChannelDisplayName(channel) << " went out";
        }
    }
}

TEST_F(PostProcessingSwitchTest, SwitchingOnAndOffBeforeTheNextTurnLeavesTheReEmittedFrameTheLastOne)
{
    bind(editedDocument());
    m_manager->setAppliesProcessing(true);
    // Another frame while processing is on: the switch back re-emits it.
    m_accessor->setFrame(duration::seconds(RI_ONLY.count()));
    // The volume at 2 s has 0.001 added to every voxel, so it can be told from the one the manager
    // was bound with.
    const framedata::RIVol current = m_accessor->riVol();
    ASSERT_NE(current.data(), nullptr);
    ASSERT_FALSE(current == m_volume);
    ManagerRecorder seen(*m_manager);
    m_manager->setAppliesProcessing(false);
    const std::vector<std::string> reEmitted{"appliesProcessingToggled(false)", "newRiVol", "newFluoImages()"};
    EXPECT_EQ(seen.lines, reEmitted);
    // Runs the delivery left over from the binding. If it were still valid, it would put the older
    // frame over the one just re-emitted.
    nextTurn();
    EXPECT_EQ(seen.lines, reEmitted) << "the frame of the binding went out after the switches";
    ASSERT_FALSE(seen.volumes.empty());
    EXPECT_TRUE(seen.volumes.back() == current);
}

TEST_F(PostProcessingSwitchTest, AToggleReEmitsTheCurrentFrameFromTheProvidersItSwitchesTo)
{
    bind(editedDocument());
    // Lets the source frame of the binding go out before anything is recorded.
    nextTurn();
    ManagerRecorder seen(*m_manager);
    m_manager->setAppliesProcessing(true);
    // Only the first line is fixed here: what follows depends on how far the pipelines have come
    // by the time of the switch.
    ASSERT_GE(seen.lines.size(), 2u);
    EXPECT_EQ(seen.lines[0], "appliesProcessingToggled(true)");
    const auto outputs = m_manager->getDataSource();
    EXPECT_FALSE(outputs.first == m_providers.first);
    // Both outputs must be complete, or the second switch to processing below could not hand on a
    // whole frame.
    ASSERT_TRUE(waitUntil([&] { return outputs.first->hasData() && outputs.second->hasData(); }));

    seen.clear();
    m_manager->setAppliesProcessing(false);
    EXPECT_EQ(seen.lines,
              (std::vector<std::string>{"appliesProcessingToggled(false)", "newRiVol", "newFluoImages(DAPI,Cy5)"}));
    EXPECT_TRUE(seen.volumes[0] == m_volume);

    seen.clear();
    // The outputs kept their data while processing was off, so the processed frame goes out within
    // the call, with no wait for the pipelines.
    m_manager->setAppliesProcessing(true);
    EXPECT_EQ(seen.lines,
              (std::vector<std::string>{"appliesProcessingToggled(true)", "newRiVol", "newFluoImages(DAPI,Cy5)"}));
    EXPECT_FALSE(seen.volumes[0] == m_volume);
    EXPECT_TRUE(seen.volumes[0] == boost::any_cast<framedata::RIVol>(outputs.first->data()));
}

TEST_F(PostProcessingSwitchTest, TheStainsManagerIsFedWhatTheSwitchSelectsOrNothingWhenDisabled)
{
    // Built by hand instead of through bind(), because the manager's own empty providers can only
    // be fetched before a source is bound. They are what the disabled stains manager is compared
    // with.
    m_manager = std::make_unique<PostProcessingManager>();
    const auto empty = m_manager->getDataSource();
    m_manager->loadPostProcessings(editedDocument());
    m_manager->setAppliesProcessing(false);
    m_manager->setDataProviders(m_providers);
    const NewStainsManager& stains = m_manager->stainsManager();
    ASSERT_TRUE(StainsManagerPeek::processorOf(stains)->sourceProvidersAreSameAs(m_providers));

    m_manager->toggleStainsManager(false);
    EXPECT_FALSE(m_manager->stainsManagerEnabled());
    // Disabling swaps in providers without data rather than null ones, and the source providers
    // stay bound to the manager.
    EXPECT_TRUE(StainsManagerPeek::processorOf(stains)->sourceProvidersAreSameAs(empty));
    EXPECT_FALSE(empty.first->hasData());
    EXPECT_FALSE(empty.second->hasData());
    // Switching while disabled feeds it nothing either.
    m_manager->setAppliesProcessing(true);
    EXPECT_TRUE(StainsManagerPeek::processorOf(stains)->sourceProvidersAreSameAs(empty));

    int planes = 0;
    // Connected before the stains manager is enabled again, so that no plane it renders from then
    // on is missed.
    QObject::connect(&m_manager->stainsManager(), &NewStainsManager::newStainedRIPlane,
                     [&](const framedata::StainedRIPlane&) { ++planes; });
    m_manager->toggleStainsManager(true);
    const auto processed = m_manager->getDataSource();
    // The switch made while it was disabled was remembered: on enabling, it gets the processed
    // providers and not the source ones it had before.
    EXPECT_TRUE(StainsManagerPeek::processorOf(stains)->sourceProvidersAreSameAs(processed));
    EXPECT_FALSE(processed.first == m_providers.first);
    // The stains manager renders the processed volume.
    ASSERT_TRUE(waitUntil([&] { return planes > 0 && processed.first->hasData(); }));
    EXPECT_FALSE(boost::any_cast<framedata::RIVol>(processed.first->data()) == m_volume);
}

} // namespace
} // namespace zv::test
