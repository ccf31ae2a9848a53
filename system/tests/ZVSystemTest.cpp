/*
 * Drives ZVSystem through its public calls and checks what a user would notice: log lines, stored
 * settings, prompts and files on disk. Each test builds the system through the fixture, queues
 * answers on the recording callbacks where a reply matters, makes the call, then reads back the
 * results. The fixture isolates the settings and swaps the sleep mode backend before the system
 * exists. Tests whose outcome depends on process-wide state, such as SQL tracking or the GPU
 * device list, run their body in a fresh process.
 */
#include "RecordingCallbacks.h"

#include <system/ZVSystem.h>
#include <system/ZVSystemArguments.h>

#include <cuda/Cuda.h>
#include <definitions/sarnik/appsettings.h>
#include <definitions/sarnik/zv_paths.h>
#include <diagnostics/Diagnose.h>
#include <foundation/SleepModeBlocker.h>
#include <framestore/processing/VolumeReducer.h>
#include <record_store/RecordStore.h>
#include <storage/ImageDispatcher.h>
#include <storage/OpenedFilesCoordinator.h>
#include <testsupport/ChildProcess.h>
#include <testsupport/FreshProcess.h>
#include <testsupport/IsolatedSettings.h>
#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>
#include <zvtools/CallbacksRegistry.h>
#include <zvtools/CommandLineParser.h>

#include <gtest/gtest.h>

#include <QSettings>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using zv::Callbacks;
using zv::ZVSystem;
using zv::system::test::Prompt;
using zv::system::test::RecordingCallbacks;

/// The operating system refuses to keep the machine awake.
class RefusingBackend : public zv::ISleepModeBackend
{
public:
    bool acquire() override { return false; }
    void release() override {}
};

// Member order matters: the settings are isolated first, and the system, declared last, is
// destroyed first, while that isolation still holds.
class ZVSystemTest : public ::testing::Test
{
protected:
    // setBackend returns the backend it replaces, which the destructor puts back so that later
    // tests in the process don't inherit the refusal.
    ZVSystemTest() : m_previousBackend(zv::SleepModeBlocker::setBackend(std::make_shared<RefusingBackend>())) {}
    ~ZVSystemTest() override { zv::SleepModeBlocker::setBackend(m_previousBackend); }

    /// The system with recording callbacks registered.
    RecordingCallbacks& makeSystem()
    {
        system = std::make_unique<ZVSystem>(true);
        auto callbacks = std::make_unique<RecordingCallbacks>();
        // Taken before the move, because the unique_ptr is empty afterwards. A second makeSystem
        // call destroys the previous system, so a reference from an earlier call must not be used
        // after it.
        RecordingCallbacks& recording = *callbacks;
        system->callbacks().registerCallbacks(std::move(callbacks));
        return recording;
    }

    /// The system's arguments after parsing words.
    static zv::system::ZVSystemArguments parsed(const QStringList& words)
    {
        zv::CommandLineParser parser;
        // The parser has to know the options before it parses, so registration comes first and the
        // arguments are read only after parse.
        const zv::system::ZVSystemArguments arguments = zv::system::registerArguments(parser, false);
        EXPECT_TRUE(parser.parse(QStringList{"program"} + words));
        return arguments;
    }

    zv::test::IsolatedSettings settings;
    std::shared_ptr<zv::ISleepModeBackend> m_previousBackend;
    std::unique_ptr<ZVSystem> system;
};

TEST_F(ZVSystemTest, ARefusedKeepAwakeRequestIsOneWarningAndTheSystemWorks)
{
    // Capturing starts before makeSystem, since the warning is logged while the system is being
    // set up.
    zv::test::LogCapture log;
    makeSystem();
    EXPECT_EQ(log.matching("Sleep mode could not be deactivated").size(), 1u);
    EXPECT_TRUE(log.contains("Sleep mode could not be deactivated", spdlog::level::warn));
    EXPECT_EQ(system->openedFilesCoordinator().mode(), zv::storage::OpenedFilesCoordinator::Mode::NO_FILE);
    EXPECT_EQ(&system->volfileManager(), &system->openedFilesCoordinator().mainVolFile());
    EXPECT_FALSE(system->segStorage().hasSegmentationOpen());
    EXPECT_FALSE(system->mainFrameAccessor());
    EXPECT_TRUE(system->callbacks().hasRegisteredCallbacks());
}

