// The storage on a real file system that is full (a small tmpfs of a fresh process's own): an
// archive that cannot be made is not left behind and says why, with the file and the system's
// reason; a store that fails says so with the same; a first frame that does not fit leaves
// nothing recovery refuses, and recovery succeeds once there is room again.

#include <storage/testing/DispatchFixtures.h>
#include <storage/testing/VolArchiveFixtures.h>
#include <storage/testing/XvolFixtures.h>
#include <storage/testing/ZipReaders.h>

#include <storage/CrashRecovery.h>
#include <storage/ImageDispatcher.h>
#include <storage/OpenedFilesCoordinator.h>
#include <storage/accessors/EventNotifier.h>
#include <storage/accessors/ZipAccessor.h>
#include <storage/vol_files/VolArchive.h>
#include <storage/xvol_files/XvolArchive.h>

#include <framestore/processing/VolumeReducer.h>
#include <testsupport/PromiseOutcome.h>
#include <testsupport/Expect.h>
#include <testsupport/FreshProcess.h>
#include <testsupport/Gate.h>
#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <filesystem>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;
namespace bfs = boost::filesystem;
using Seconds = std::chrono::duration<double>;

constexpr std::size_t DISK_BYTES = std::size_t{4} << 20;
const char* const NO_SPACE = "No space left on device";

