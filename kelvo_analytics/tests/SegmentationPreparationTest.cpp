// Preparing the .seg file of an opened acquisition through the engine: real .xvol and .vol
// archives of the data operations' test support, the real record store and coordinator, the free
// space injected, and the .seg file read back by the sqlite3 shell.

#include "KelvoAnalytics.h"
#include "impl/KelvoAnalytics_P.h"

#include <kelvo_analytics/KelvoAnalyticsEvents.h>

#include <data_ops/testing/AcquisitionBuilder.h>
#include <data_ops/testing/SegBuilder.h>
#include <definitions/sarnik/zv_paths.h>
#include <record_store/RecordStore.h>
#include <storage/OpenedFilesCoordinator.h>
#include <storage/xvol_files/XvolLayout.h>
#include <testsupport/ChildProcess.h>
#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>
#include <testsupport/WaitUntil.h>

#include <QCoreApplication>

#include <boost/filesystem/path.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace zv::kelvo_analytics {
namespace {

using namespace std::chrono_literals;
using Mode = storage::OpenedFilesCoordinator::Mode;
namespace testing = data_ops::testing;

// The record store, the coordinator and the archive writers take boost paths, while the tests
// build theirs with std::filesystem. The conversion goes through the string form, so both sides
// name the same file.
boost::filesystem::path bp(const std::filesystem::path& path)
{
    return boost::filesystem::path(path.string());
}

// Each test copies an archive into its own folder, opens it in the coordinator, fixes the free
// space the engine will see and calls prepare(). It then checks the answer, the coordinator's
// mode, the store's current segmentation and the rows on disk. The archives are written once for
// the suite and stay unchanged there, since open() hands out copies: even the test that damages an
// archive works on its own.
class SegmentationPreparationTest : public ::testing::Test
{
protected:
    /// exp.xvol: B3 #0 and C5 #0 at two cycles, GFP at every frame; single.vol: two frames.
    static void SetUpTestSuite()
    {
        // Static and held by pointer because the archives have to outlive the single fixtures;
        // TearDownTestSuite deletes the folder after the last test.
        s_archives = new zv::test::TemporaryDir();
        testing::ExperimentPlan plan;
        // Two locations at two cycles give the four projections, and with one fluorescence channel
        // the four fluo rows, that the tests count.
        plan.locations = {testing::locationAt(1, 2, 0), testing::locationAt(2, 4, 0)};
        plan.areas = {testing::namedArea("singles", 1, 0, 2, 7, testing::rasterGrid(1, 1), {FluoChannel::GFP})};
        plan.cycles = 2;
        plan.channels = {FluoChannel::GFP};
        testing::writeExperiment(bp(*s_archives / "xvol" / "exp.xvol"), plan);
        testing::VolPlan vol;
        vol.frames = 2;
        testing::writeSingleVol(bp(*s_archives / "vol" / "single.vol"), vol);
    }
    static void TearDownTestSuite()
    {
        delete s_archives;
        s_archives = nullptr;
    }

    SegmentationPreparationTest()
    {
        // The testing paths are pushed and their folders made before the engine is constructed, so
        // it finds them in place from the start.
        zv::tests::pushTestingPublicDirPath(m_publicDir);
        zv::tests::pushTestingAppConfigPath(m_appConfig);
        std::filesystem::create_directories(m_dir / "analytics");
        std::filesystem::create_directories(m_dir / "user");
        zv::tests::pushTestingUserQuorDirPath(m_userDir);
        auto engine = std::make_unique<KelvoAnalytics_P>(m_store, m_coordinator);
        // Taken before the move, because the facade owns the engine afterwards. The pointer stays
        // good for setting the free space function as long as m_facade lives.
        m_engine = engine.get();
        m_facade = std::make_unique<KelvoAnalytics>(std::move(engine));
        // One entry is kept per signal, so prepare() can tell that exactly one answer came and a
        // test can run several preparations in a row.
        QObject::connect(&m_facade->events(), &KelvoAnalyticsEvents::segmentationPreparationFinished,
                         [this](bool success, QString message) { m_answers.emplace_back(success, message); });
    }

