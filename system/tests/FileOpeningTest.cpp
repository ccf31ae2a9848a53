// Crash recovery of a really aborted acquisition file, and the files named at start. The system
// runs on the test's (main) thread; waits run its event loop until a condition holds.

#include "SystemOnThread.h"
#include "VolFixture.h"

#include <system/ZVSystem.h>

#include <acquisition/LastAcquisition.h>
#include <storage/OpenedFilesCoordinator.h>
#include <storage/vol_files/VolArchive.h>
#include <storage/vol_files/VolFileManager.h>
#include <testsupport/ChildProcess.h>
#include <testsupport/IsolatedSettings.h>
#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>
#include <testsupport/WaitUntil.h>
#include <zvtools/CallbacksRegistry.h>

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <QCoreApplication>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <chrono>
#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using zv::Callbacks;
using zv::ZVSystem;
using zv::system::test::RecordingCallbacks;
using Policy = ZVSystem::RecoveryPolicy;

// Builds a primary ZVSystem on isolated settings with recording callbacks, and notes what the
// files coordinator signals. Prompts are answered from a prepared list, so no user is needed, and
// the tests compare the recorded prompts, load results and load requests.
class FileOpeningTest : public ::testing::Test
{
protected:
    FileOpeningTest()
        : m_previousBackend(
            zv::SleepModeBlocker::setBackend(std::make_shared<zv::system::test::RefusingSleepBackend>()))
    {
        // The scheduler and, in the initializer list, the sleep backend are replaced before the
        // system is built, so that its construction already meets the test versions.
        zv::processing::Scheduler::configure_scheduler<zv::processing::NonThreadedScheduler>();
        system = std::make_unique<ZVSystem>(true);
        auto recording = std::make_unique<RecordingCallbacks>();
        // The raw pointer is taken before ownership moves to the system; it is valid only as long
        // as the system lives.
        callbacks = recording.get();
        system->callbacks().registerCallbacks(std::move(recording));
        // Connected without a context object, so the lambda runs directly in the emitting call and
        // the result is recorded by the time the emit returns.
        QObject::connect(&system->openedFilesCoordinator(), &zv::storage::OpenedFilesCoordinator::fileLoaded,
                         [this](bool success) { loaded.push_back(success); });
        QObject::connect(&system->openedFilesCoordinator(), &zv::storage::OpenedFilesCoordinator::fileLoadingRequest,
                         [this](const boost::filesystem::path& path) {
                             requested.push_back(path);
                             // The mode is captured inside the signal, because it may have changed
                             // by the time a test looks. A later request overwrites it.
                             modeAtRequest = system->openedFilesCoordinator().mode();
                         });
    }
    ~FileOpeningTest() override
    {
        // Destroyed by hand while the vectors the signal handlers write to still exist; left to
        // the member order, they would go before the system. The sleep backend is restored only
        // after the system that may use it is gone. A test may already have reset the system,
        // which makes this a no-op.
        system.reset();
        zv::SleepModeBlocker::setBackend(m_previousBackend);
    }

    /// An acquisition of the kind ("vol", "xvol") written by a real process that aborts.
    boost::filesystem::path crashedAcquisition(const std::string& kind)
    {
        const boost::filesystem::path path = (folder / ("crashed." + kind)).string();
        const zv::test::ChildOutcome outcome = zv::test::runProgram({ZV_STORAGE_CRASH_HELPER, kind, path.string()});
        // Non-fatal checks, because fatal ones need a function returning void. Together they tell
        // a real abort from a normal exit, and the word "written" in the output shows that the
        // helper got as far as reporting its data before it died.
        EXPECT_FALSE(outcome.exited) << outcome.output;
        EXPECT_EQ(outcome.signal, SIGABRT) << outcome.output;
        EXPECT_NE(outcome.output.find("written"), std::string::npos) << outcome.output;
        return path;
    }

    /// Frames of the .vol as a fresh coordinator opens it.
    static std::uint64_t framesOf(const boost::filesystem::path& path)
    {
        // A separate coordinator reads the file from disk, independent of whatever the system
        // under test had open. A failed load gives 0, so comparing with the expected count also
        // covers a file that cannot be opened.
        zv::storage::OpenedFilesCoordinator coordinator;
        if (!coordinator.load(path))
            return 0;
        const std::uint64_t frames = coordinator.mainVolFile().archive()->frameCount();
        coordinator.close(false);
        return frames;
    }

