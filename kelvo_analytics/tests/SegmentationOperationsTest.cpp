// The segmentation steps of an engine without a selected protocol, and the listing and deletion
// of the results of the open .seg file, read back with the sqlite3 shell.

#include "EngineFixture.h"

#include <kelvo_analytics/testing/ReaderHoldingTheFile.h>
#include <kelvo_analytics/SegmentationResult.h>

#include <record_store/SegmentationStorage.h>
#include <record_store/SegmentationWriteTransaction.h>
#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>

#include <QProcess>

#include <sqlite3.h>

#include <boost/filesystem/operations.hpp>

namespace zv::kelvo_analytics::engine_testing {
namespace {

namespace fs = boost::filesystem;
using ClusterId = IKelvoAnalytics::ClusterId;
using ClusterParameterIndex = IKelvoAnalytics::ClusterParameterIndex;

/// The sqlite3 shell's answer to a query on the file.
std::string sqlite(const fs::path& file, const std::string& query)
{
    // The program and its arguments go to the process as a list, so the spaces and the semicolon
    // in a query need no quoting. The sqlite3 tool has to be found on the PATH of the test run.
    QProcess shell;
    shell.start("sqlite3", {QString::fromStdString(file.string()), QString::fromStdString(query)});
    // The wait is bounded at 60000 ms. A non-fatal EXPECT is used because the fatal ASSERT macros
    // do not compile in a function that returns a value.
    EXPECT_TRUE(shell.waitForFinished(60000));
    // Trimming drops the newline after the last row, so two rows b and c come back as "b\nc" and
    // the expected strings carry no trailing newline.
    return shell.readAllStandardOutput().trimmed().toStdString();
}

// Records the engine's answers for the tests. The constructor ties five event signals to lambdas
// that append one tuple per emission, and the tests compare whole vectors, so a missing, repeated
// or reordered signal fails as well as a wrong argument.
class SegmentationOperationsTest : public EngineTest
{
protected:
    SegmentationOperationsTest()
    {
        // The engine is used in the constructor, which GoogleTest runs before SetUp, so the base
        // class must have created it in its own constructor.
        auto& events = m_engine->events();
        // A direct connection runs the lambda in the emitting thread before the emission returns.
        // No event loop is needed, and the recording locks the mutex in case that thread is not
        // the test's. A queued connection would leave the vectors empty until events were
        // processed.
        QObject::connect(
            &events, &KelvoAnalyticsEvents::resultDeleted, &events,
            [this](bool success, QString message) {
                std::lock_guard lock(m_mutex);
                m_deletions.emplace_back(success, message);
            },
            Qt::DirectConnection);
        QObject::connect(
            &events, &KelvoAnalyticsEvents::segmentationFinished, &events,
            [this](bool success, QString message, int result, std::optional<protocols::InstallInfo> next) {
                std::lock_guard lock(m_mutex);
                // Only the presence of the next install info is kept, so the tuple can be compared
                // without comparing InstallInfo itself.
                m_runs.emplace_back(success, message, result, next.has_value());
            },
            Qt::DirectConnection);
        QObject::connect(
            &events, &KelvoAnalyticsEvents::previewComputed, &events,
            [this](bool success, QString message, ClusterId cluster, ClusterParameterIndex index,
                   QList<QImage> images) {
                std::lock_guard lock(m_mutex);
                // The ids are unwrapped to plain integers and the images reduced to their number,
                // which keeps the expected tuples short.
                m_previews.emplace_back(success, message, cluster.value(), index.value(), images.size());
            },
            Qt::DirectConnection);
        QObject::connect(
            &events, &KelvoAnalyticsEvents::clustersCreated, &events,
            [this](bool success, QString message, QList<ClusterId> ids, QJsonObject parameter) {
                std::lock_guard lock(m_mutex);
                // The last element is true when the parameter object is empty, not when it has
                // content.
                m_clusters.emplace_back(success, message, ids.size(), parameter.isEmpty());
            },
            Qt::DirectConnection);
        QObject::connect(
            &events, &KelvoAnalyticsEvents::initialPreviewsFinished, &events,
            [this](bool success, QString message) {
                std::lock_guard lock(m_mutex);
                // Both finishing signals go into one vector under a tag, so their order relative
                // to each other is checked too.
                m_finished.emplace_back("initial", success, message);
            },
            Qt::DirectConnection);
        QObject::connect(
            &events, &KelvoAnalyticsEvents::refinePreviewFinished, &events,
            [this](bool success, QString message) {
                std::lock_guard lock(m_mutex);
                m_finished.emplace_back("refine", success, message);
            },
            Qt::DirectConnection);
    }