    /// The archive's folder copied into the test's own, opened in the coordinator.
    std::filesystem::path open(const std::string& kind, const std::string& name)
    {
        // The whole folder is copied, so the .seg is created beside the copy and not among the
        // shared archives. A second call for the same kind in one test would throw, because the
        // copy does not overwrite existing files; to open an archive again, tests load its path in
        // the coordinator.
        std::filesystem::copy(*s_archives / kind, m_dir / kind, std::filesystem::copy_options::recursive);
        const auto path = m_dir / kind / name;
        EXPECT_TRUE(m_coordinator.load(bp(path)));
        return path;
    }

    void setFreeSpace(std::uint64_t bytes)
    {
        // The path asked about is ignored and the same number returned each time, so the outcome
        // depends on this value and not on the disk of the machine.
        m_engine->setFreeSpaceFunction([bytes](const boost::filesystem::path&) { return bytes; });
    }

    /// Runs the preparation; its answer.
    std::pair<bool, QString> prepare()
    {
        // Earlier runs of the same test leave their answers in the list; the old size tells this
        // run's answer from theirs.
        const std::size_t before = m_answers.size();
        bool settled = false;
        m_facade->prepareSegmentation().finally([&] { settled = true; });
        // Both the settled promise and the one new signal are awaited, as nothing here relies on
        // which comes first. The size is compared for equality: a second signal that arrives
        // before the promise settles makes it before + 2, and the wait then fails instead of
        // passing.
        EXPECT_TRUE(zv::test::waitUntil([&] { return settled && m_answers.size() == before + 1; }, 120s));
        // back() on an empty vector is undefined, so a run without an answer yields a text that no
        // test expects and the comparison fails readably.
        return m_answers.empty() ? std::pair{false, QString("no answer")} : m_answers.back();
    }

    static std::string sqlite(const std::filesystem::path& seg, const std::string& query)
    {
        // The shell is a separate process, so it sees what has reached the file and not what the
        // store's connection still holds. It separates columns with a bar and ends each row with a
        // newline, which the expected texts repeat.
        return zv::test::runProgram({"sqlite3", seg.string(), query}).output;
    }

