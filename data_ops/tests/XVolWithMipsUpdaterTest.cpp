/*
 * Runs the update that stores maximum projections in an .xvol on real experiments on disk, then
 * checks the files left in the folder, the experiment the coordinator holds open and the reported
 * message. Two fixture experiments are written once for the suite, and the tests work on private
 * copies of them. An update is started through a helper that gathers its finishing signal. Log
 * lines serve as triggers: one test cancels the run from a line, and the kill test starts the
 * self-killing test of this same program in a child process, steering it through two environment
 * variables.
 */
#include <testsupport/CallOnLogLine.h>

#include <data_ops/DataOps.h>
#include <data_ops/testing/AcquisitionBuilder.h>
#include <data_ops/testing/SegBuilder.h>

#include <storage/OpenedFilesCoordinator.h>
#include <storage/vol_files/FrameAccessor.h>
#include <storage/vol_files/VolArchive.h>
#include <storage/vol_files/VolFileManager.h>
#include <storage/xvol_files/AsyncXvolArchive.h>
#include <storage/xvol_files/XvolLayout.h>
#include <storage/xvol_files/index/AssayIndex.h>

#include <definitions/FrameIdentifier.h>
#include <framestore/processing/VolumeReducer.h>
#include <data_ops/LogAndThrow.h>
#include <testsupport/FreshProcess.h>
#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <cstring>
#include <fstream>
#include <set>
#include <string>

namespace zv::data_ops {
namespace {

namespace fs = boost::filesystem;
using Mode = storage::OpenedFilesCoordinator::Mode;

// Compared whole where no error code is reported, and as a prefix where a blank line and an error
// code follow it.
const QString UPDATE_FAILED = "The XVol couldn't be updated with MIPs. Please contact Quorbel.";

// Bridges the std::filesystem paths of TemporaryDir to the boost paths used everywhere else here,
// by way of the path's string.
fs::path bp(const std::filesystem::path& path)
{
    return fs::path(path.string());
}

/// The names in folder but the working directory of the open experiment.
std::set<std::string> namesIn(const fs::path& folder)
{
    // Directory iteration has no defined order, so a set keeps comparisons with the expected names
    // stable. Subfolders are not entered: mips_vol_files counts as one name, whatever it holds.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename() != "mips.xvol.workdir")
            names.insert(entry.path().filename().string());
    }
    return names;
}

// Copies recursively. An existing target folder is accepted, but copy_file without an overwrite
// option throws on an existing file, so the target must not yet hold files of the same names.
void copyFolder(const fs::path& from, const fs::path& to)
{
    fs::create_directories(to);
    for (const auto& entry : fs::directory_iterator(from)) {
        if (fs::is_directory(entry.path()))
            copyFolder(entry.path(), to / entry.path().filename());
        else
            fs::copy_file(entry.path(), to / entry.path().filename());
    }
}

// What the finishing signal delivered. The defaults look like a failure without a message, so ends
// is needed to tell a reported failure (1) from a signal that never came (0).
struct Outcome
{
    int ends = 0;
    bool success = false;
    QString message;
};

// GoogleTest builds a new fixture object for each test, so the work folder and the coordinator are
// fresh while s_folder is shared. Tests must change their copy, not the shared experiments.
class XVolWithMipsUpdaterTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_folder = new zv::test::TemporaryDir();
        // Two single locations in one area, two cycles, volumes of 32 slices.
        testing::ExperimentPlan plan;
        // Row and column count from zero: (1, 2) is well B3 and (1, 3) is well B4, the names that
        // appear in the log lines awaited below. With two cycles this makes four volumes, hence
        // four projections.
        plan.locations = {testing::locationAt(1, 2, 0), testing::locationAt(1, 3, 0)};
        plan.areas = {testing::namedArea("area", 1, 0, 1, 7, testing::rasterGrid(1, 1))};
        plan.cycles = 2;
        plan.depth = 32;
        testing::writeExperiment(bp(s_folder->path()) / "fixture" / "mips.xvol", plan);
        // Keeps the same locations, area and cycles but writes no volumes, for the run that has
        // nothing to project.
        testing::ExperimentPlan empty = plan;
        empty.volumes = false;
        testing::writeExperiment(bp(s_folder->path()) / "empty" / "mips.xvol", empty);
    }
    static void TearDownTestSuite()
    {
        delete s_folder;
        s_folder = nullptr;
    }

    /// A copy of the fixture experiment with its location files, opened in the coordinator.
    fs::path openCopy(const std::string& fixture = "fixture")
    {
        // Call this only while folder() holds no copy yet, since copyFolder does not overwrite.
        // The load is checked with EXPECT because ASSERT needs a function that returns void.
        copyFolder(bp(s_folder->path()) / fixture, folder());
        EXPECT_TRUE(m_coordinator.load(experiment()));
        return experiment();
    }

    fs::path folder() const { return bp(m_work.path()) / "work"; }
    fs::path experiment() const { return folder() / "mips.xvol"; }

    // Runs one update to its end. The slot is connected before the start so that no signal is
    // missed, and directly, so that it runs in the emitting thread: this thread blocks in
    // waitForFinished and would not process a queued call. The signal has to come before the
    // future finishes to be seen in the result.
    Outcome run(IXVolWithMipsUpdater& updater)
    {
        Outcome outcome;
        QObject::connect(
            &updater.events(), &DataOpsEvents::xvolUpdateWithMipsFinished, &updater.events(),
            [&outcome](bool success, const QString& message) {
                ++outcome.ends;
                outcome.success = success;
                outcome.message = message;
            },
            Qt::DirectConnection);
        QFuture<void> future = updater.updateXVolWithMips();
        future.waitForFinished();
        return outcome;
    }

    // Declared before the coordinator and therefore destroyed after it, so the folder outlives the
    // object that has files open in it.
    zv::test::TemporaryDir m_work;
    storage::OpenedFilesCoordinator m_coordinator;
    static zv::test::TemporaryDir* s_folder;
};

