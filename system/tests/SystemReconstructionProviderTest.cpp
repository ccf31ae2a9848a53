// The provider on a real opened-files coordinator, over .vol and .xvol acquisitions of optical-bench
// holograms written by the storage image dispatcher (the offline reconstruction fixtures), each
// reconstructed by the host generator on the runner's thread.

#include <api/testing/OfflineReconstructionFixtures.h>
#include <api/testing/OfflineTestSupport.h>

#include <system/SystemReconstructionProvider.h>

#include <algochain/testing/GpuFixture.h>
#include <api/OfflineProcessorThreadRunner.h>
#include <definitions/sarnik/appsettings.h>
#include <foundation/ReleasedVersions.h>
#include <foundation/VersionNumber.h>
#include <storage/OpenedFilesCoordinator.h>
#include <storage/testing/VolArchiveFixtures.h>
#include <storage/testing/XvolFixtures.h>
#include <storage/testing/ZipReaders.h>
#include <storage/vol_files/VolArchive.h>
#include <storage/vol_files/VolFileManager.h>
#include <storage/vol_files/index/AcquisitionIndex.h>
#include <storage/xvol_files/AsyncXvolArchive.h>
#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>

#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Mode = zv::storage::OpenedFilesCoordinator::Mode;
using zv::SystemReconstructionProvider;
using zv::VersionNumber;
using zv::acquisition::ReconstructionIncompatibleVersion;
using zv::test::offline::Seconds;
using zv::test::offline::timeOf;

// Checks when a reconstruction may start, which frames it covers and what happens when its file
// closes under it. A helper writes an acquisition and loads it into the coordinator, the provider
// answers from the coordinator's state, and start() either throws or returns a future that the
// tests follow by running this thread's Qt events. Runners live as children of the coordinator, so
// a search among its children shows whether one was created or is left over. A loaded file has to
// be closed before the same path is written again.
const std::string NOT_OPEN = "Was requested whether reconstruction was needed while storage not in XVOL_OPEN or "
                             "VOL_OPEN mode. This probably indicates a deeper underlying issue.";
// Compared whole with the exception's what() and also looked for in the error log, so both have to
// carry this same wording.
const std::string NOT_NEEDED = "IReconstructionProvider::start() requested while reconstruction not needed.";

// The version goes in exactly as given. Callers pass the str(false) form, because the result is
// compared whole with what().
std::string refusal(const std::string& version)
{
    return "Cannot perform reconstruction, data was acquired with an incompatible version: " + version
           + ". Please finish reconstruction with that version before opening it again.";
}

class SystemReconstructionProviderTest : public zv::test::GpuFixture
{
protected:
    void SetUp() override
    {
        GpuFixture::SetUp();
        // A fatal failure here makes GoogleTest skip the test body, but TearDown() still runs.
        ASSERT_GE(useDevices({device("gpu", 16, 8 * GiB)}), 0);
    }

    void TearDown() override
    {
        // Tests that close the file themselves arrive here with NO_FILE, and then there is nothing
        // left to close.
        if (coordinator.mode() != Mode::NO_FILE)
            coordinator.close(false);
        // Events posted by the close are delivered while the coordinator and provider still exist,
        // as members are destroyed only after TearDown().
        QCoreApplication::processEvents();
        GpuFixture::TearDown();
    }

    /// A .vol of frames frames of holograms only, open in the coordinator, recorded as written
    /// by version (the running one when empty).
    void openVol(int frames, const std::string& version = {})
    {
        // The path is the same on each call, so a test that loops over openVol() must close the
        // previous file first. A failed ASSERT in this helper leaves only the helper; the calling
        // test goes on.
        const fs::path path = dir / "acquisition.vol";
        zv::test::offline::writeVolAcquisition(path, zv::test::offline::ZVK1, frames);
        ASSERT_TRUE(coordinator.load(path.string()));
        ASSERT_EQ(coordinator.mode(), Mode::VOL);
        QCoreApplication::processEvents();
        if (!version.empty()) {
            // The version is changed on a local index object and reaches the open file only
            // through updateIndex(). The string isn't checked here, which lets a test store one
            // that can't be parsed.
            zv::storage::AcquisitionIndex index = coordinator.mainVolFile().index();
            index.sarnikVersion().setValue(version);
            coordinator.mainVolFile().updateIndex(index);
        }
    }