TEST_F(ZVSystemTest, AnAcceptedKeepAwakeRequestLogsNothing)
{
    class GrantingBackend : public zv::ISleepModeBackend
    {
    public:
        bool acquire() override { return true; }
        void release() override {}
    };
    // Replaces the fixture's refusing backend before the system is built. The destructor still
    // restores the backend from before the test, because m_previousBackend was saved earlier.
    zv::SleepModeBlocker::setBackend(std::make_shared<GrantingBackend>());
    zv::test::LogCapture log;
    makeSystem();
    EXPECT_FALSE(log.contains("Sleep mode could not be deactivated"));
}

TEST_F(ZVSystemTest, TheStorageDispatcherStaysWhatItIsAfterARoutingChange)
{
    makeSystem();
    zv::framedata::IImageDispatcher& storage = system->storageImageDispatcher();
    EXPECT_NE(dynamic_cast<zv::storage::ImageDispatcher*>(&storage), nullptr);
    zv::storage::OpenedFilesCoordinator otherCoordinator;
    const auto reducer = zv::framedata::createVolumeReducer(zv::framedata::VolumeReducerType::MaxProj);
    zv::storage::ImageDispatcher window(otherCoordinator, *reducer);
    system->updateImageRouting(window);
    system->updateImageRouting(window);
    EXPECT_EQ(&system->storageImageDispatcher(), &storage);
}

TEST_F(ZVSystemTest, FlagsAbsentStoreFalseThreeTimes)
{
    makeSystem();
    auto& user = *zv::appConfig::UserConfig::getInstance();
    // Starting from true shows that an absent flag is written as false rather than left at its
    // stored value.
    user.setSaveHolograms(true);
    user.setSaveHWAF(true);
    user.setEmptyFOV(true);
    zv::test::LogCapture log;
    EXPECT_TRUE(system->handleArguments(parsed({})));
    EXPECT_FALSE(user.saveHolograms());
    EXPECT_FALSE(user.saveHWAF());
    EXPECT_FALSE(user.emptyFOV());
    for (const char* line :
         {"Saving holograms ? false", "Saving HW AF images ? false", "Using empty field of view ? false"})
        EXPECT_TRUE(log.contains(line, spdlog::level::info)) << line;
}

TEST_F(ZVSystemTest, FlagsPresentStoreTrue)
{
    makeSystem();
    auto& user = *zv::appConfig::UserConfig::getInstance();
    zv::test::LogCapture log;
    EXPECT_TRUE(system->handleArguments(parsed({"--saveHolograms", "--saveHWAF", "--eFOV"})));
    EXPECT_TRUE(user.saveHolograms());
    EXPECT_TRUE(user.saveHWAF());
    EXPECT_TRUE(user.emptyFOV());
    EXPECT_TRUE(log.contains("Saving holograms ? true"));
    // The config comes from getInstance and isn't made by this test, so the flags are cleared for
    // whichever test uses it next.
    user.setSaveHolograms(false);
    user.setSaveHWAF(false);
    user.setEmptyFOV(false);
}

/// The statement events of a record file opened and closed through the system's record store
/// while a recording runs, after handleArguments with words.
std::string trackedStatements(ZVSystem& system, const QStringList& words, const fs::path& folder)
{
    const fs::path recording = folder / "run.diag";
    {
        // The recording lives only in this block: its destructor runs before sqlite3 opens the
        // file below.
        zv::diagnostics::Diagnostics diagnostics(boost::filesystem::path(recording.string()));
        zv::CommandLineParser parser;
        const zv::system::ZVSystemArguments arguments = zv::system::registerArguments(parser, false);
        EXPECT_TRUE(parser.parse(QStringList{"program"} + words));
        EXPECT_TRUE(system.handleArguments(arguments));
        system.segStorage().openSegmentation((folder / "a.seg").string());
        EXPECT_TRUE(system.segStorage().closeCurrentSegmentation());
    }
    // COUNT(*) yields one row even when nothing matches, so no tracked statement reads "0\n", not
    // an empty output. The exit code is checked because a failed run's output would also differ
    // from "0\n".
    const auto outcome = zv::test::runProgram(
        {"sqlite3", "-batch", "-readonly", recording.string(), "SELECT COUNT(*) FROM event WHERE variable <> '';"});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
    return outcome.output;
}

TEST_F(ZVSystemTest, AnEmptyQueryTimeTracksEveryStatement)
{
    // Tracking cannot be switched off again: a process of its own.
    if (!zv::test::inFreshProcess())
        return;
    makeSystem();
    zv::test::TemporaryDir dir;
    // The option is present with an empty value, which differs from leaving it out as the next
    // test does.
    EXPECT_NE(trackedStatements(*system, {"--trackSql="}, dir.path()), "0\n");
}

