// What the system does whenever the main vol-file manager loads an archive: the post-processing
// stored in it, its rewrite on every change, the main frame accessor and its hooks. The system
// runs on the test's (main) thread; waits run its event loop until a condition holds.

#include "SystemOnThread.h"
#include "VolFixture.h"

#include <system/ZVSystem.h>

#include <api/NewStainsManager.h>
#include <api/PostProcessingManager.h>
#include <definitions/MicroscopeDescription.h>
#include <definitions/acquisition/AcquisitionSettings.h>
#include <definitions/acquisition/ParametrizedArea.h>
#include <definitions/acquisition/SetupMetadata.h>
#include <definitions/algorithm/HardwareAutofocusSettings.h>
#include <definitions/stage/LocationList.h>
#include <definitions/stage/WellPlate.h>
#include <framestore/IImageDispatcher.h>
#include <storage/OpenedFilesCoordinator.h>
#include <storage/vol_files/FrameAccessor.h>
#include <storage/vol_files/VolArchive.h>
#include <storage/vol_files/VolFileManager.h>
#include <storage/xvol_files/LocationToVolFileManager.h>
#include <testsupport/ChildProcess.h>
#include <testsupport/IsolatedSettings.h>
#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>
#include <testsupport/WaitUntil.h>
#include <zvtools/CallbacksRegistry.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include <json/value.h>

#include <boost/filesystem/operations.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using zv::ZVSystem;
using zv::system::test::RecordingCallbacks;

// A fixture that builds a complete system for each test and records what comes out of it: prompts
// through the registered callbacks, and accessors, with the thread that delivered them, through
// the availability listener. The helpers go through the coordinator or the storage dispatcher, so
// the tests drive the tracking from outside and then compare the system's state with these
// records.
class OpenArchiveTrackingTest : public ::testing::Test
{
protected:
    // The sleep backend is swapped in the initializer list, before the body creates the system,
    // and setBackend hands back the previous one for the destructor to restore. The listener is
    // registered here, ahead of any file, so that listened counts from the first accessor on.
    OpenArchiveTrackingTest()
        : m_previousBackend(
            zv::SleepModeBlocker::setBackend(std::make_shared<zv::system::test::RefusingSleepBackend>()))
    {
        zv::processing::Scheduler::configure_scheduler<zv::processing::NonThreadedScheduler>();
        system = std::make_unique<ZVSystem>(true);
        auto recording = std::make_unique<RecordingCallbacks>();
        // The plain pointer is taken before the move on the next line, which gives the ownership
        // away and leaves recording empty.
        callbacks = recording.get();
        system->callbacks().registerCallbacks(std::move(recording));
        system->listenToFrameAccessorAvailability([this](std::shared_ptr<zv::storage::FrameAccessor> accessor) {
            listened.push_back(accessor);
            listenerThreads.push_back(QThread::currentThread());
        });
    }
    ~OpenArchiveTrackingTest() override
    {
        // Accessors must not outlive the vol-file manager they read.
        listened.clear();
        // An explicit reset, because the members would otherwise be destroyed only after this
        // body: the system has to be gone before the previous sleep backend is put back.
        system.reset();
        zv::SleepModeBlocker::setBackend(m_previousBackend);
    }

    /// Opens the file through the coordinator and waits until its accessor is set up.
    void open(const boost::filesystem::path& path)
    {
        ASSERT_TRUE(system->openedFilesCoordinator().load(path));
        // The condition holds at once if an earlier file's accessor is still set. A test that
        // opens a second file therefore closes the first and waits for a null accessor before it
        // calls this again. A failed ASSERT leaves this helper, not the calling test.
        ASSERT_TRUE(zv::test::waitUntil([&] { return system->mainFrameAccessor() != nullptr; },
                                        std::chrono::milliseconds(20000)));
    }

    /// The archive's stored post-processing documents.
    std::vector<Json::Value> stored()
    {
        // Reads the archive that is open at the moment of the call, so a file must be open. The
        // documents are copied out, and a later change does not alter a list already taken.
        std::vector<Json::Value> documents;
        for (const auto& data : system->volfileManager().archive()->acquisitionData())
            documents.push_back(data.data());
        return documents;
    }

