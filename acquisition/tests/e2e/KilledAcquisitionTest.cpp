// Acquisitions of an .xvol killed (SIGKILL) in a real process, the crash helper: mid-cycle, during
// the finishing step, and during the run restarted after a lost control unit. What the process
// leaves is readable (the last-acquisition record, the archive as before the kill or absent, the
// diagnostics file); the recovery restores every volume and image whose write the helper saw
// fulfilled, equal after reopening; a restarted run leaves the first archive finished and the
// record naming the recovery file.

#include "WrittenFrames.h"

#include <acquisition/testing/EmulatedAcquisition.h>

#include <storage/CrashRecovery.h>
#include <storage/StorageMetaTypes.h>
#include <storage/testing/ZipReaders.h>
#include <storage/vol_files/VolArchive.h>
#include <storage/xvol_files/AsyncXvolArchive.h>

#include <definitions/acquisition/Quality.h>
#include <foundation/ProcessUtils.h>
#include <framestore/FrameKinds.h>
#include <testsupport/ChildProcess.h>
#include <testsupport/TemporaryDir.h>

#include <QProcess>
#include <QSettings>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace zv::acquisition::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::vector<std::string> linesOf(const fs::path& file)
{
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

bool holds(const std::vector<std::string>& lines, const std::string& prefix)
{
    for (const std::string& line : lines)
        if (line.rfind(prefix, 0) == 0)
            return true;
    return false;
}

class KilledAcquisitionTest : public ::testing::Test
{
protected:
    KilledAcquisitionTest() { registerStorageMetaTypes(); }

    /// Runs the helper's acquisition of kind (its .xvol one unless told) and kills it once it
    /// reports the point; the lines of its side file. The helper is started from a thread of its
    /// own: Qt starts a process through vfork, after which the thread sanitizer no longer sees the
    /// starting thread's releases reach other threads, and what the case then does on the main
    /// thread would be reported racing with the threads it hands work to.
    std::vector<std::string> killAt(const std::string& point, const std::string& kind = "xvol")
    {
        // The thread works on copies of its own and hands nothing back: nothing of the case's is
        // touched after the start.
        std::thread starter([dir = m_dir.path(), archive = archive, side = side, point, kind] {
            killOnThisThreadAt(dir, archive, side, point, kind);
        });
        starter.join();
        return linesOf(side);
    }

    static void killOnThisThreadAt(const fs::path& dir, const fs::path& archive, const fs::path& side,
                                   const std::string& point, const std::string& kind)
    {
        QProcess helper;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString((dir / "config").string()));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString((dir / "data").string()));
        helper.setProcessEnvironment(environment);
        helper.setProcessChannelMode(QProcess::MergedChannels);
        zv::makeChildDieWithParent(helper);
        helper.start(ZV_ACQUISITION_CRASH_HELPER,
                     {QString::fromStdString(kind), QString::fromStdString(archive.string()),
                      QString::fromStdString(side.string()), QString::fromStdString(point)});
        EXPECT_TRUE(helper.waitForStarted(30000));
        const auto started = std::chrono::steady_clock::now();
        // A full calibration first: about a minute on an idle machine, many on a loaded one.
        const auto deadline = started + 1800s;
        std::vector<std::string> lines;
        while (std::chrono::steady_clock::now() < deadline) {
            lines = linesOf(side);
            if (holds(lines, "point ") || holds(lines, "ended ") || helper.state() == QProcess::NotRunning)
                break;
            helper.waitForFinished(100);
        }
        std::cerr << "helper reached its point after "
                  << std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() << " s\n";
        helper.kill();
        EXPECT_TRUE(helper.waitForFinished(30000));
        const std::string output = helper.readAll().toStdString();
        EXPECT_EQ(helper.exitStatus(), QProcess::CrashExit) << output;
        EXPECT_TRUE(holds(lines, "point " + point)) << output;
    }

    /// The last-acquisition record (an .xvol, not finished, written the path), the archive at
    /// written as it was before the kill or absent (never half-written), and the diagnostics file.
    void expectRecordAndDiagnosticsReadable(const fs::path& written)
    {
        QSettings record(
            QString::fromStdString((m_dir / "config" / "Quorbel" / "acquisition_crash_helper.conf").string()),
            QSettings::IniFormat);
        EXPECT_EQ(record.value("acquisition/lastAcquisitionType").toString().toStdString(), "zvk1");
        EXPECT_FALSE(record.value("acquisition/lastAcquisitionFinished", true).toBool());
        EXPECT_EQ(record.value("acquisition/lastAcquisitionFile").toString().toStdString(), written.string());
        if (fs::exists(written)) {
            EXPECT_TRUE(zv::test::readersAccept(written));
        }
        // Opened for writing, as the next start opens it: a journal left by the kill is rolled back
        // first.
        const zv::test::ChildOutcome check =
            zv::test::runProgram({"sqlite3", "-batch", side.string() + ".diag", "PRAGMA integrity_check;"});
        EXPECT_TRUE(check.exited && check.exitCode == 0) << check.output;
        EXPECT_EQ(check.output, "ok\n");
    }

    void expectLeftReadableAndRecovered(const std::vector<std::string>& lines)
    {
        expectRecordAndDiagnosticsReadable(archive);

        std::set<std::string> written;
        for (const std::string& line : lines)
            if (line.rfind("volume ", 0) == 0 || line.rfind("fluo ", 0) == 0)
                written.insert(line);
        EXPECT_FALSE(written.empty());
        ASSERT_TRUE(storage::canRecoverAfterCrash(archive.string()));
        ASSERT_TRUE(storage::recoverXVolFile(archive.string()));
        EXPECT_TRUE(zv::test::readersAccept(archive));
        const fs::path folder = m_dir / "killed_vol_files";
        const std::set<std::string> stored = storedFrames(folder);
        for (const std::string& frame : written)
            EXPECT_EQ(stored.count(frame), 1u) << "not restored: " << frame;
        // The same after reopening.
        EXPECT_EQ(storedFrames(folder), stored);
    }

    zv::test::TemporaryDir m_dir;
    fs::path archive = m_dir / "killed.xvol";
    fs::path side = m_dir / "killed.side";
};