TEST_F(ZVSystemTest, WithoutTheQueryOptionNothingIsTracked)
{
    if (!zv::test::inFreshProcess())
        return;
    makeSystem();
    zv::test::TemporaryDir dir;
    EXPECT_EQ(trackedStatements(*system, {}, dir.path()), "0\n");
}

// ---- sample data folder ----

const std::string OCCUPIED_TITLE = "SampleData directory exists but isn't a folder";

std::string occupiedText(const std::string& path)
{
    return "Quorbel puts a set of data in a directory in your Documents, but somehow that directory isn't a folder "
           "(The path is "
           + path + "). Click Ok to erase the file and continue, or Abort to close the program and cleanup yourself.";
}

// Whatever sits at the sample data path is deleted before and after each test, so that path must
// never lead to data worth keeping.
class SampleDataTest : public ZVSystemTest
{
protected:
    void SetUp() override
    {
        folder = fs::path(zv::getSampleDataPath(false).string());
        fs::remove_all(folder);
        // Only the parent is created: the tests put a file, a link or nothing at the path itself.
        fs::create_directories(folder.parent_path());
    }
    void TearDown() override { fs::remove_all(folder); }

    fs::path folder;
};

TEST_F(SampleDataTest, AMissingFolderIsCreatedWithoutAQuestion)
{
    RecordingCallbacks& callbacks = makeSystem();
    EXPECT_TRUE(system->ensureSampleDataDirectory());
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(callbacks.prompts.empty());
    EXPECT_TRUE(system->ensureSampleDataDirectory());
    EXPECT_TRUE(callbacks.prompts.empty());
}

TEST_F(SampleDataTest, AFileInItsPlaceGoesOnlyWhenTheUserSaysOk)
{
    struct Case
    {
        Callbacks::StandardButton answer;
        bool result;
    };
    for (const Case& c : {Case{Callbacks::Ok, true}, Case{Callbacks::Abort, false}}) {
        SCOPED_TRACE(c.answer);
        // The Ok pass leaves a directory here, and an ofstream can't open a directory for writing,
        // so without this the Abort pass would start without its file.
        fs::remove_all(folder);
        std::ofstream(folder) << "not a folder";
        // A new system and recorder for each pass keep the expected prompt count at one. The
        // answer has to be queued before the call that asks.
        RecordingCallbacks& callbacks = makeSystem();
        callbacks.buttonAnswers.push_back(c.answer);
        EXPECT_EQ(system->ensureSampleDataDirectory(), c.result);
        ASSERT_EQ(callbacks.prompts.size(), 1u);
        const Prompt& prompt = callbacks.prompts[0];
        EXPECT_EQ(prompt.kind, "buttons");
        EXPECT_EQ(prompt.icon, Callbacks::Warning);
        EXPECT_EQ(prompt.title, OCCUPIED_TITLE);
        EXPECT_EQ(prompt.text, occupiedText(folder.string()));
        EXPECT_EQ(prompt.detail, "");
        EXPECT_EQ(prompt.buttons, (std::vector<Callbacks::StandardButton>{Callbacks::Ok, Callbacks::Abort}));
        EXPECT_EQ(prompt.defaultButton, Callbacks::Ok);
        if (c.result) {
            EXPECT_TRUE(fs::is_directory(folder));
        } else {
            EXPECT_TRUE(fs::is_regular_file(folder));
            EXPECT_EQ(zv::test::readFile(folder), "not a folder");
        }
    }
}

TEST_F(SampleDataTest, ALinkInItsPlaceGoesItselfAndWhatItNamesStays)
{
    zv::test::TemporaryDir elsewhere;
    const fs::path target = elsewhere.writeFile("keep/data.txt", "precious");
    fs::create_symlink(target, folder);
    RecordingCallbacks& callbacks = makeSystem();
    EXPECT_TRUE(system->ensureSampleDataDirectory());
    EXPECT_EQ(callbacks.prompts.size(), 1u);
    // symlink_status looks at the path itself without following a link, so a link to a directory
    // would fail this check where plain is_directory(folder) would pass.
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(folder)));
    EXPECT_EQ(zv::test::readFile(target), "precious");
}

// ---- regularization warning ----

const std::string REGULARIZATION_TEXT =
    "Advanced reconstruction and post processing algorithms have been disabled on your computer";