    /// A .seg holding three results added in the order b, a, c, open in the record store.
    fs::path openSegWithResults()
    {
        const fs::path path = (m_dir / "results.seg").string();
        m_store.openSegmentation(path);
        auto write = m_store.getCurrentSegmentation().writeTransaction();
        // The insertion order matches no sorting by name (a, b, c) or by value (3, 7, 12, or 12,
        // 3, 7 as text), so a listing sorted by either would show up in the tests.
        for (const auto& [name, value] :
             std::vector<std::pair<std::string, std::string>>{{"b", "12"}, {"a", "7"}, {"c", "3"}}) {
            storage::ResultEntry::Protocol protocol;
            protocol.name = "Cell count";
            protocol.versionMajor = storage::ProtocolVersion(2);
            protocol.versionMinor = storage::ProtocolVersion(1);
            protocol.paramName = "threshold";
            protocol.paramValue = value;
            // Ids are kept in insertion order: m_ids[0] is b, m_ids[1] is a and m_ids[2] is c. The
            // tests pick results by these positions.
            m_ids.push_back(
                write->addResult(name, protocol, storage::CycleRange{0, 1, 1}, std::nullopt, std::nullopt).id);
        }
        // The shell is a separate process and sees the rows only once they are committed.
        EXPECT_TRUE(write->commit());
        return path;
    }