    static zv::test::TemporaryDir* s_archives;
    // The order of the members matters. The folder has to exist before the paths below are built
    // from it, and since destruction runs in reverse, the facade with its engine goes before the
    // coordinator and the store it was given, and the folder goes last.
    zv::test::TemporaryDir m_dir;
    std::shared_ptr<boost::filesystem::path> m_appConfig =
        std::make_shared<boost::filesystem::path>((m_dir / "appconfig.xml").string());
    std::shared_ptr<boost::filesystem::path> m_publicDir =
        std::make_shared<boost::filesystem::path>(m_dir.path().string());
    std::shared_ptr<boost::filesystem::path> m_userDir =
        std::make_shared<boost::filesystem::path>((m_dir / "user").string());
    storage::RecordStore m_store{storage::StorageType::Sqlite3};
    storage::OpenedFilesCoordinator m_coordinator;
    KelvoAnalytics_P* m_engine = nullptr;
    std::unique_ptr<KelvoAnalytics> m_facade;
    std::vector<std::pair<bool, QString>> m_answers;
};

zv::test::TemporaryDir* SegmentationPreparationTest::s_archives = nullptr;

// The limit is tested from both sides: for an archive of 1000 bytes, 1099 free bytes would be
// refused and 1100 would do.
TEST_F(SegmentationPreparationTest, AnXvolNeedsATenthMoreThanItsSizeAndItsSegHoldsEveryProjection)
{
    const auto xvol = open("xvol", "exp.xvol");
    const auto size = std::filesystem::file_size(xvol);
    // Multiplied as double and then cut to a whole number. The limit is checked to the single
    // byte, so a different rounding here would move it.
    const auto required = static_cast<std::uint64_t>(static_cast<double>(size) * 1.1);
    const auto seg = std::filesystem::path(xvol).replace_extension(".seg");

    setFreeSpace(required - 1);
    zv::test::LogCapture log;
    // The answer carries no text for a lack of space; the reason is looked for in the log.
    EXPECT_EQ(prepare(), std::make_pair(false, QString()));
    EXPECT_TRUE(log.contains(" Not enough space on disk to create seg file", spdlog::level::err));
    EXPECT_FALSE(std::filesystem::exists(seg));
    EXPECT_EQ(m_coordinator.mode(), Mode::NO_FILE);

    // The refused run closed the archive as well, so it has to be loaded again before the next
    // attempt.
    ASSERT_TRUE(m_coordinator.load(bp(xvol)));
    setFreeSpace(required);
    EXPECT_EQ(prepare(), std::make_pair(true, QString()));
    // Success closes the archive too: what stays open is the new .seg in the store.
    EXPECT_EQ(m_coordinator.mode(), Mode::NO_FILE);
    ASSERT_TRUE(m_store.hasSegmentationOpen());
    EXPECT_EQ(m_store.getCurrentSegmentationPath(), bp(seg));
    // Two places at the cycles of the .xvol, and their fluorescence.
    EXPECT_EQ(sqlite(seg,
                     "SELECT cycle, COUNT(*) FROM mip JOIN measure_point ON measure_point.id = mip.measure_point_id "
                     "GROUP BY cycle ORDER BY cycle;"),
              "0|2\n1|2\n");
    // Two locations, two cycles and one channel make 2 x 2 x 1 = 4 rows.
    EXPECT_EQ(sqlite(seg, "SELECT COUNT(*) FROM fluo;"), "4\n");
}

// The limit is a fixed number here and not worked out from the file's size: 1,099,999 bytes are
// refused, 1,100,000 are enough.
TEST_F(SegmentationPreparationTest, AVolOfTwoFramesNeedsTheSpaceOfTwoFrames)
{
    const auto vol = open("vol", "single.vol");
    const auto seg = std::filesystem::path(vol).replace_extension(".seg");
    setFreeSpace(1'099'999);
    EXPECT_EQ(prepare(), std::make_pair(false, QString()));
    EXPECT_FALSE(std::filesystem::exists(seg));
    EXPECT_EQ(m_coordinator.mode(), Mode::NO_FILE);

    ASSERT_TRUE(m_coordinator.load(bp(vol)));
    setFreeSpace(1'100'000);
    EXPECT_EQ(prepare(), std::make_pair(true, QString()));
    EXPECT_EQ(m_coordinator.mode(), Mode::NO_FILE);
    // One projection per frame, at the frame's number.
    EXPECT_EQ(
        sqlite(seg,
               "SELECT cycle FROM mip JOIN measure_point ON measure_point.id = mip.measure_point_id ORDER BY cycle;"),
        "0\n1\n");
}

// When the store already has a .seg open, the preparation fills that file instead of creating one,
// and even zero free bytes do not stop it.
TEST_F(SegmentationPreparationTest, AnOpenSegIsFilledWithoutTheSpaceCheck)
{
    const auto xvol = open("xvol", "exp.xvol");
    const auto seg = std::filesystem::path(xvol).replace_extension(".seg");
    // This call is what selects the case, so it has to come before prepare(). The file does not
    // exist yet and is created by it.
    m_store.openSegmentation(bp(seg));
    setFreeSpace(0);
    EXPECT_EQ(prepare(), std::make_pair(true, QString()));
    EXPECT_EQ(m_coordinator.mode(), Mode::NO_FILE);
    EXPECT_EQ(sqlite(seg, "SELECT COUNT(*) FROM mip;"), "4\n");
    // A second preparation finds nothing to copy.
    ASSERT_TRUE(m_coordinator.load(bp(xvol)));
    EXPECT_EQ(prepare(), std::make_pair(true, QString()));
    // Still 4 and not 8: projections that are already stored are not added a second time, and
    // having nothing to copy counts as success.
    EXPECT_EQ(sqlite(seg, "SELECT COUNT(*) FROM mip;"), "4\n");
}

// The free space function is called by the engine in the middle of the preparation, which makes it
// the place to cancel from. The cancelled run answers false without a text, and neither the file
// nor an open segmentation is left.
TEST_F(SegmentationPreparationTest, ACancelOnceTheNewSegExistsDeletesItAndLeavesTheStoreIdle)
{
    const auto xvol = open("xvol", "exp.xvol");
    const auto seg = std::filesystem::path(xvol).replace_extension(".seg");
    // The cancellation arrives while the preparation runs: asked for from the engine thread, it
    // reaches the preparation through this thread, which has delivered it once a call posted
    // after it has run.
    std::atomic<bool> delivered = false;
    KelvoAnalytics* facade = m_facade.get();
    // The function refers to the local flag, so it may be called only while this test's body is
    // running.
    m_engine->setFreeSpaceFunction([&, facade](const boost::filesystem::path&) -> std::uint64_t {
        facade->cancel();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [&] { delivered = true; }, Qt::QueuedConnection);
        // Calls queued to one thread run in the order they were posted, so once the flag is set,
        // the cancellation posted before it has been delivered too. This relies on prepare()
        // handling events while it waits; a plain blocking wait there would leave both threads
        // waiting for each other.
        while (!delivered)
            std::this_thread::yield();
        // One tebibyte, far more than these small archives need, so a lack of space cannot be the
        // cause of the failure.
        return 1ull << 40;
    });
    const auto answer = prepare();
    // Shows that the function really ran; without this check, a failure from some other cause
    // would pass the ones below.
    EXPECT_TRUE(delivered);
    EXPECT_EQ(answer, std::make_pair(false, QString()));
    EXPECT_FALSE(std::filesystem::exists(seg));
    EXPECT_FALSE(m_store.hasSegmentationOpen());
    EXPECT_EQ(m_coordinator.mode(), Mode::NO_FILE);
}