TEST_F(KilledAcquisitionTest, KilledMidCycleTheArchiveIsRecoveredWithEveryFulfilledWrite)
{
    const std::vector<std::string> lines = killAt("cycle");
    ASSERT_FALSE(HasFatalFailure());
    expectLeftReadableAndRecovered(lines);
}

TEST_F(KilledAcquisitionTest, KilledWhileFinishingTheArchiveIsRecoveredWithEveryFulfilledWrite)
{
    const std::vector<std::string> lines = killAt("finishing");
    ASSERT_FALSE(HasFatalFailure());
    expectLeftReadableAndRecovered(lines);
}

TEST_F(KilledAcquisitionTest, KilledDuringARestartedRunTheFirstArchiveIsFinishedAndTheRecordNamesTheRecoveryFile)
{
    const std::vector<std::string> lines = killAt("restarted", "restart");
    ASSERT_FALSE(HasFatalFailure());
    std::string recovery;
    for (const std::string& line : lines)
        if (line.rfind("recovery ", 0) == 0)
            recovery = line.substr(9);
    ASSERT_FALSE(recovery.empty());
    EXPECT_EQ(fs::path(recovery).parent_path(), archive.parent_path());
    EXPECT_TRUE(std::regex_match(fs::path(recovery).filename().string(),
                                 std::regex(R"(killed_Recovery_\d{4}-\d{2}-\d{2}T\d{2}-\d{2}-\d{2}\.xvol)")))
        << recovery;
    // The interrupted archive was finished before the restart.
    EXPECT_TRUE(zv::test::readersAccept(archive));
    {
        storage::AsyncXvolArchive first(archive.string(), storage::READ_ONLY);
        EXPECT_TRUE(first.xvolIsComplete());
    }
    // The record names the recovery file, not finished.
    expectRecordAndDiagnosticsReadable(recovery);
}

} // namespace
} // namespace zv::acquisition::test