    // Settings and folder are declared before the system, so they are in place when it is built
    // and are removed after it.
    zv::test::IsolatedSettings settings;
    zv::test::TemporaryDir folder;
    std::shared_ptr<zv::ISleepModeBackend> m_previousBackend;
    std::unique_ptr<ZVSystem> system;
    RecordingCallbacks* callbacks = nullptr;
    // One entry per fileLoaded signal, in order of arrival, so comparing the whole vector checks
    // the number of signals as well as the results.
    std::vector<bool> loaded;
    std::vector<boost::filesystem::path> requested;
    // Empty until the first request; an empty optional equals no mode, so a comparison with one
    // fails if nothing was requested.
    std::optional<zv::storage::OpenedFilesCoordinator::Mode> modeAtRequest;
};

struct RecoveryCase
{
    // Becomes the last part of the test's name, so it must be unique among the cases and hold only
    // letters, digits or underscores.
    const char* name;
    Policy policy;
    Callbacks::StandardButton answer;
    std::string kind; // "vol", "xvol"
    // Blanks the recorded path while the acquisition still counts as unfinished.
    bool emptyPath;
};

// The fixture is built anew for each case, so settings, folder and system are not shared between
// them.
class RecoveryMatrixTest : public FileOpeningTest, public ::testing::WithParamInterface<RecoveryCase>
{
};

TEST_P(RecoveryMatrixTest, AnUnfinishedAcquisitionIsOfferedOnceAndRecoveredAsAnswered)
{
    const RecoveryCase& c = GetParam();
    const boost::filesystem::path path = crashedAcquisition(c.kind);
    zv::acquisition::LastAcquisition().setAcquisitionFile(QString::fromStdString(path.string()));
    // Written after setAcquisitionFile, which would otherwise put the path back. The question is
    // still expected for an empty path.
    if (c.emptyPath)
        QSettings().setValue("acquisition/lastAcquisitionFile", QString());
    // Queued before the check, since the prompt is answered within that call.
    callbacks->buttonAnswers.push_back(c.answer);

    system->checkRecoverAfterCrash(c.policy);

    ASSERT_EQ(callbacks->prompts.size(), 1U);
    const auto& prompt = callbacks->prompts[0];
    EXPECT_EQ(prompt.icon, Callbacks::Question);
    EXPECT_EQ(prompt.title,
              QCoreApplication::applicationName().toStdString() + " has found data to recover after a crash");
    EXPECT_EQ(prompt.text, "Would you like to try to recover it?");
    EXPECT_EQ(prompt.detail, "");
    // The extra parentheses keep the commas of the list from being read as macro arguments.
    EXPECT_EQ(prompt.buttons, (std::vector<Callbacks::StandardButton>{Callbacks::Yes, Callbacks::No}));
    EXPECT_EQ(prompt.defaultButton, Callbacks::Yes);
    // Read afresh from the settings: the record is cleared after Yes and No alike, so the next
    // start does not ask again.
    const zv::acquisition::LastAcquisition record;
    EXPECT_TRUE(record.properlyFinished());
    EXPECT_TRUE(record.path().isEmpty());

    const bool yes = c.answer == Callbacks::Yes;
    // Checked without running the event loop, so the load result must be reported before
    // checkRecoverAfterCrash returns. ReportYesVol expects one true and an open file;
    // ReportYesEmptyPath expects one false and NO_FILE.
    if (yes && c.policy == Policy::ReportLoaded) {
        EXPECT_EQ(loaded, std::vector<bool>{!c.emptyPath});
        EXPECT_EQ(system->openedFilesCoordinator().mode() != zv::storage::OpenedFilesCoordinator::Mode::NO_FILE,
                  !c.emptyPath);
    } else if (yes && !c.emptyPath) {
        // Handed over once the save has ended, closed by then.
        ASSERT_TRUE(zv::test::waitUntil([&] { return !requested.empty(); }, std::chrono::milliseconds(30000)));
        EXPECT_EQ(requested, std::vector<boost::filesystem::path>{path});
        EXPECT_EQ(modeAtRequest, zv::storage::OpenedFilesCoordinator::Mode::NO_FILE);
        // This policy only asks for the file to be loaded. Nothing has loaded it, so no result may
        // have been reported.
        EXPECT_TRUE(loaded.empty());
    } else {
        EXPECT_TRUE(loaded.empty());
        EXPECT_TRUE(requested.empty());
    }
    // The destruction waits for a background repair.
    system->openedFilesCoordinator().close(false);
    system.reset();
    // Holds for the No cases too: the file is repaired whatever the answer, which decides only
    // whether it is opened. The system must be gone first, since the repair may still be running
    // until then.
    if (c.kind == "vol" && !c.emptyPath) {
        EXPECT_EQ(framesOf(path), 2U);
    }
    if (c.kind == "xvol" && !c.emptyPath) {
        zv::storage::OpenedFilesCoordinator coordinator;
        EXPECT_TRUE(coordinator.load(path));
    }
}