zv::test::TemporaryDir* XVolWithMipsUpdaterTest::s_folder = nullptr;

TEST_F(XVolWithMipsUpdaterTest, SuccessReplacesTheExperimentWithOneHoldingEveryProjection)
{
    openCopy();
    // The experiment is closed while its entry is damaged on disk and loaded again afterwards, so
    // the update starts from the damaged file.
    m_coordinator.close(false);
    // A stored projection that no longer reads: the update writes it anew.
    testing::damageArrayEntry(experiment(),
                              storage::xvol::maxProjId(FrameIdentifier(CycleId(1), testing::locationAt(1, 3, 0), -1)));
    ASSERT_TRUE(m_coordinator.load(experiment()));
    const auto updater = createXVolWithMipsUpdater(m_coordinator);
    const Outcome outcome = run(*updater);
    EXPECT_EQ(outcome.ends, 1);
    EXPECT_TRUE(outcome.success);
    EXPECT_TRUE(outcome.message.isEmpty());
    // The comparison is exact, so a leftover mips_tmp.xvol or mips_backup.xvol fails the test as
    // well.
    EXPECT_EQ(namesIn(folder()), (std::set<std::string>{"mips.xvol", "mips_vol_files"}));
    ASSERT_EQ(m_coordinator.mode(), Mode::XVOL_READING);

    // Every projection equals the reducer's projection of its volume.
    const storage::AsyncXvolArchive& archive = m_coordinator.mainXvolFile();
    // The index supplies the projection settings, so the expected planes are computed with the
    // settings the updated experiment itself records.
    const storage::AssayIndex index = archive.index();
    const auto reducer = framedata::createVolumeReducer(framedata::VolumeReducerType::MaxProj);
    int compared = 0;
    for (const fs::path& vol : testing::locationVolFiles(experiment())) {
        // A separate coordinator opens each location file, which leaves m_coordinator holding the
        // experiment whose projections are being read.
        storage::OpenedFilesCoordinator reader;
        ASSERT_TRUE(reader.load(vol));
        storage::VolFileManager& manager = reader.mainVolFile();
        for (const storage::FrameDescription& description : manager.archive()->framesContent()) {
            const storage::FrameAccessor accessor(&manager, description.time().value(), false, true);
            const framedata::RIPlane expected = reducer->process(accessor.riVol(), index.mipSettings());
            // The reduced plane carries the cycle, location and gridscan index of its volume; they
            // form the identifier under which the stored projection is looked up.
            const annotations::Annotations& at = expected.annotations();
            QFuture<framedata::RIPlane> stored = archive.maxProj(
                FrameIdentifier(CycleId(at.cycleNumber().value()), at.location(), at.gridscanIndex().value()));
            stored.waitForFinished();
            const framedata::RIPlane& actual = stored.result();
            // Must hold before the memcmp, whose byte count comes from the expected dimensions and
            // would overrun a smaller stored plane. The comparison itself is bitwise, with no
            // tolerance for rounding.
            ASSERT_EQ(actual.dims(), expected.dims());
            EXPECT_EQ(std::memcmp(actual.data(), expected.data(),
                                  sizeof(float) * static_cast<std::size_t>(expected.dims()[0] * expected.dims()[1])),
                      0);
            ++compared;
        }
        reader.close(false);
    }
    // Two locations times two cycles. Without this count the test would also pass if the loops
    // found nothing to compare.
    EXPECT_EQ(compared, 4);
}