    /// An .xvol of one location with two cycles of holograms only, open for reading.
    void openXvol()
    {
        const fs::path path = dir / "run.xvol";
        zv::test::offline::writeXvolAcquisition(path, {b30}, {zv::test::offline::areaOver(1, 0, 1, 7, 1)},
                                                {{b30, 0, false, true}, {b30, 1, false, true}});
        ASSERT_TRUE(coordinator.load(path.string()));
        ASSERT_EQ(coordinator.mode(), Mode::XVOL_READING);
        QCoreApplication::processEvents();
    }

    // Needs an open .vol. The archive is asked anew on each call, so calls before and after a run
    // show what the run changed.
    std::vector<Seconds> pending() { return coordinator.mainVolFile().archive()->pendingFrames(-1, -1); }
    bool hasVolume(Seconds time)
    {
        return coordinator.mainVolFile().archive()->hasFrameData<zv::framedata::RIVol>(time);
    }
    bool hasHolograms(Seconds time)
    {
        return coordinator.mainVolFile().archive()->hasFrameData<zv::framedata::HoloStack>(time);
    }

    /// Starts and follows the job to its end (its runner deleted by then).
    bool reconstruct(const std::vector<Seconds>& frames)
    {
        const QFuture<bool> future = provider.start(frames);
        EXPECT_TRUE(zv::test::offline::waitUntilFinished(future));
        // result() is read only if exactly one result was reported, since a finished future
        // without one has nothing to return. A run cancelled early thus gives a failed expectation
        // and false. Exceptions from start() pass straight through to the caller.
        EXPECT_EQ(future.resultCount(), 1);
        return future.resultCount() == 1 && future.result();
    }

    // Members are destroyed in reverse order: the provider goes before the coordinator it was
    // built on, and the coordinator before the directory holding its files.
    zv::test::TemporaryDir dir;
    zv::storage::OpenedFilesCoordinator coordinator;
    SystemReconstructionProvider provider{coordinator};
    const zv::Location b30 = zv::test::offline::locationAt(1, 2, 0);
};

TEST_F(SystemReconstructionProviderTest, WithNothingOpenNothingIsNeededAndNothingStarts)
{
    zv::test::LogCapture log;
    EXPECT_FALSE(provider.reconstructionNeeded());
    EXPECT_TRUE(log.contains(NOT_OPEN, spdlog::level::err));
    try {
        provider.start({});
        // Reached only if start() returned without throwing.
        ADD_FAILURE() << "started";
    } catch (const zv::LogicError& error) {
        EXPECT_EQ(std::string(error.what()), NOT_NEEDED);
    }
    EXPECT_TRUE(log.contains(NOT_NEEDED, spdlog::level::err));
    EXPECT_TRUE(coordinator.findChildren<zv::api::OfflineProcessorThreadRunner*>().isEmpty());
}

TEST_F(SystemReconstructionProviderTest, WhileAnExperimentIsWrittenNothingIsNeeded)
{
    zv::AcquisitionSettings settings = zv::test::threeLocations();
    settings.savePath().setValue((dir / "writing.xvol").string());
    ASSERT_TRUE(coordinator.create(zv::test::offline::microscope(zv::test::offline::ZVK1),
                                   zv::SetupMetadata(settings, "Set-up"), zv::test::offline::benchSettings(),
                                   zv::HardwareAutofocusSettings()));
    // With no file open the same error would be logged, so the mode is confirmed first; otherwise
    // a failed create() could pass for the writing case.
    ASSERT_EQ(coordinator.mode(), Mode::XVOL_WRITING);
    zv::test::LogCapture log;
    EXPECT_FALSE(provider.reconstructionNeeded());
    EXPECT_TRUE(log.contains(NOT_OPEN, spdlog::level::err));
    EXPECT_THROW(provider.start({}), zv::LogicError);
}

TEST_F(SystemReconstructionProviderTest, AVolWithoutPendingFramesNeedsNothing)
{
    // The mode is valid here and only the frames are missing, so start() refuses for lack of work,
    // not for lack of a file.
    openVol(0);
    EXPECT_TRUE(pending().empty());
    EXPECT_FALSE(provider.reconstructionNeeded());
    EXPECT_THROW(provider.start({}), zv::LogicError);
}