    /// A new .vol that an acquisition creates, still without frames.
    void startAcquisition(const boost::filesystem::path& path)
    {
        // The location list, plate and area list are empty: the volumes come from dispatchVolume,
        // under the placeholder location.
        const zv::AcquisitionSettings settings(std::chrono::duration<double>(2.0), 3, -1, "water", zv::RIType(1.33),
                                               false, path.string(), zv::LocationList(), zv::WellPlate(), false,
                                               zv::acquisition::ParametrizedAreaList());
        ASSERT_TRUE(system->storageImageDispatcher().start(zv::MicroscopeDescription("ZV09", "S-17", "2.1", 4),
                                                           zv::SetupMetadata(settings, "Set-up"),
                                                           zv::test::smallVolumes(), zv::HardwareAutofocusSettings()));
    }

    // Stores one volume and returns when its promise is settled, failing if it was rejected. The
    // time point is 0.5 + cycle: cycle 0 lies at 0.5 and cycle 1 at 1.5. Needs a preceding
    // startAcquisition.
    void dispatchVolume(int cycle)
    {
        const auto promise = system->storageImageDispatcher().dispatch(zv::system::test::volumeAtTime(
            zv::storage::LocationToVolFileManager::placeholderLocation(), cycle, 0.5 + cycle));
        ASSERT_TRUE(zv::test::waitUntil([&] { return !promise.isPending(); }, std::chrono::milliseconds(20000)));
        ASSERT_FALSE(promise.isRejected());
    }

    zv::test::IsolatedSettings settings;
    zv::test::TemporaryDir folder;
    std::shared_ptr<zv::ISleepModeBackend> m_previousBackend;
    std::unique_ptr<ZVSystem> system;
    // Not owned: the object was handed to the system's callbacks, so this must not be used once
    // the system is reset.
    RecordingCallbacks* callbacks = nullptr;
    // These shared pointers keep accessors alive after the system has dropped them, which is why
    // the destructor clears the list first.
    std::vector<std::shared_ptr<zv::storage::FrameAccessor>> listened;
    // Filled together with listened: entry i is the thread on which accessor i was announced.
    std::vector<QThread*> listenerThreads;
};

TEST_F(OpenArchiveTrackingTest, AFileWithoutStoredPostProcessingGivesAnEmptyDescriptionWithProcessingOff)
{
    const boost::filesystem::path file = (folder / "plain.vol").string();
    zv::system::test::writeThreeTimePoints(file);
    // The reference for "empty": a separate manager loaded with an empty JSON object. Comparing
    // serialized forms avoids spelling out the defaults here.
    zv::PostProcessingManager fresh(nullptr);
    fresh.loadPostProcessings(Json::Value(Json::objectValue));
    // Switched on beforehand, so that the false expected after opening must come from the load and
    // not from the initial state.
    system->postprocessing().setAppliesProcessing(true);

    open(file);
    EXPECT_FALSE(system->postprocessing().appliesProcessing());
    EXPECT_EQ(system->postprocessing().serialize(), fresh.serialize());
    ASSERT_EQ(listened.size(), 1U);
    EXPECT_EQ(listened[0], system->mainFrameAccessor());
    EXPECT_TRUE(callbacks->prompts.empty());
}

TEST_F(OpenArchiveTrackingTest, EveryChangeRewritesTheStoredPostProcessingAndNoFileTakesNothing)
{
    // Without a file a change is not stored anywhere and reports nothing.
    emit system->postprocessing().modified();

    const boost::filesystem::path file = (folder / "stored.vol").string();
    zv::system::test::writeThreeTimePoints(file);
    open(file);
    // Opening alone stores no document; the ones seen below come from the signal.
    EXPECT_TRUE(stored().empty());
    // The second pass tells rewriting from appending: after two changes there must still be one
    // document, not two.
    for (int change = 0; change < 2; ++change) {
        SCOPED_TRACE(change);
        emit system->postprocessing().modified();
        const std::vector<Json::Value> documents = stored();
        ASSERT_EQ(documents.size(), 1U);
        EXPECT_EQ(documents[0], system->postprocessing().serialize());
    }
    EXPECT_TRUE(callbacks->prompts.empty());
}