TEST_F(XVolWithMipsUpdaterTest, AnExperimentWithoutImagesIsLeftAlone)
{
    openCopy("empty");
    const zv::test::LogCapture log;
    const auto updater = createXVolWithMipsUpdater(m_coordinator);
    const Outcome outcome = run(*updater);
    EXPECT_EQ(outcome.ends, 1);
    EXPECT_FALSE(outcome.success);
    EXPECT_EQ(outcome.message, "No Images available. Cannot further proceed");
    EXPECT_TRUE(log.contains("No Images available. Cannot further proceed", spdlog::level::err));
    EXPECT_EQ(namesIn(folder()), (std::set<std::string>{"mips.xvol", "mips_vol_files"}));
    EXPECT_EQ(m_coordinator.mode(), Mode::XVOL_READING);
}

TEST_F(XVolWithMipsUpdaterTest, AStaleCopyFailsTheRunAndIsRemovedSoTheNextSucceeds)
{
    openCopy();
    // This is the name the update gives its working copy, so the run meets an occupied target. The
    // stream is a temporary, closed at the end of the statement and thus before the update begins.
    std::ofstream((folder() / "mips_tmp.xvol").string()) << "left by a crash";
    const auto updater = createXVolWithMipsUpdater(m_coordinator);
    const Outcome first = run(*updater);
    EXPECT_FALSE(first.success);
    EXPECT_TRUE(first.message.startsWith(UPDATE_FAILED + "\n\nerrorCode: ")) << first.message.toStdString();
    // The failed run has removed the stale file, although it did not create it.
    EXPECT_EQ(namesIn(folder()), (std::set<std::string>{"mips.xvol", "mips_vol_files"}));
    ASSERT_EQ(m_coordinator.mode(), Mode::XVOL_READING);
    EXPECT_EQ(m_coordinator.currentFile(), experiment());

    // The same updater object is used again, so it must stay usable after a failure. Had the stale
    // file remained, this run would meet the same obstacle.
    const Outcome second = run(*updater);
    EXPECT_TRUE(second.success);
    EXPECT_EQ(namesIn(folder()), (std::set<std::string>{"mips.xvol", "mips_vol_files"}));
}