TEST_F(SystemReconstructionProviderTest, TheVersionThatWroteTheDataDecides)
{
    const VersionNumber current = VersionNumber::currentVersion;
    // Differs from the running version in the build number alone: if that were 1100, this would be
    // 1101, the smallest step beyond what is accepted.
    const VersionNumber above(current.value(VersionNumber::Major), current.value(VersionNumber::Minor),
                              current.value(VersionNumber::Patch), current.value(VersionNumber::Build) + 1);
    struct Case
    {
        std::string version;
        bool accepted;
    };
    // The minimum and the running version are both accepted, so the range includes its two ends.
    // One build above the running version is already refused.
    const std::vector<Case> cases{
        {"1.8.0.1058", false},     {zv::MinimumReconstructionVersion.str(false), true}, {current.str(false), true},
        {above.str(false), false}, {zv::released::V1_7_4_867.str(false), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        openVol(1, c.version);
        // Holds for refused versions too: the query looks at pending work, and the version counts
        // only in start().
        EXPECT_TRUE(provider.reconstructionNeeded());
        zv::test::LogCapture log;
        if (c.accepted) {
            EXPECT_TRUE(reconstruct({}));
        } else {
            // The expected text is built from the parsed and reprinted version, not from the raw
            // string of the case.
            const std::string expected = refusal(VersionNumber::fromFullString(c.version).str(false));
            try {
                provider.start({});
                ADD_FAILURE() << "accepted";
            } catch (const ReconstructionIncompatibleVersion& error) {
                EXPECT_EQ(std::string(error.what()), expected);
            }
            EXPECT_TRUE(log.contains(expected, spdlog::level::err));
            EXPECT_TRUE(coordinator.findChildren<zv::api::OfflineProcessorThreadRunner*>().isEmpty());
        }
        coordinator.close(false);
        QCoreApplication::processEvents();
    }
}

TEST_F(SystemReconstructionProviderTest, AnUnreadableVersionLeavesStartWithTheParsersError)
{
    openVol(1, "nightly");
    try {
        provider.start({});
        ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "Invalid version number nightly");
    }
    EXPECT_TRUE(coordinator.findChildren<zv::api::OfflineProcessorThreadRunner*>().isEmpty());
}

TEST_F(SystemReconstructionProviderTest, AnEmptyListReconstructsEveryPendingFrameAndRemovesTheHolograms)
{
    // Set before start(), so that the setting is in place when the run begins.
    const zv::test::HologramSaving holograms(false);
    openVol(2);
    ASSERT_EQ(pending().size(), 2u);
    ASSERT_TRUE(provider.reconstructionNeeded());
    EXPECT_TRUE(reconstruct({}));
    // The runner was a child of the coordinator and has deleted itself; the future stays valid.
    EXPECT_TRUE(coordinator.findChildren<zv::api::OfflineProcessorThreadRunner*>().isEmpty());
    for (const Seconds time : {timeOf(0, 0), timeOf(1, 0)}) {
        SCOPED_TRACE(time.count());
        EXPECT_TRUE(hasVolume(time));
        EXPECT_FALSE(hasHolograms(time));
    }
    // Both frames now have volumes and nothing is pending, so a second start() is refused like one
    // on an empty file.
    EXPECT_FALSE(provider.reconstructionNeeded());
    EXPECT_THROW(provider.start({}), zv::LogicError);
}

TEST_F(SystemReconstructionProviderTest, AListReconstructsOnlyItsFramesAndKeepsHologramsWhenAsked)
{
    const zv::test::HologramSaving holograms(true);
    openVol(2);
    EXPECT_TRUE(reconstruct({timeOf(1, 0)}));
    EXPECT_FALSE(hasVolume(timeOf(0, 0)));
    EXPECT_TRUE(hasVolume(timeOf(1, 0)));
    // Frame 0 keeps its holograms because the run never covered it, frame 1 because saving is
    // switched on.
    EXPECT_TRUE(hasHolograms(timeOf(0, 0)));
    EXPECT_TRUE(hasHolograms(timeOf(1, 0)));
    EXPECT_EQ(pending(), std::vector<Seconds>{timeOf(0, 0)});
    EXPECT_TRUE(provider.reconstructionNeeded());
}

TEST_F(SystemReconstructionProviderTest, AnXvolIgnoresTheListAndReconstructsWhatItNeeds)
{
    openXvol();
    ASSERT_TRUE(provider.reconstructionNeeded());
    // The list names one frame of two: the experiment's job reconstructs both all the same.
    EXPECT_TRUE(reconstruct({timeOf(1, 0)}));
    // Had the list been honoured, the frame at timeOf(0, 0) would still be waiting and this would
    // be true.
    EXPECT_FALSE(provider.reconstructionNeeded());
    EXPECT_TRUE(coordinator.findChildren<zv::api::OfflineProcessorThreadRunner*>().isEmpty());
}