TEST_F(SegmentationPreparationTest, ACopyThatFailsIsAFailureAndANewSegIsClosedAndRemoved)
{
    // A stored projection whose bytes no longer pass their check: the projections' copy cannot
    // read it and ends false, without any cancellation.
    const auto damaged = open("xvol", "exp.xvol");
    // open() has loaded the archive, so it is closed before its bytes are changed and loaded
    // afresh in the loop, after the damage.
    m_coordinator.close(false);
    // Only the projection of the first location at cycle 1 is damaged; the other three can still
    // be read. The open .seg is nevertheless expected to hold 0 rows and not 3, so a failed copy
    // keeps none of its images.
    testing::damageArrayEntry(bp(damaged),
                              storage::xvol::maxProjId(FrameIdentifier(CycleId(1), testing::locationAt(1, 2, 0), -1)));
    const auto seg = std::filesystem::path(damaged).replace_extension(".seg");
    setFreeSpace(1ull << 40);
    const QString failure("Could not copy all images into the .seg file");

    struct Case
    {
        const char* what;
        bool segOpen;
    };
    for (const auto& test : {Case{"new .seg", false}, Case{"open .seg", true}}) {
        SCOPED_TRACE(test.what);
        // Each round starts without a .seg on disk. In the first round there is none to delete,
        // which remove() does not treat as an error.
        std::filesystem::remove(seg);
        if (test.segOpen)
            m_store.openSegmentation(bp(seg));
        ASSERT_TRUE(m_coordinator.load(bp(damaged)));
        zv::test::LogCapture log;
        EXPECT_EQ(prepare(), std::make_pair(false, failure));
        EXPECT_TRUE(log.contains(failure.toStdString(), spdlog::level::err));
        EXPECT_EQ(m_coordinator.mode(), Mode::NO_FILE);
        if (test.segOpen) {
            // A file the user had open is kept, open, without the images that failed.
            ASSERT_TRUE(m_store.hasSegmentationOpen());
            EXPECT_EQ(m_store.getCurrentSegmentationPath(), bp(seg));
            EXPECT_EQ(sqlite(seg, "SELECT COUNT(*) FROM mip;"), "0\n");
            // Leaves the store idle, so the preparation after the loop has to create a .seg of its
            // own instead of filling this one.
            m_store.closeCurrentSegmentation();
        } else {
            // The new file is closed by the store before it is removed: nothing of it is left,
            // neither on disk nor as the store's current segmentation.
            EXPECT_FALSE(m_store.hasSegmentationOpen());
            // Looks for the .seg's path inside each entry's path instead of comparing whole names,
            // so files that SQLite keeps beside a database, such as exp.seg-journal, are found as
            // well.
            for (const auto& entry : std::filesystem::directory_iterator(seg.parent_path()))
                EXPECT_EQ(entry.path().string().find(seg.string()), std::string::npos) << entry.path();
        }
    }

    // With the store idle, the next preparation creates its own .seg: the intact archive fills it.
    const auto intact = open("vol", "single.vol");
    const auto fresh = std::filesystem::path(intact).replace_extension(".seg");
    EXPECT_EQ(prepare(), std::make_pair(true, QString()));
    ASSERT_TRUE(m_store.hasSegmentationOpen());
    // The new file has another folder and name than the one of the loop, so a segmentation left
    // over from there would show up as a wrong path.
    EXPECT_EQ(m_store.getCurrentSegmentationPath(), bp(fresh));
    EXPECT_EQ(sqlite(fresh, "SELECT COUNT(*) FROM mip;"), "2\n");
}