INSTANTIATE_TEST_SUITE_P(
    PolicyAnswerKindAndPath, RecoveryMatrixTest,
    ::testing::Values(RecoveryCase{"ReportYesVol", Policy::ReportLoaded, Callbacks::Yes, "vol", false},
                      RecoveryCase{"RequestYesVol", Policy::RequestLoading, Callbacks::Yes, "vol", false},
                      RecoveryCase{"ReportNoVol", Policy::ReportLoaded, Callbacks::No, "vol", false},
                      RecoveryCase{"RequestNoVol", Policy::RequestLoading, Callbacks::No, "vol", false},
                      RecoveryCase{"ReportYesXvol", Policy::ReportLoaded, Callbacks::Yes, "xvol", false},
                      RecoveryCase{"RequestYesXvol", Policy::RequestLoading, Callbacks::Yes, "xvol", false},
                      RecoveryCase{"ReportNoXvol", Policy::ReportLoaded, Callbacks::No, "xvol", false},
                      RecoveryCase{"ReportYesEmptyPath", Policy::ReportLoaded, Callbacks::Yes, "vol", true},
                      RecoveryCase{"ReportNoEmptyPath", Policy::ReportLoaded, Callbacks::No, "vol", true}),
    [](const ::testing::TestParamInfo<RecoveryCase>& info) { return std::string(info.param.name); });

// The isolated settings hold no acquisition record here, and that state counts as properly
// finished.
TEST_F(FileOpeningTest, AProperlyFinishedAcquisitionAsksNothing)
{
    system->checkRecoverAfterCrash(Policy::ReportLoaded);
    EXPECT_TRUE(callbacks->prompts.empty());
    EXPECT_TRUE(loaded.empty());
}

// Takes three files through the opening at start: one with an upper-case extension, one with
// unusable content and a good one.
TEST_F(FileOpeningTest, FilesNamedAtStart)
{
    const boost::filesystem::path good = (folder / "good.vol").string();
    zv::system::test::writeThreeTimePoints(good);
    const boost::filesystem::path upper = (folder / "upper.VOL").string();
    // A byte copy of a valid archive, so the name alone can be the reason for its refusal, which
    // comes without a prompt.
    boost::filesystem::copy_file(good, upper);
    const boost::filesystem::path corrupt = folder.writeFile("corrupt.vol", "not an archive").string();

    system->loadFileOnOpening(upper);
    EXPECT_EQ(loaded, std::vector<bool>{false});
    EXPECT_EQ(system->openedFilesCoordinator().mode(), zv::storage::OpenedFilesCoordinator::Mode::NO_FILE);
    EXPECT_TRUE(callbacks->prompts.empty());

    // Cleared between steps so that each comparison covers one load only.
    loaded.clear();
    system->loadFileOnOpening(corrupt);
    EXPECT_EQ(loaded, std::vector<bool>{false});
    ASSERT_EQ(callbacks->prompts.size(), 1U);
    EXPECT_EQ(callbacks->prompts[0].title, "Unable to open file");
    EXPECT_EQ(callbacks->prompts[0].text, "The software was unable to open the desired file: " + corrupt.string());
    EXPECT_EQ(callbacks->prompts[0].detail, "Check that the file isn't open elsewhere and try again.");

    loaded.clear();
    std::vector<std::pair<QString, std::int64_t>> handled;
    system->changeOpenVolFileRequestHandle(
        [&](const QString& path, std::int64_t timestamp) { handled.emplace_back(path, timestamp); });
    system->loadFileOnOpening(good);
    EXPECT_EQ(loaded, std::vector<bool>{true});
    ASSERT_EQ(handled.size(), 1U);
    EXPECT_EQ(handled[0].first.toStdString(), good.string());
    // loadFileOnOpening takes no timestamp, and the handler receives -1 in its place.
    EXPECT_EQ(handled[0].second, -1);

    system->requestLoadFile(good);
    // requested was never cleared, so this also shows that the three earlier opening calls emitted
    // no loading request.
    EXPECT_EQ(requested, std::vector<boost::filesystem::path>{good});
}

} // namespace