const std::string REGULARIZATION_DETAILS =
    "SARNIK ships with new advanced reconstruction methods that further improve the quality of your acquisitions. "
    "However, these algorithms require an Nvidia graphic card with at least 4GB of memory, and your system doesn't "
    "seem to match that requirement. \n\nContact Quorbel for more information.";

/// Runs the warning twice on a fresh system after choosing a device; the prompts shown.
std::vector<Prompt> regularizationPrompts(std::unique_ptr<ZVSystem>& system, RecordingCallbacks& callbacks)
{
    // Devices are initialized before the warning asks about them. Two calls tell the cases apart:
    // 0 prompts means no warning, 1 that the first answer dismissed it, 2 that it keeps coming
    // back.
    zv::Cuda::init();
    system->warnUserAboutLackingRegularizationCapabilities();
    system->warnUserAboutLackingRegularizationCapabilities();
    return callbacks.prompts;
}

TEST_F(ZVSystemTest, NoRegularizationWarningOnACapableDevice)
{
    if (!zv::test::inFreshProcess({{"ZV_GPU_DEVICES", "name=Big,mem=8GiB"}}))
        return;
    RecordingCallbacks& callbacks = makeSystem();
    EXPECT_TRUE(regularizationPrompts(system, callbacks).empty());
}

TEST_F(ZVSystemTest, ASmallDeviceWarnsUntilTheUserTicksTheBox)
{
    if (!zv::test::inFreshProcess({{"ZV_GPU_DEVICES", "name=Small,mem=2GiB"}}))
        return;
    RecordingCallbacks& callbacks = makeSystem();
    zv::Cuda::init();
    ASSERT_FALSE(zv::Cuda::advancedProcessingsCapable());
    // Not ticked: asked again.
    system->warnUserAboutLackingRegularizationCapabilities();
    ASSERT_EQ(callbacks.prompts.size(), 1u);
    // A reference into the recorder's list: the checks on it come before the next warning, which
    // may grow the list and move its elements.
    const Prompt& prompt = callbacks.prompts[0];
    EXPECT_EQ(prompt.kind, "check box");
    EXPECT_EQ(prompt.icon, Callbacks::Warning);
    EXPECT_EQ(prompt.title, "Warning");
    EXPECT_EQ(prompt.text, REGULARIZATION_TEXT);
    EXPECT_EQ(prompt.detail, REGULARIZATION_DETAILS);
    EXPECT_EQ(prompt.checkboxText, "Don't show this again");
    EXPECT_EQ(prompt.defaultButton, Callbacks::Ok);
    // Ticked ("Y" on the console): never again.
    callbacks.checkboxAnswers.push_back(true);
    system->warnUserAboutLackingRegularizationCapabilities();
    system->warnUserAboutLackingRegularizationCapabilities();
    // One prompt from the unticked call and one from the ticked call; the third call adds none.
    EXPECT_EQ(callbacks.prompts.size(), 2u);
}

TEST_F(ZVSystemTest, NoDeviceAtAllWarnsOnce)
{
    if (!zv::test::inFreshProcess({{"ZV_GPU_DEVICES", "none"}}))
        return;
    RecordingCallbacks& callbacks = makeSystem();
    // Queued for the first call: its ticked box silences the second, which leaves 1 prompt.
    callbacks.checkboxAnswers.push_back(true);
    EXPECT_EQ(regularizationPrompts(system, callbacks).size(), 1u);
}

TEST_F(ZVSystemTest, TheSkipSettingSuppressesTheRegularizationWarning)
{
    if (!zv::test::inFreshProcess({{"ZV_GPU_DEVICES", "name=Small,mem=2GiB"}}))
        return;
    struct Case
    {
        QVariant value;
        std::size_t prompts;
    };
    // Both true and the string "true" suppress the warning; false and a missing key give 2
    // prompts, one per call, since no tick is queued. Text-based settings files hand booleans back
    // as strings, hence the string case.
    for (const Case& c : {Case{true, 0}, Case{"true", 0}, Case{false, 2}, Case{QVariant(), 2}}) {
        SCOPED_TRACE(c.value.toString().toStdString());
        QSettings settings;
        // Clears stored dismissals, which could hide prompts that this pass expects.
        settings.remove("dismissedDialogs");
        if (c.value.isValid())
            settings.setValue("SkipRegularizationWarning", c.value);
        else
            settings.remove("SkipRegularizationWarning");
        RecordingCallbacks& callbacks = makeSystem();
        EXPECT_EQ(regularizationPrompts(system, callbacks).size(), c.prompts);
    }
}

} // namespace
