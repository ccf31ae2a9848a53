#include <storage/testing/XvolFixtures.h>
#include <storage/testing/ZipReaders.h>

#include <storage/CrashRecovery.h>
#include <storage/OpenedFilesCoordinator.h>
#include <storage/vol_files/VolArchive.h>
#include <storage/xvol_files/AsyncXvolArchive.h>

#include <testsupport/ChildProcess.h>
#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using zv::test::locationAt;

/// Runs the helper, which writes an acquisition of kind at path and aborts; its output.
/// Started through posix_spawn, not QProcess: Qt 6.4 starts a QProcess with a vfork-like clone
/// whose child runs the thread checker's fork bookkeeping on the starting thread's own state,
/// after which the checker no longer sees that thread's locks, and the recovery that follows on
/// this thread would be reported as racing with the archive's worker throughout.
std::string crashWhileWriting(const std::string& kind, const fs::path& path)
{
    const zv::test::ChildOutcome helper =
        zv::test::runProgram({ZV_STORAGE_CRASH_HELPER, kind, path.string()}, {}, std::chrono::minutes(2));
    EXPECT_FALSE(helper.timedOut) << helper.output;
    EXPECT_FALSE(helper.exited) << helper.output;
    EXPECT_NE(helper.output.find("written"), std::string::npos) << helper.output;
    return helper.output;
}