TEST_F(OpenArchiveTrackingTest, AReadOnlyFileTakesNoChangeAndStaysAsItWas)
{
    // The same frames in a plain zip (no zip64 records), which the storage opens read-only.
    const boost::filesystem::path source = (folder / "source.vol").string();
    zv::system::test::writeThreeTimePoints(source);
    const boost::filesystem::path file = (folder / "plain.vol").string();
    const zv::test::ChildOutcome copied = zv::test::runProgram(
        {"/usr/bin/python3", "-c",
         "import sys, zipfile\n"
         "with zipfile.ZipFile(sys.argv[1]) as source, zipfile.ZipFile(sys.argv[2], 'w') as target:\n"
         "    for info in source.infolist():\n"
         "        target.writestr(info, source.read(info))\n",
         source.string(), file.string()});
    ASSERT_TRUE(copied.exited && copied.exitCode == 0) << copied.output;
    // Taken before the file is opened, so the comparison at the end covers opening, both changes
    // and closing.
    const std::string before = zv::test::readFile(file.string());

    zv::test::LogCapture log;
    open(file);
    // An ASSERT, since the checks below mean nothing if the copy was opened for writing.
    ASSERT_TRUE(system->volfileManager().isReadOnly());
    for (int change = 0; change < 2; ++change) {
        SCOPED_TRACE(change);
        emit system->postprocessing().modified();
        EXPECT_TRUE(stored().empty());
        // An empty list alone would not rule out a change that is waiting for the next save.
        EXPECT_FALSE(system->volfileManager().archive()->hasUnsavedData());
    }
    system->openedFilesCoordinator().close(false);
    // The file is compared after the close has taken effect, so that anything written while
    // closing would show too.
    ASSERT_TRUE(
        zv::test::waitUntil([&] { return system->mainFrameAccessor() == nullptr; }, std::chrono::milliseconds(20000)));
    EXPECT_EQ(zv::test::readFile(file.string()), before);
    EXPECT_FALSE(boost::filesystem::exists(file.string() + ".workdir"));
    EXPECT_TRUE(callbacks->prompts.empty());
    // Nothing refused a write either.
    for (const auto& line : log.lines()) {
        // Other loggers are ignored; for these two, warnings are allowed and errors or worse are
        // not.
        if (line.text.find("[Storage") != std::string::npos || line.text.find("[System") != std::string::npos) {
            EXPECT_LT(line.level, spdlog::level::err) << line.text;
        }
    }
}

TEST_F(OpenArchiveTrackingTest, ACorruptStoredPostProcessingPromptsOnceAndLoadsAnEmptyDescription)
{
    const boost::filesystem::path file = (folder / "corrupt.vol").string();
    zv::system::test::writeThreeTimePoints(file);
    open(file);
    // A document of another kind than an object.
    const Json::Value corrupt(42);
    // Written straight into the archive, past the post-processing manager, which would store its
    // own serialized object instead.
    system->volfileManager().archive()->putFrameDataAtRoot(
        zv::storage::PostProcessingData(std::make_unique<Json::Value>(corrupt), zv::annotations::Annotations()), false,
        SerializeFormat::JSON, "postprocessing.json");
    // The save runs asynchronously. It has to finish before the close, or the second open might
    // not find the corrupt document in the file.
    system->openedFilesCoordinator().save().waitForFinished();
    system->openedFilesCoordinator().close(false);
    ASSERT_TRUE(
        zv::test::waitUntil([&] { return system->mainFrameAccessor() == nullptr; }, std::chrono::milliseconds(20000)));

    zv::PostProcessingManager fresh(nullptr);
    fresh.loadPostProcessings(Json::Value(Json::objectValue));
    open(file);
    // The count covers both opens: the first, of the intact file, must not have prompted.
    ASSERT_EQ(callbacks->prompts.size(), 1U);
    EXPECT_EQ(callbacks->prompts[0].title, "Corrupt file");
    EXPECT_EQ(callbacks->prompts[0].text, "The post-processing could not be recovered");
    EXPECT_EQ(callbacks->prompts[0].detail, "");
    EXPECT_EQ(system->postprocessing().serialize(), fresh.serialize());
    EXPECT_FALSE(system->postprocessing().appliesProcessing());
}

TEST_F(OpenArchiveTrackingTest, AFileThatListsChannelsSwitchesTheStainsTo3D)
{
    // The order matters: the file without channels comes first because the mode is not reset
    // between passes. With true first, the mode would already be ThreeD at the start of the second
    // pass and the ASSERT_NE would fail.
    for (const bool withChannels : {false, true}) {
        SCOPED_TRACE(withChannels);
        const boost::filesystem::path file = (folder / (withChannels ? "fluo.vol" : "ri.vol")).string();
        zv::system::test::writeThreeTimePoints(file, withChannels);
        const zv::NewStainsManager::Mode before = system->postprocessing().stainsManager().mode();
        ASSERT_NE(before, zv::NewStainsManager::Mode::ThreeD);
        open(file);
        EXPECT_EQ(system->postprocessing().stainsManager().mode(),
                  withChannels ? zv::NewStainsManager::Mode::ThreeD : before);
        system->openedFilesCoordinator().close(false);
        ASSERT_TRUE(zv::test::waitUntil([&] { return system->mainFrameAccessor() == nullptr; },
                                        std::chrono::milliseconds(20000)));
    }
}

