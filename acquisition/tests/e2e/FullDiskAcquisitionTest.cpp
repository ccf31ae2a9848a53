// Acquisitions of an .xvol on a disk that fills up, in a real process (the crash helper's fulldisk
// kind, on a small file system mounted for it in a mount namespace of its own; the tests run as
// root): the disk fills as each item of the run is handed to
// storage in turn, then as the file is finished. The process lives through every run and ends
// normally; every run ends, each item's promise settles, a run that met the full disk ends aborted
// with the failure's text (also when only the rejected writes tell); a file that could not be made
// is not left; each archive opens after recovery with every frame whose write was fulfilled.

#include "WrittenFrames.h"

#include <storage/CrashRecovery.h>
#include <storage/StorageMetaTypes.h>
#include <storage/testing/ZipReaders.h>

#include <foundation/ProcessUtils.h>
#include <testsupport/TemporaryDir.h>

#include <QProcess>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace zv::acquisition::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct HelperRun
{
    std::string name;
    bool filled = false;
    bool held = false;
    std::string ended;
    bool settled = false;
    std::set<std::string> written;
    /// The move to the first location was neither refused nor asked again.
    bool firstLocationAsIs = true;
};

/// The runs of the helper's side file, in order.
std::vector<HelperRun> runsOf(const fs::path& side)
{
    std::vector<HelperRun> runs;
    std::ifstream in(side);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("run ", 0) == 0) {
            runs.push_back(HelperRun{line.substr(4), false, false, {}, false, {}, true});
            continue;
        }
        if (runs.empty())
            continue;
        HelperRun& run = runs.back();
        if (line == "filled")
            run.filled = true;
        else if (line == "held")
            run.held = true;
        else if (line.rfind("ended ", 0) == 0)
            run.ended = line.substr(6);
        else if (line == "first location refused" || line == "first location asked again")
            run.firstLocationAsIs = false;
        else if (line.rfind("settled ", 0) == 0)
            run.settled = true;
        else if (line.rfind("volume ", 0) == 0 || line.rfind("fluo ", 0) == 0)
            run.written.insert(line);
    }
    return runs;
}

/// Runs the helper's fulldisk kind of the given mode on a small file system of its own, in dir;
/// fails the test unless it ends of itself.
void runHelperOnThisThread(const fs::path& dir, const QString& mode)
{
    const fs::path disk = dir / "disk";
    const fs::path side = dir / "fulldisk.side";
    QProcess helper;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString((dir / "config").string()));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString((dir / "data").string()));
    helper.setProcessEnvironment(environment);
    helper.setProcessChannelMode(QProcess::MergedChannels);
    zv::makeChildDieWithParent(helper);
    // The helper in a mount namespace of its own, on a small file system mounted there: nothing
    // outside the helper sees it, and it goes with the helper.
    fs::create_directories(disk);
    helper.start(QStringLiteral("unshare"),
                 {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                  QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"),
                  QStringLiteral("mount -t tmpfs -o size=64m,mode=0700 tmpfs \"$0\" && exec \"$@\""),
                  QString::fromStdString(disk.string()), QStringLiteral(ZV_ACQUISITION_CRASH_HELPER),
                  QStringLiteral("fulldisk"), QString::fromStdString(disk.string()),
                  QString::fromStdString(side.string()), mode});
    ASSERT_TRUE(helper.waitForStarted(30000));
    const auto started = std::chrono::steady_clock::now();
    // Runs of two cycles each; the calibrated mode calibrates fully once.
    ASSERT_TRUE(helper.waitForFinished(static_cast<int>(std::chrono::milliseconds(1800s).count())));
    std::cerr << "the runs took " << std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count()
              << " s\n";
    const std::string output = helper.readAll().toStdString();
    // The process lives through every full disk and ends of itself.
    ASSERT_EQ(helper.exitStatus(), QProcess::NormalExit) << output;
    ASSERT_EQ(helper.exitCode(), 0) << output;
}

/// The same from a thread of its own: Qt starts a process through vfork, after which the thread
/// sanitizer no longer sees the starting thread's releases reach other threads, and the recovery
/// that follows on the main thread would be reported racing with the archive's own thread.
void runHelper(const zv::test::TemporaryDir& dir, const QString& mode)
{
    // The thread works on copies of its own: nothing of the caller's is touched after the start.
    std::thread starter([root = dir.path(), mode] { runHelperOnThisThread(root, mode); });
    starter.join();
}