bool mentions(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

/// What the promise was rejected with once it settles (the event loop running meanwhile); empty
/// when it was fulfilled.
std::optional<std::string> rejectionOf(const QtPromise::QPromise<void>& promise)
{
    const std::optional<std::exception_ptr> outcome = zv::test::promiseOutcome(promise, std::chrono::seconds(60));
    EXPECT_TRUE(outcome) << "the promise did not settle";
    if (!outcome || !*outcome)
        return std::nullopt;
    return zv::test::describeFailure(*outcome);
}

TEST(FullDiskStorage, AnArchiveThatCannotBeMadeIsNotLeftAndTellsTheFileAndTheReason)
{
    const std::optional<fs::path> disk = zv::test::onSmallDisk(DISK_BYTES);
    if (!disk)
        return;
    const fs::path path = *disk / "run.vol";
    zv::test::fillDisk(*disk / "filler");
    zv::storage::EventNotifier notifier;
    zv::storage::open_mode mode = zv::storage::CREATE;
    zv::storage::ZipAccessor accessor(bfs::path(path.string()), mode, &notifier);
    accessor.open(mode);
    zv::test::expectThrowWithMessage<zv::RuntimeError>(
        [&] { accessor.writeFile(QByteArray("the index"), "index.json"); },
        "Couldn't create archive " + path.string() + " for \"index.json\": file write failed (" + NO_SPACE + ")");
    // Nothing any reader or recovery would refuse.
    EXPECT_FALSE(fs::exists(path));
    // With room again the next write makes the archive.
    fs::remove(*disk / "filler");
    accessor.writeFile(QByteArray("the index"), "index.json");
    notifier.rethrowLastException();
    accessor.close();
    EXPECT_TRUE(zv::test::readersAccept(path));
    EXPECT_EQ(zv::test::libzipContents(path), (std::map<std::string, std::string>{{"index.json", "the index"}}));
}

TEST(FullDiskStorage, AnEntryExtractedOntoAFullDiskTellsTheTargetAndTheReasonAndLeavesNoPart)
{
    const std::optional<fs::path> disk = zv::test::onSmallDisk(DISK_BYTES);
    if (!disk)
        return;
    // The archive elsewhere, the target on the full disk.
    const zv::test::TemporaryDir elsewhere;
    const fs::path archive = elsewhere / "run.vol";
    zv::storage::EventNotifier notifier;
    zv::storage::open_mode mode = zv::storage::CREATE;
    zv::storage::ZipAccessor accessor(bfs::path(archive.string()), mode, &notifier);
    accessor.open(mode);
    accessor.writeFile(QByteArray(64 * 1024, 'p'), "0000000000/ri.tiff");
    notifier.rethrowLastException();
    const fs::path target = *disk / "ri.tiff";
    zv::test::fillDisk(*disk / "filler");
    zv::test::expectThrowWithMessage<zv::RuntimeError>(
        [&] { accessor.extractFile("0000000000/ri.tiff", bfs::path(target.string())); },
        "Failed to extract 0000000000/ri.tiff to " + target.string() + ": file write failed (" + NO_SPACE + ")");
    EXPECT_FALSE(fs::exists(target));
}

TEST(FullDiskStorage, AFirstFrameThatDoesNotFitLeavesAVolThatRecoverySaves)
{
    const std::optional<fs::path> disk = zv::test::onSmallDisk(DISK_BYTES);
    if (!disk)
        return;
    const fs::path path = *disk / "acq.vol";
    {
        zv::storage::VolArchive archive(path.string());
        zv::test::createArchive(archive);
        zv::test::fillDisk(*disk / "filler");
        try {
            archive.putFrameData(zv::test::riVolume(Seconds(0.0)), false, SerializeFormat::RAW, "ri");
            ADD_FAILURE() << "the frame was written on a full disk";
        } catch (const zv::RuntimeError& error) {
            EXPECT_TRUE(mentions(error.what(), path.string())) << error.what();
            EXPECT_TRUE(mentions(error.what(), NO_SPACE)) << error.what();
        }
        // The writer goes as a failed run leaves it: closed, its working folder kept for recovery.
        archive.close(false);
    }
    // No empty file that no reader opens and recovery refuses: an archive there is a valid one.
    if (fs::exists(path)) {
        EXPECT_TRUE(zv::test::readersAccept(path));
    }
    fs::remove(*disk / "filler");
    ASSERT_TRUE(zv::storage::canRecoverAfterCrash(bfs::path(path.string())));
    EXPECT_NO_THROW(zv::storage::recoverVolFile(bfs::path(path.string())));
    ASSERT_TRUE(fs::exists(path));
    EXPECT_TRUE(zv::test::readersAccept(path));
    zv::storage::VolArchive reopened(path.string());
    EXPECT_NO_THROW(reopened.open(zv::storage::READ_ONLY));
    EXPECT_EQ(reopened.frameCount(), 0u);
}

TEST(FullDiskStorage, AProjectionThatDoesNotFitThrowsTheWriteFailure)
{
    const std::optional<fs::path> disk = zv::test::onSmallDisk(DISK_BYTES);
    if (!disk)
        return;
    const fs::path path = *disk / "run.xvol";
    const zv::Location location = zv::test::locationAt(1, 2, 0);
    const zv::storage::VolMetaDataList vols({zv::storage::VolMetaData(location, -1, "run_vol_files/b3.vol", 0)}, "");
    zv::storage::XvolArchive archive(path.string(), zv::test::assayIndex(zv::test::threeLocations(1), vols));
    zv::test::fillDisk(*disk / "filler");
    const zv::FrameIdentifier frame(zv::CycleId(0), location, -1);
    try {
        const bool stored =
            archive.storeMaxProjAndPreview(frame, zv::test::projection(location, -1, 0, Seconds(1.0)), false);
        ADD_FAILURE() << "no failure on a full disk; stored: " << stored;
    } catch (const zv::RuntimeError& error) {
        EXPECT_TRUE(mentions(error.what(), path.string())) << error.what();
        EXPECT_TRUE(mentions(error.what(), NO_SPACE)) << error.what();
    }
    // Not recorded: with room again the same frame goes in.
    fs::remove(*disk / "filler");
    EXPECT_TRUE(archive.storeMaxProjAndPreview(frame, zv::test::projection(location, -1, 0, Seconds(1.0)), false));
}

/// The maximum projection behind a gate a case may close: an item's projection then waits there.
class GatedReducer : public zv::framedata::IVolumeReducer
{
public:
    zv::framedata::RIPlane process(const zv::framedata::RIVol& volume, const zv::MipSettings& settings) const override
    {
        m_gate.pass();
        return m_reducer->process(volume, settings);
    }

    void setOpen(bool open)
    {
        if (open)
            m_gate.open();
        else
            m_gate.close();
    }

private:
    const std::unique_ptr<zv::framedata::IVolumeReducer> m_reducer =
        zv::framedata::createVolumeReducer(zv::framedata::VolumeReducerType::MaxProj);
    mutable zv::test::Gate m_gate;
};

class FullDiskDispatcher : public ::testing::Test
{
protected:
    ~FullDiskDispatcher() override { reducer.setOpen(true); }

    GatedReducer reducer;
    zv::storage::OpenedFilesCoordinator coordinator;
    zv::storage::ImageDispatcher dispatcher{coordinator, reducer};

    bool start(const fs::path& path)
    {
        zv::AcquisitionSettings settings = zv::test::threeLocations(1);
        settings.savePath().setValue(path.string());
        return dispatcher.start(zv::MicroscopeDescription("ZV09", "S-17", "2.1", 4),
                                zv::SetupMetadata(settings, "Set-up"), zv::test::smallVolumes(),
                                zv::HardwareAutofocusSettings());
    }
};

TEST_F(FullDiskDispatcher, AnXvolThatCannotBeCreatedThrowsItsReasonAndIsNotLeft)
{
    const std::optional<fs::path> disk = zv::test::onSmallDisk(DISK_BYTES);
    if (!disk)
        return;
    const fs::path path = *disk / "run.xvol";
    zv::test::fillDisk(*disk / "filler");
    try {
        start(path);
        ADD_FAILURE() << "the archive was made on a full disk";
    } catch (const std::exception& error) {
        EXPECT_TRUE(mentions(error.what(), path.string())) << error.what();
        EXPECT_TRUE(mentions(error.what(), NO_SPACE)) << error.what();
    }
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(coordinator.mode(), zv::storage::OpenedFilesCoordinator::Mode::NO_FILE);
    // With room again the next start makes it.
    fs::remove(*disk / "filler");
    EXPECT_TRUE(start(path));
    dispatcher.finish(false);
    EXPECT_TRUE(zv::test::readersAccept(path));
}

TEST_F(FullDiskDispatcher, AVolumeWhoseProjectionDoesNotFitIsRejectedWithTheWriteFailureOnceTheProjectionHasEnded)
{
    const std::optional<fs::path> disk = zv::test::onSmallDisk(DISK_BYTES);
    if (!disk)
        return;
    const fs::path path = *disk / "run.xvol";
    ASSERT_TRUE(start(path));
    const zv::Location location = zv::test::locationAt(1, 2, 0);
    zv::test::fillDisk(*disk / "filler");
    const zv::test::LogCapture log;
    reducer.setOpen(false);
    const auto item = dispatcher.dispatch(zv::test::volumeAt(location, -1, 0));
    // The volume's file cannot be made; what that failure set going is served, the projection
    // still at its gate: the item is told only once the projection has ended too.
    ASSERT_TRUE(log.contains(NO_SPACE));
    for (int turn = 0; turn < 20; ++turn)
        QCoreApplication::processEvents();
    EXPECT_TRUE(item.isPending()) << "told while the item's projection is still running";
    reducer.setOpen(true);
    const std::optional<std::string> rejection = rejectionOf(item);
    ASSERT_TRUE(rejection.has_value());
    // The failure's own text, not the archive's refusal.
    EXPECT_FALSE(mentions(*rejection, "refused")) << *rejection;
    EXPECT_TRUE(mentions(*rejection, NO_SPACE)) << *rejection;
    EXPECT_TRUE(mentions(*rejection, disk->string())) << *rejection;
    fs::remove(*disk / "filler");
    dispatcher.finish(true);
}

} // namespace