TEST(CrashRecoveryTest, OnlyArchivesWithAWorkingDirectoryCanBeRecovered)
{
    zv::test::TemporaryDir dir;
    struct Case
    {
        std::string name;
        bool workdir;
        bool recoverable;
    };
    const std::vector<Case> cases{
        {"a.vol", true, true},  {"b.vol", false, false}, {"a.xvol", true, true},
        {"a.VOL", true, false}, {"a.tiff", true, false}, {"c.xvol", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(dir / c.name) << "x";
        if (c.workdir)
            fs::create_directories(dir / (c.name + ".workdir"));
        EXPECT_EQ(zv::storage::canRecoverAfterCrash((dir / c.name).string()), c.recoverable);
    }
    // Any kind of entry counts as the working directory.
    std::ofstream(dir / "f.vol.workdir") << "x";
    EXPECT_TRUE(zv::storage::canRecoverAfterCrash((dir / "f.vol").string()));
}

TEST(CrashRecoveryTest, AMissingXvolIsLeftSilentlyAndADamagedOneIsReported)
{
    zv::test::TemporaryDir dir;
    {
        zv::test::LogCapture log;
        EXPECT_FALSE(zv::storage::recoverXVolFile((dir / "missing.xvol").string()));
        EXPECT_TRUE(log.contains("No file named", spdlog::level::err));
        EXPECT_FALSE(log.contains("Could not recover"));
    }
    EXPECT_FALSE(fs::exists(dir / "missing.xvol"));
    std::ofstream(dir / "bad.xvol") << "not an archive";
    zv::test::LogCapture log;
    EXPECT_FALSE(zv::storage::recoverXVolFile((dir / "bad.xvol").string()));
    EXPECT_TRUE(log.contains("Could not recover " + (dir / "bad.xvol").string(), spdlog::level::err));
}

TEST(CrashRecoveryTest, AnAbortedXvolAcquisitionIsRecoveredWithEverythingWritten)
{
    zv::test::TemporaryDir dir;
    const fs::path path = dir / "crashed.xvol";
    crashWhileWriting("xvol", path);
    ASSERT_TRUE(zv::storage::canRecoverAfterCrash(path.string()));
    ASSERT_TRUE(zv::storage::recoverXVolFile(path.string()));
    EXPECT_FALSE(fs::exists(dir / "crashed.xvol.workdir"));
    EXPECT_FALSE(zv::storage::canRecoverAfterCrash(path.string()));

    zv::storage::AsyncXvolArchive archive(path.string(), zv::storage::READ_ONLY);
    const zv::Location b30 = locationAt(1, 2, 0);
    const zv::Location c50 = locationAt(2, 4, 0);
    EXPECT_EQ(archive.index().volMetaData().size(), 6u);
    EXPECT_EQ(archive.allAvailableArrays().size(), 4u);
    for (int cycle = 0; cycle < 2; ++cycle) {
        SCOPED_TRACE(cycle);
        EXPECT_EQ(archive.maxProj(zv::FrameIdentifier(zv::CycleId(cycle), b30, -1)).result().dims()[0], 12);
        EXPECT_EQ(archive.maxProj(zv::FrameIdentifier(zv::CycleId(cycle), c50, 3)).result().dims()[0], 12);
        EXPECT_FALSE(archive.riPreview(zv::FrameIdentifier(zv::CycleId(cycle), c50, 3)).result().first.isNull());
        EXPECT_FALSE(archive.fluoPreview(zv::FrameIdentifier(zv::CycleId(cycle), b30, -1), zv::FluoChannel::GFP)
                         .result()
                         .first.isNull());
    }
    // Four volume previews and two fluorescence previews (white-light ones are listed apart).
    EXPECT_EQ(archive.allAvailableContents().size(), 6u);
    // The frames of the location files come back from their journals.
    for (const auto& [name, count] :
         std::vector<std::pair<std::string, std::size_t>>{{"wellB3_loc01.vol", 2}, {"wellC5_loc01_gridscan4.vol", 2}}) {
        SCOPED_TRACE(name);
        zv::storage::VolArchive vol((dir / "crashed_vol_files" / name).string());
        vol.open(zv::storage::READ_ONLY, nullptr);
        EXPECT_EQ(vol.framesContent().size(), count);
        vol.close(false);
    }
}

// A .vol of no bytes beside its working folder (its writer killed before the archive's first
// write reached the disk, or a copy cut short): the working folder holds everything, and the
// recovery writes the archive from it.
TEST(CrashRecoveryTest, AnEmptyVolBesideItsWorkingFolderIsRecoveredFromTheFolder)
{
    zv::test::TemporaryDir dir;
    const fs::path path = dir / "crashed.vol";
    crashWhileWriting("vol", path);
    std::ofstream(path, std::ios::binary | std::ios::trunc).close();
    ASSERT_EQ(fs::file_size(path), 0u);
    ASSERT_TRUE(zv::storage::canRecoverAfterCrash(path.string()));
    ASSERT_NO_THROW(zv::storage::recoverVolFile(path.string()));
    EXPECT_FALSE(fs::exists(dir / "crashed.vol.workdir"));
    EXPECT_TRUE(zv::test::readersAccept(path));
    zv::storage::VolArchive vol(path.string());
    vol.open(zv::storage::READ_ONLY, nullptr);
    EXPECT_EQ(vol.framesContent().size(), 2u);
    vol.close(false);
}

TEST(CrashRecoveryTest, AnAbortedVolAcquisitionIsRecoveredWithItsFrames)
{
    zv::test::TemporaryDir dir;
    const fs::path path = dir / "crashed.vol";
    crashWhileWriting("vol", path);
    ASSERT_TRUE(zv::storage::canRecoverAfterCrash(path.string()));
    zv::storage::recoverVolFile(path.string());
    EXPECT_FALSE(fs::exists(dir / "crashed.vol.workdir"));
    zv::storage::VolArchive vol(path.string());
    vol.open(zv::storage::READ_ONLY, nullptr);
    EXPECT_EQ(vol.framesContent().size(), 2u);
    vol.close(false);

    // The same through a coordinator, as after the user's yes: load, then save.
    const fs::path again = dir / "again.vol";
    crashWhileWriting("vol", again);
    zv::storage::OpenedFilesCoordinator coordinator;
    ASSERT_TRUE(coordinator.load(again.string()));
    coordinator.save().waitForFinished();
    coordinator.close(false);
    EXPECT_FALSE(fs::exists(dir / "again.vol.workdir"));
}

} // namespace