// Three kinds of file stand where the .seg should go, and none can be opened. Each has to answer
// the caller with a text, unlike the refusal for lack of space.
TEST_F(SegmentationPreparationTest, SegFilesThatCannotBeOpenedAnswerTheirTexts)
{
    const auto xvol = open("xvol", "exp.xvol");
    const auto seg = std::filesystem::path(xvol).replace_extension(".seg");
    setFreeSpace(1ull << 40);

    struct Case
    {
        const char* what;
        std::function<void()> make;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"newer version",
         [&] {
             // Written by the shell so that the version row can hold numbers of the test's
             // choosing: version 12, from software version 9.1.0.5.
             zv::test::runProgram({"sqlite3", seg.string(),
                                   "CREATE TABLE schema_version (version_number INTEGER, operation TEXT, modified "
                                   "DATETIME, software_name TEXT, software_version TEXT); INSERT INTO schema_version "
                                   "VALUES (12, 'creation', '2030-01-01', 'Kelvo', '9.1.0.5'); CREATE TABLE future "
                                   "(id INTEGER);"});
         },
         ""},
        {"not a database", [&] { std::ofstream(seg) << "no database at all, only text"; },
         "The .seg file seems corrupted: " + seg.string()},
        {"dangling link",
         [&] {
             // The link points below a regular file, so its target neither exists nor can be
             // created, even by a user whom file permissions do not stop.
             std::ofstream(m_dir / "plain") << "a regular file";
             std::filesystem::create_symlink(m_dir / "plain" / "below", seg);
         },
         "Cannot open the .seg file for writing, please check your access rights."},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        std::filesystem::remove(seg);
        test.make();
        // In the first round the archive is still open from open(); later rounds follow a run that
        // has closed it. Either way the unusable file is in place before the archive is loaded.
        if (m_coordinator.mode() != Mode::NO_FILE)
            m_coordinator.close(false);
        ASSERT_TRUE(m_coordinator.load(bp(xvol)));
        const auto [success, message] = prepare();
        EXPECT_FALSE(success);
        if (test.message.empty())
            EXPECT_NE(message.toStdString().find("9.1.0.5"), std::string::npos) << message.toStdString();
        else
            EXPECT_EQ(message.toStdString(), test.message);
        EXPECT_FALSE(m_store.hasSegmentationOpen());
        EXPECT_EQ(m_coordinator.mode(), Mode::NO_FILE);
    }
}

// Even with nothing open, the promise has to settle and the signal has to arrive, since prepare()
// waits for both.
TEST_F(SegmentationPreparationTest, NothingOpenIsRefused)
{
    zv::test::LogCapture log;
    EXPECT_EQ(prepare(), std::make_pair(false, QString()));
    EXPECT_TRUE(log.contains(" Neither .xvol, .vol nor .seg file is opened", spdlog::level::err));
    // This one is only a warning and not the cause of the refusal: the tests above select no
    // protocol either, and their preparations can succeed.
    EXPECT_TRUE(log.contains(" prepareSegmentation was called before any protocol was selected: time "
                             "estimations may be wrong",
                             spdlog::level::warn));
}

} // namespace
} // namespace zv::kelvo_analytics