TEST_F(XVolWithMipsUpdaterTest, ACancelReopensTheUnchangedExperiment)
{
    openCopy();
    // Takes the whole file as bytes before the run, for the comparison at the end.
    const std::string before = [&] {
        std::ifstream in(experiment().string(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    const auto updater = createXVolWithMipsUpdater(m_coordinator);
    // Cancelled while the first location is recomputed: the run stops at the second.
    const zv::test::LogCapture log;
    // The level is lowered so that debug lines reach the sinks, and put back after the run so that
    // later tests log as before.
    const auto oldLevel = opsLog()->level();
    opsLog()->set_level(spdlog::level::debug);
    // The cancel is issued from inside the logging call, which ties it to a fixed point of the run
    // instead of to timing.
    opsLog()->sinks().push_back(std::make_shared<zv::test::CallOnLogLine>(
        "Recomputing the MIPs of mips_vol_files/wellB3", [&updater] { updater->cancel(); }));
    const Outcome outcome = run(*updater);
    // The sink refers to the local updater and must go before that is destroyed. pop_back relies
    // on it still being the last sink.
    opsLog()->sinks().pop_back();
    opsLog()->set_level(oldLevel);
    // The experiment has two locations, so a single line shows that the second was never begun.
    EXPECT_EQ(log.matching("Recomputing the MIPs of ").size(), 1u);
    EXPECT_FALSE(outcome.success);
    EXPECT_EQ(outcome.message, "The procedure was cancelled by the user.");
    EXPECT_EQ(namesIn(folder()), (std::set<std::string>{"mips.xvol", "mips_vol_files"}));
    EXPECT_EQ(m_coordinator.currentFile(), experiment());
    std::ifstream in(experiment().string(), std::ios::binary);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing the binary contents of both
    // files.
    EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == before);
}

TEST_F(XVolWithMipsUpdaterTest, AMissingLocationFileLogsBothLoadErrors)
{
    openCopy();
    // Removed only after openCopy has loaded the experiment, so the gap is met by the update and
    // not by that load.
    const fs::path missing = testing::locationVolFiles(experiment()).back();
    fs::remove(missing);
    const zv::test::LogCapture log;
    const auto updater = createXVolWithMipsUpdater(m_coordinator);
    const Outcome outcome = run(*updater);
    EXPECT_FALSE(outcome.success);
    EXPECT_EQ(outcome.message, UPDATE_FAILED);
    EXPECT_EQ(log.matching("Failed to load ").size(), 1u);
    EXPECT_TRUE(log.contains(" for MIP recomputation", spdlog::level::err));
    EXPECT_TRUE(log.contains(missing.filename().string() + ". Procedure aborted.", spdlog::level::err));
    EXPECT_EQ(namesIn(folder()), (std::set<std::string>{"mips.xvol", "mips_vol_files"}));
    EXPECT_EQ(m_coordinator.currentFile(), experiment());
}

/// Files of this process may not grow beyond limit bytes while it lives; a write past it fails
/// (EFBIG) instead of ending the process.
class FileSizeLimit
{
public:
    // Limit and signal disposition belong to the process, so they also reach the threads of the
    // update. The signal is ignored before the limit drops; otherwise a write in between could end
    // the process by SIGXFSZ's default action.
    explicit FileSizeLimit(rlim_t limit)
    {
        getrlimit(RLIMIT_FSIZE, &m_previous);
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = m_previous;
        // Only the soft limit is lowered. The hard limit stays, which lets the destructor raise
        // the soft one again without privileges.
        lowered.rlim_cur = limit;
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit()
    {
        // Undone in reverse order: the signal is ignored until the old limit is back.
        setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_handler);
    }

private:
    rlimit m_previous{};
    void (*m_handler)(int) = SIG_DFL;
};

TEST_F(XVolWithMipsUpdaterTest, AFailedProjectionWriteKeepsTheExperiment)
{
    openCopy();
    const std::string before = [&] {
        std::ifstream in(experiment().string(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    const auto updater = createXVolWithMipsUpdater(m_coordinator);
    const zv::test::LogCapture log;
    // Declared outside the block so that the result survives it, while the file size limit ends
    // before the checks.
    Outcome outcome;
    {
        // The copy fits; the first projection appended to it does not.
        const FileSizeLimit limit(before.size() + 1024);
        outcome = run(*updater);
    }
    EXPECT_EQ(outcome.ends, 1);
    EXPECT_FALSE(outcome.success);
    EXPECT_EQ(outcome.message, UPDATE_FAILED);
    // Four projections are due; one line shows that the run stops at the first that cannot be
    // stored.
    EXPECT_EQ(log.matching("Storing a MIP of ").size(), 1u);
    EXPECT_EQ(namesIn(folder()), (std::set<std::string>{"mips.xvol", "mips_vol_files"}));
    EXPECT_EQ(m_coordinator.currentFile(), experiment());
    std::ifstream in(experiment().string(), std::ios::binary);
    EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == before);
}

// ---- a kill at each step ----

// The body of the killed runs: the experiment of ZV_XVOL_KILL_FOLDER is updated until the line
// ZV_XVOL_KILL_AT is logged. Run by the test below in a fresh process; elsewhere it does nothing.
TEST(XVolWithMipsUpdaterKill, RunsUntilKilled)
{
    // Both variables are absent in an ordinary run of the test program, and the test then passes
    // without touching a file.
    const char* folder = std::getenv("ZV_XVOL_KILL_FOLDER");
    const char* at = std::getenv("ZV_XVOL_KILL_AT");
    if (!folder || !at)
        return;
    storage::OpenedFilesCoordinator coordinator;
    ASSERT_TRUE(coordinator.load(fs::path(folder) / "mips.xvol"));
    opsLog()->set_level(spdlog::level::debug);
    // SIGKILL cannot be caught, so no destructor or cleanup runs and the folder stays as it was
    // when the line was logged. If the line never appears, the update completes and the process
    // exits normally, which the parent test reports.
    opsLog()->sinks().push_back(std::make_shared<zv::test::CallOnLogLine>(at, [] { std::raise(SIGKILL); }));
    const auto updater = createXVolWithMipsUpdater(coordinator);
    updater->updateXVolWithMips().waitForFinished();
}

TEST_F(XVolWithMipsUpdaterTest, AfterAKillAtEachStepTheExperimentOpensWithAllItsImages)
{
    struct Step
    {
        // Text of the log line at which the child is killed.
        const char* line;
        // The .xvol names expected afterwards. At "mips_tmp.xvol to ", for example, the original
        // already bears its backup name and the copy is not yet renamed, which leaves
        // mips_backup.xvol and mips_tmp.xvol.
        std::set<std::string> experiments;
    };
    // Killed as each step begins: the copy, the projections of the first and of the second
    // location, each rename and the removal of the backup.
    const std::vector<Step> steps = {
        {"Updating ", {"mips.xvol"}},
        {"Adding MIPs to xvol ", {"mips.xvol", "mips_tmp.xvol"}},
        {"Recomputing the MIPs of mips_vol_files/wellB4", {"mips.xvol", "mips_tmp.xvol"}},
        {"Operation successfull, removing old xvol", {"mips.xvol", "mips_tmp.xvol"}},
        {"mips.xvol to ", {"mips.xvol", "mips_tmp.xvol"}},
        {"mips_tmp.xvol to ", {"mips_backup.xvol", "mips_tmp.xvol"}},
        {"Removing ", {"mips.xvol", "mips_backup.xvol"}},
    };
    // The reference count comes from an undamaged copy, closed again before the loop deletes its
    // folder.
    const std::size_t images = [&] {
        openCopy();
        const std::size_t count = m_coordinator.mainXvolFile().allAvailableContents().size();
        m_coordinator.close(false);
        return count;
    }();
    // With a count of zero, the comparison after each kill would accept an empty experiment.
    ASSERT_GT(images, 0u);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.line);
        // Clears what the previous killed run left behind; copyFolder would also throw on the
        // files still there.
        fs::remove_all(folder());
        copyFolder(bp(s_folder->path()) / "fixture", folder());
        const zv::test::ChildOutcome outcome = zv::test::runTestInFreshProcess(
            "XVolWithMipsUpdaterKill.RunsUntilKilled",
            {{"ZV_XVOL_KILL_FOLDER", folder().string()}, {"ZV_XVOL_KILL_AT", std::string(step.line)}});
        // A child that exits by itself never reached its line; its output is then shown with the
        // failure.
        EXPECT_FALSE(outcome.exited) << outcome.output;
        EXPECT_EQ(outcome.signal, SIGKILL);
        std::set<std::string> experiments;
        for (const std::string& name : namesIn(folder())) {
            // Leaves out mips_vol_files and anything else with another ending that a killed
            // process may leave.
            if (fs::path(name).extension() == ".xvol")
                experiments.insert(name);
        }
        EXPECT_EQ(experiments, step.experiments);
        // The experiment, or while it is renamed away its backup, holds every image.
        const fs::path survivor = fs::exists(experiment()) ? experiment() : folder() / "mips_backup.xvol";
        storage::OpenedFilesCoordinator reader;
        ASSERT_TRUE(reader.load(survivor));
        EXPECT_EQ(reader.mainXvolFile().allAvailableContents().size(), images);
        reader.close(false);
    }
}

} // namespace
} // namespace zv::data_ops