/// Runs this thread's events until the job has begun its second frame (at most two minutes).
bool untilSecondFrame(const QFuture<bool>& future)
{
    QDeadlineTimer deadline(std::chrono::minutes(2));
    // Progress stays 0 until the first frame is done. The loop also ends if the job finishes or
    // time runs out, and the return value then is false, so callers must check it.
    while (future.progressValue() == 0 && !future.isFinished() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return future.progressValue() > 0 && !future.isFinished();
}

/// Runs this thread's events until no runner is left under the coordinator (at most a minute).
bool runnersGone(const zv::storage::OpenedFilesCoordinator& files)
{
    QDeadlineTimer deadline(std::chrono::minutes(1));
    while (!files.findChildren<zv::api::OfflineProcessorThreadRunner*>().isEmpty() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // processEvents() alone doesn't deliver deferred deletions when no event loop is running,
        // so a runner that called deleteLater() would stay among the children until the deadline.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return files.findChildren<zv::api::OfflineProcessorThreadRunner*>().isEmpty();
}

struct CloseCase
{
    const char* name;
    // Called with the fixture's coordinator while a run is in progress.
    std::function<void(zv::storage::OpenedFilesCoordinator&)> close;
};

TEST_F(SystemReconstructionProviderTest, ClosingTheVolDuringItsReconstructionStopsTheRunFirst)
{
    const zv::test::HologramSaving holograms(true);
    const std::vector<CloseCase> roads{
        {"regular close", [](auto& files) { files.close(false); }},
        {"emergency close", [](auto& files) { files.close(true); }},
        {"the vol file's own close, changes dropped",
         [](auto& files) { files.mainVolFile().closeArchive(true, false); }},
    };
    // Must name the file that openVol() writes, as it is read again after each close.
    const fs::path path = dir / "acquisition.vol";
    for (const CloseCase& road : roads) {
        SCOPED_TRACE(road.name);
        // With three frames, work remains after the first one is done, which leaves room to close
        // in the middle of the run.
        openVol(3);
        const QFuture<bool> future = provider.start({});
        ASSERT_TRUE(untilSecondFrame(future));
        // No events are run between this call and the checks below, so the close itself has to
        // wait for the run to end.
        road.close(coordinator);
        // Ended before the file went: nothing is written into a released archive.
        EXPECT_TRUE(future.isFinished());
        // Tells a stopped run from one that simply completed before the close.
        EXPECT_TRUE(future.isCanceled());
        EXPECT_EQ(coordinator.mode(), Mode::NO_FILE);
        EXPECT_TRUE(runnersGone(coordinator));
        EXPECT_TRUE(zv::test::readersAccept(path));
        // Opened apart from the coordinator, read-only: all three frames must still be there,
        // however many had been reconstructed.
        zv::storage::VolArchive stored(path.string());
        stored.open(zv::storage::READ_ONLY);
        EXPECT_EQ(stored.frameCount(), 3u);
        stored.close(false);
    }
}

TEST_F(SystemReconstructionProviderTest, ClosingTheXvolDuringItsReconstructionStopsTheRunFirst)
{
    openXvol();
    const QFuture<bool> future = provider.start({});
    QDeadlineTimer deadline(std::chrono::minutes(2));
    // Waits only for the start, not for progress. The run may even be complete by the time of the
    // close, so the checks ask for a finished future and not for a cancelled one.
    while (!future.isStarted() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(future.isStarted());
    coordinator.close(false);
    EXPECT_TRUE(future.isFinished());
    EXPECT_TRUE(runnersGone(coordinator));
    // The experiment opens again, whatever the run had reached.
    ASSERT_TRUE(coordinator.load((dir / "run.xvol").string()));
    EXPECT_EQ(coordinator.mode(), Mode::XVOL_READING);
}

TEST_F(SystemReconstructionProviderTest, DestroyingTheCoordinatorDuringAReconstructionStopsTheRunFirst)
{
    const fs::path path = dir / "own.vol";
    zv::test::offline::writeVolAcquisition(path, zv::test::offline::ZVK1, 3);
    // Held by pointer so that the test can destroy it in mid-run; the fixture's own coordinator
    // outlives the test body.
    auto files = std::make_unique<zv::storage::OpenedFilesCoordinator>();
    ASSERT_TRUE(files->load(path.string()));
    QCoreApplication::processEvents();
    SystemReconstructionProvider ownProvider(*files);
    const QFuture<bool> future = ownProvider.start({});
    ASSERT_TRUE(untilSecondFrame(future));
    // The future stays usable after this, but ownProvider was built on the destroyed coordinator
    // and must not be called again.
    files.reset();
    EXPECT_TRUE(future.isFinished());
    EXPECT_TRUE(zv::test::readersAccept(path));
}

} // namespace