TEST_F(OpenArchiveTrackingTest, AFrameWithoutVolumeDisablesTheRiChainAndOneWithItEnablesItAgain)
{
    const boost::filesystem::path file = (folder / "chain.vol").string();
    zv::system::test::writeThreeTimePoints(file);
    open(file);
    const auto accessor = system->mainFrameAccessor();
    zv::storage::FrameDescription description = accessor->frameDesc();
    // Three values give both transitions, off to on and on to off, on the same accessor.
    for (const bool hasVolume : {false, true, false}) {
        SCOPED_TRACE(hasVolume);
        description.hasRiVol().setValue(hasVolume);
        // The signal is emitted by hand with an edited description, so the file needs no frame
        // that really lacks its volume. For hasVolume false, skipRiChain must become true.
        emit accessor->selectedFrameChanged(description);
        EXPECT_EQ(system->postprocessing().stainsManager().skipRiChain(), !hasVolume);
    }
}

TEST_F(OpenArchiveTrackingTest, ANewAcquisitionFileGetsItsAccessorWithItsFirstFrameOnly)
{
    startAcquisition((folder / "new.vol").string());
    // Lets already queued events run first; otherwise the two checks below could pass merely
    // because nothing had been delivered yet.
    QCoreApplication::processEvents();
    EXPECT_EQ(system->mainFrameAccessor(), nullptr);
    EXPECT_TRUE(listened.empty());

    dispatchVolume(0);
    ASSERT_TRUE(
        zv::test::waitUntil([&] { return system->mainFrameAccessor() != nullptr; }, std::chrono::milliseconds(20000)));
    // A second frame must not announce the accessor again: listened stays at one entry.
    dispatchVolume(1);
    QCoreApplication::processEvents();
    ASSERT_EQ(listened.size(), 1U);
    EXPECT_EQ(listenerThreads[0], QCoreApplication::instance()->thread());
    EXPECT_EQ(listened[0], system->mainFrameAccessor());
}

TEST_F(OpenArchiveTrackingTest, AClosedArchiveEmptiesTheAccessorAndLeavesNoWaitForTheNextArchive)
{
    // A first acquisition that never gets a frame, closed; then a second one.
    startAcquisition((folder / "first.vol").string());
    QCoreApplication::processEvents();
    system->storageImageDispatcher().finish(false);
    system->openedFilesCoordinator().close(false);
    QCoreApplication::processEvents();
    startAcquisition((folder / "second.vol").string());
    dispatchVolume(0);
    ASSERT_TRUE(
        zv::test::waitUntil([&] { return system->mainFrameAccessor() != nullptr; }, std::chrono::milliseconds(20000)));
    QCoreApplication::processEvents();
    // A wait left over from the first archive could show here as an additional announcement when
    // the second one gets its frame.
    EXPECT_EQ(listened.size(), 1U);
    // 0.5 is the time of cycle 0 (0.5 + 0), so the accessor stands on the second archive's frame.
    EXPECT_EQ(system->mainFrameAccessor()->time().count(), 0.5);

    system->storageImageDispatcher().finish(false);
    system->openedFilesCoordinator().close(false);
    ASSERT_TRUE(
        zv::test::waitUntil([&] { return system->mainFrameAccessor() == nullptr; }, std::chrono::milliseconds(20000)));
    // Closing empties the main accessor without calling the listener: the count is still the one
    // from the first frame.
    EXPECT_EQ(listened.size(), 1U);
}

TEST_F(OpenArchiveTrackingTest, ASystemEndedWhileANewFileWaitsForItsFirstFrameClosesTheFileAndEndsCleanly)
{
    // An acquisition that got no frame (its calibration failed, say), its file still open when the
    // application ends: the coordinator's destruction closes it after the system's other parts.
    const std::filesystem::path path = folder / "empty.vol";
    startAcquisition(path.string());
    QCoreApplication::processEvents();
    system->storageImageDispatcher().finish(false);
    QCoreApplication::processEvents();
    // These two checks establish the case: the file is open and no accessor exists, so the system
    // really ends during the wait.
    ASSERT_TRUE(system->volfileManager().isOpen());
    ASSERT_EQ(system->mainFrameAccessor(), nullptr);
    // Done in the body so that the file can be checked afterwards; the destructor's own reset then
    // finds a null pointer and does nothing.
    system.reset();
    EXPECT_TRUE(std::filesystem::exists(path));
}

} // namespace