    // Guards the vectors filled by the signal lambdas, and is also held while a test reads them.
    // m_ids needs no lock, as only the test body touches it.
    std::mutex m_mutex;
    std::vector<std::tuple<bool, QString>> m_deletions;
    std::vector<std::tuple<bool, QString, int, bool>> m_runs;
    std::vector<std::tuple<bool, QString, std::uint64_t, std::uint64_t, qsizetype>> m_previews;
    std::vector<std::tuple<bool, QString, qsizetype, bool>> m_clusters;
    std::vector<std::tuple<std::string, bool, QString>> m_finished;
    std::vector<storage::ResultId> m_ids;
};

TEST_F(SegmentationOperationsTest, AFreshEngineRefusesEveryStepWithItsLogLineAndAnswer)
{
    zv::test::LogCapture log;
    // A call on the engine paired with the error line it must log. Calls that return a value check
    // it inside the lambda.
    struct Case
    {
        std::function<void()> call;
        std::string logged;
    };
    const std::vector<Case> cases = {
        {[&] { m_engine->createClusters(LocationList(), 0, 4, 2, std::nullopt); },
         "Could not create clusters: no protocol selected"},
        {[&] { EXPECT_EQ(m_engine->getClusterSize(ClusterId(3)), 0u); },
         "Could not getClusterSize: no protocol selected"},
        {[&] { EXPECT_TRUE(m_engine->loadClusterRepresentatives(ClusterId(3)).empty()); },
         "Could not loadClusterRepresentatives: no protocol selected"},
        {[&] { m_engine->computeInitialPreviews({ClusterId(1)}); },
         "Could not computeInitialPreviews: no protocol selected"},
        {[&] { EXPECT_FALSE(m_engine->computePreview(ClusterId(7), ClusterParameterIndex(2), {})); },
         "Could not computePreview: no protocol selected"},
        {[&] { m_engine->refinePreview(ClusterId(7), {ClusterParameterIndex(1)}); },
         "Could not refinePreview: no protocol selected"},
        {[&] { m_engine->runSegmentation("run", {}, std::nullopt, std::nullopt); },
         "Could not runSegmentation: no protocol selected"},
        {[&] { EXPECT_EQ(m_engine->fixedStride(), -1); }, "Not protocol selected. Cannot ensure the stride is fixed"},
        {[&] { EXPECT_FALSE(m_engine->canSkipPreview()); },
         "Not protocol selected. Cannot ensure the preview can be skipped or not"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logged);
        // Without clearing, a line logged by an earlier case could satisfy a later one.
        log.clear();
        c.call();
        EXPECT_TRUE(log.contains(c.logged, spdlog::level::err));
    }
    std::lock_guard lock(m_mutex);
    // One entry per vector means each refused step answered exactly once. The preview answer
    // repeats the ids of its request, cluster 7 and index 2, with no images.
    EXPECT_EQ(m_clusters, (std::vector<std::tuple<bool, QString, qsizetype, bool>>{{false, QString(), 0, true}}));
    EXPECT_EQ(m_previews, (std::vector<std::tuple<bool, QString, std::uint64_t, std::uint64_t, qsizetype>>{
                              {false, QString(), 7, 2, 0}}));
    EXPECT_EQ(m_finished, (std::vector<std::tuple<std::string, bool, QString>>{{"initial", false, QString()},
                                                                               {"refine", false, QString()}}));
    // The run's answer tells the user why.
    EXPECT_EQ(m_runs, (std::vector<std::tuple<bool, QString, int, bool>>{
                          {false, "The segmentation failed: no protocol is selected", -1, false}}));
}

TEST_F(SegmentationOperationsTest, ResultsAreListedInQueryOrderAndNeedAnOpenSegFile)
{
    // This check has to come before the file is opened, since it expects the listing to throw
    // while none is open.
    zv::test::expectThrowWithMessage<zv::RuntimeError>([&] { m_engine->segmentationResults(); }, "No .seg file opened");
    const auto path = openSegWithResults();
    const auto results = m_engine->segmentationResults();
    std::vector<std::string> rows;
    for (const auto& result : results)
        rows.push_back(std::to_string(result.resultID().value()) + " " + result.name().value() + " "
                       + result.protocolName().value() + " " + result.protocolVersion().value() + " "
                       + result.segmentationParamName().value() + "=" + result.segmentationParamValue().value());
    std::vector<std::string> expected;
    // The query has no ORDER BY, so the rows arrive in the order SQLite itself yields them, which
    // is the order the engine's listing is held to.
    const std::string shell = sqlite(path, "SELECT id, name, segmentation_param_value FROM segmentation_result;");
    // The shell separates columns with a bar and rows with a newline, so the first result reads as
    // its id followed by "|b|12".
    EXPECT_EQ(shell, std::to_string(m_ids[0].value()) + "|b|12\n" + std::to_string(m_ids[1].value()) + "|a|7\n"
                         + std::to_string(m_ids[2].value()) + "|c|3");
    EXPECT_EQ(rows, (std::vector<std::string>{std::to_string(m_ids[0].value()) + " b Cell count 2.1 threshold=12",
                                              std::to_string(m_ids[1].value()) + " a Cell count 2.1 threshold=7",
                                              std::to_string(m_ids[2].value()) + " c Cell count 2.1 threshold=3"}));
    m_store.closeCurrentSegmentation();
}

TEST_F(SegmentationOperationsTest, DeletingRemovesTheResultsRowsAndNeedsAnOpenSegFile)
{
    zv::test::LogCapture log;
    // No file is open yet: the attempt is still logged at info level, and it is answered with
    // false and an empty message.
    m_engine->deleteSegmentationResult(1);
    EXPECT_TRUE(log.contains("Deleting segmentation result 1", spdlog::level::info));
    const auto path = openSegWithResults();
    m_engine->deleteSegmentationResult(static_cast<int>(m_ids[1].value()));
    // Closing first means the query reads what reached the file after the store has let go of it.
    m_store.closeCurrentSegmentation();
    EXPECT_EQ(sqlite(path, "SELECT name FROM segmentation_result ORDER BY id;"), "b\nc");
    std::lock_guard lock(m_mutex);
    EXPECT_EQ(m_deletions, (std::vector<std::tuple<bool, QString>>{{false, QString()}, {true, QString()}}));
}

TEST_F(SegmentationOperationsTest, ARefusedCommitKeepsTheResult)
{
    const auto path = openSegWithResults();
    {
        // The reader lives only inside these braces, so the first deletion runs while it exists
        // and the second after it is destroyed.
        testing::ReaderHoldingTheFile reader(path.string(), "segmentation_result");
        m_engine->deleteSegmentationResult(static_cast<int>(m_ids[0].value()));
    }
    // Nothing of the refused deletion stays: the next write goes through.
    m_engine->deleteSegmentationResult(static_cast<int>(m_ids[2].value()));
    m_store.closeCurrentSegmentation();
    // b survives its refused deletion, c is gone and a was never a target.
    EXPECT_EQ(sqlite(path, "SELECT name FROM segmentation_result ORDER BY id;"), "b\na");
    std::lock_guard lock(m_mutex);
    // The refused commit is reported as false with an empty message, followed by the success of
    // the second deletion.
    EXPECT_EQ(m_deletions, (std::vector<std::tuple<bool, QString>>{{false, QString()}, {true, QString()}}));
}

} // namespace
} // namespace zv::kelvo_analytics::engine_testing