TEST(FullDiskAcquisitionTest, ADiskFullAtEachWriteEndsTheRunWithTheErrorAndKeepsEveryFulfilledFrame)
{
    registerStorageMetaTypes();
    zv::test::TemporaryDir dir;
    const fs::path disk = dir / "disk";
    const fs::path side = dir / "fulldisk.side";
    runHelper(dir, QStringLiteral("each"));
    ASSERT_FALSE(HasFatalFailure());

    const std::vector<HelperRun> runs = runsOf(side);
    // Runs 1 to n fill the disk at their k-th item, run n + 1 is written on a free disk; then the
    // run filled as its file is made, the one filled at its first item whose storage tells only
    // through the rejected writes, and the run filled as its file is finished.
    ASSERT_GE(runs.size(), 5u);
    const std::vector<std::string> last{runs[runs.size() - 3].name, runs[runs.size() - 2].name, runs.back().name};
    EXPECT_EQ(last, (std::vector<std::string>{"start", "rejections", "finish"}));
    const fs::path archives = fs::path(side.string() + ".archives");
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const HelperRun& run = runs[i];
        SCOPED_TRACE("run " + run.name);
        const bool reference = i + 4 == runs.size();
        EXPECT_EQ(run.filled, !reference);
        EXPECT_TRUE(run.settled);
        const fs::path archive = archives / ("run" + run.name + ".xvol");
        if (reference) {
            EXPECT_EQ(run.ended, "without disconnection");
            EXPECT_FALSE(run.written.empty());
        } else {
            // The failure's own text ends the run.
            ASSERT_EQ(run.ended.rfind("aborted: ", 0), 0u) << run.ended;
            EXPECT_GT(run.ended.size(), std::string("aborted: ").size()) << run.ended;
        }
        if (run.name == "start" || run.name == "rejections") {
            // The system's reason, not a refusal's.
            EXPECT_NE(run.ended.find("No space left on device"), std::string::npos) << run.ended;
        }
        if (run.name == "start") {
            // The file could not be made: it names the file, and nothing is left that no reader opens.
            EXPECT_NE(run.ended.find((disk / "runstart.xvol").string()), std::string::npos) << run.ended;
            EXPECT_TRUE(run.written.empty());
            EXPECT_FALSE(fs::exists(archive));
            continue;
        }
        if (storage::canRecoverAfterCrash(archive.string())) {
            EXPECT_TRUE(storage::recoverXVolFile(archive.string()));
        }
        ASSERT_TRUE(fs::exists(archive));
        EXPECT_TRUE(zv::test::readersAccept(archive));
        const fs::path folder = archives / ("run" + run.name + "_vol_files");
        if (!fs::exists(folder)) {
            EXPECT_TRUE(run.written.empty());
            continue;
        }
        const std::set<std::string> stored = storedFrames(folder);
        for (const std::string& frame : run.written)
            EXPECT_EQ(stored.count(frame), 1u) << "not kept: " << frame;
    }
}

// The file cannot be made as the full calibration ends: that run ends with the failure's text, and
// the next one, started at once in the same process while the microscope is busy and holds the
// stage (as when it is being put back), takes its first location once the microscope allows it and
// ends with its file.
TEST(FullDiskAcquisitionTest, TheRunAfterAFileThatCouldNotBeMadeAtTheEndOfTheCalibrationEnds)
{
    registerStorageMetaTypes();
    zv::test::TemporaryDir dir;
    const fs::path disk = dir / "disk";
    const fs::path side = dir / "fulldisk.side";
    runHelper(dir, QStringLiteral("calibrated"));
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<HelperRun> runs = runsOf(side);
    ASSERT_EQ(runs.size(), 2u);
    // The next run waited for the microscope to allow the move: it was neither refused nor asked
    // again by the bound of its wait.
    EXPECT_TRUE(runs[1].firstLocationAsIs);
    EXPECT_EQ(runs[0].name, "calibrated");
    EXPECT_TRUE(runs[0].filled);
    EXPECT_TRUE(runs[0].settled);
    EXPECT_EQ(runs[0].ended.rfind("aborted: ", 0), 0u) << runs[0].ended;
    EXPECT_NE(runs[0].ended.find("No space left on device"), std::string::npos) << runs[0].ended;
    EXPECT_NE(runs[0].ended.find((disk / "runcalibrated.xvol").string()), std::string::npos) << runs[0].ended;
    const fs::path archives = fs::path(side.string() + ".archives");
    EXPECT_FALSE(fs::exists(archives / "runcalibrated.xvol"));
    EXPECT_EQ(runs[1].name, "next");
    EXPECT_TRUE(runs[1].held);
    EXPECT_FALSE(runs[1].filled);
    EXPECT_TRUE(runs[1].settled);
    EXPECT_EQ(runs[1].ended, "without disconnection");
    EXPECT_FALSE(runs[1].written.empty());
    const fs::path archive = archives / "runnext.xvol";
    ASSERT_TRUE(fs::exists(archive));
    EXPECT_TRUE(zv::test::readersAccept(archive));
    const std::set<std::string> stored = storedFrames(archives / "runnext_vol_files");
    for (const std::string& frame : runs[1].written)
        EXPECT_EQ(stored.count(frame), 1u) << "not kept: " << frame;
}

} // namespace
} // namespace zv::acquisition::test
