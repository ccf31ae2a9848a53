// The protocol server helper: the selected protocol's real server started through its service
// on the open segmentation file, and progress callbacks observed through the real timings and
// the engine's events object.

#include <kelvo_analytics/KelvoAnalyticsEvents.h>
#include <kelvo_analytics/protocols/IProtocol.h>
#include <kelvo_analytics/protocols/InstallInfo.h>
#include <kelvo_analytics/protocols/ProtocolFactory.h>
#include <kelvo_analytics/protocols/ProtocolService.h>
#include <kelvo_analytics/protocols/ServerProtocolHelper.h>
#include <kelvo_analytics/testing/ProtocolPackages.h>
#include <kelvo_analytics/testing/ProtocolServerPeer.h>

#include <networking/RestClient.h>
#include <record_store/RecordStore.h>

#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>
#include <testsupport/WaitForFile.h>
#include <testsupport/WaitUntil.h>

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace ka = zv::kelvo_analytics;
using ka::ServerProtocolHelper;
using ka::protocols::InstallInfo;
using ka::protocols::IProtocol;

// The longest a wait may take, in milliseconds, and not a fixed delay: the waits end as soon as
// their condition holds.
constexpr int WAIT_MS = 30000;
const zv::networking::RestClient::Milliseconds REQUEST_TIMEOUT{2000.0};

// The metadata comes from the test package, so the records differ in their path alone. That path
// is either a package file or "/localhost/" with a port, which stands for a server that is already
// running.
InstallInfo recordWithPath(const std::string& path)
{
    InstallInfo record =
        ka::protocols::loadMetadataJson(ka::protocols::parseJsonData(ka::testing::testPackage().at("metadata.json")));
    record.path().setValue(path);
    return record;
}

// The name is asked of the server itself, so the right answer shows that the client reaches it.
// Without a reply the result is a text no test expects, instead of a dereferenced empty value.
std::string protocolName(const zv::networking::RestClient& client)
{
    const auto metadata = client.get("/metadata", REQUEST_TIMEOUT);
    return metadata ? metadata->value("protocol_name").toString().toStdString() : "no answer";
}

// A test puts its protocol into m_protocol and builds a helper on it, the store and the events
// object. Left null, m_protocol means that no protocol is selected.
class ServerProtocolHelperTest : public ::testing::Test
{
protected:
    // The segmentation has to be open before a server is started, because its path is one of the
    // server's arguments.
    void SetUp() override { m_store.openSegmentation(m_seg); }
    void TearDown() override { m_store.closeCurrentSegmentation(); }

    ServerProtocolHelper helper(std::map<QString, QString> environment = {})
    {
        return ServerProtocolHelper(m_events, m_protocol, m_store, std::move(environment), {});
    }

    // Declared ahead of the path built from it and of the store that opens the file, so the folder
    // exists first and is removed last.
    zv::test::TemporaryDir m_dir;
    const std::string m_seg = (m_dir / "file.seg").string();
    ka::KelvoAnalyticsEvents m_events;
    zv::storage::RecordStore m_store{zv::storage::StorageType::Sqlite3};
    std::unique_ptr<IProtocol> m_protocol;
};

// The peer is already listening, so the service reports a running server that this helper never
// started. The helper must not stop at that report, as it would have no client to hand out: the
// first call still starts and makes one, the second leaves it alone.
TEST_F(ServerProtocolHelperTest, TheFirstEnsureStartsEvenWhenTheServiceSaysItRuns)
{
    const ka::testing::ProtocolServerPeer server;
    // The path below is built from the port, so there has to be one; the peer's output explains a
    // failure.
    ASSERT_NE(server.port(), 0) << server.output();
    m_protocol = ka::protocols::createProtocol(recordWithPath("/localhost/" + std::to_string(server.port())));
    // The condition this test is about: if the service did not report a running server, the first
    // start would prove nothing.
    ASSERT_TRUE(m_protocol->service().isRunning());

    ServerProtocolHelper serverHelper(m_events, m_protocol, m_store, {}, {});
    EXPECT_EQ(serverHelper.restClient(), nullptr);
    ASSERT_TRUE(serverHelper.ensureServerRunning());
    zv::networking::RestClient* client = serverHelper.restClient();
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(protocolName(*client), "Cell count");
    // Running with a client: nothing is started again.
    EXPECT_TRUE(serverHelper.ensureServerRunning());
    // The same pointer shows that the client was kept and not replaced by an equal one.
    EXPECT_EQ(serverHelper.restClient(), client);
}

// The server is first started from the package, then stopped through the service, without the
// helper being told. The helper still has a client at that point, so it has to ask the service
// again at each call to notice.
TEST_F(ServerProtocolHelperTest, APackagesServerRunsOnTheOpenSegmentationAndIsStartedAgainOnceStopped)
{
    zv::test::TemporaryDir packages;
    ka::testing::writeModule((packages / "cellcount.ka").string(), ka::testing::testPackage());
    m_protocol = ka::protocols::createProtocol(recordWithPath((packages / "cellcount.ka").string()));
    const std::string dump = (m_dir / "dump.json").string();
    // The variable names the file into which the test server writes how it was called; the
    // arguments are read from it below.
    ServerProtocolHelper serverHelper(m_events, m_protocol, m_store,
                                      {{"KELVO_TEST_DUMP", QString::fromStdString(dump)}}, {});

    ASSERT_TRUE(serverHelper.ensureServerRunning());
    ASSERT_NE(serverHelper.restClient(), nullptr);
    EXPECT_EQ(protocolName(*serverHelper.restClient()), "Cell count");
    // The server writes in its own time, so the file is waited for and not assumed to be there
    // once the server answers.
    const auto written = zv::test::waitForFile(dump, std::chrono::milliseconds(WAIT_MS));
    ASSERT_TRUE(written);
    const QJsonArray argv =
        QJsonDocument::fromJson(QByteArray::fromStdString(*written)).object().value("argv").toArray();
    // The next check counts back from the end: with four arguments, the segmentation file is
    // expected at index 1.
    ASSERT_GE(argv.size(), 4);
    EXPECT_EQ(argv.at(argv.size() - 3).toString().toStdString(), m_seg);

    m_protocol->service().stop();
    EXPECT_FALSE(m_protocol->service().isRunning());
    ASSERT_TRUE(serverHelper.ensureServerRunning());
    EXPECT_TRUE(m_protocol->service().isRunning());
    // The client is asked for again and not kept from before the stop, so the check also holds if
    // the restart made a new one.
    EXPECT_EQ(protocolName(*serverHelper.restClient()), "Cell count");
}

// A missing protocol is answered with false and a logged error. The client stays null, so callers
// have to look at the result before they use it.
TEST_F(ServerProtocolHelperTest, WithoutSelectedProtocolNoServerStarts)
{
    zv::test::LogCapture log;
    ServerProtocolHelper serverHelper(m_events, m_protocol, m_store, {}, {});
    EXPECT_FALSE(serverHelper.ensureServerRunning());
    EXPECT_EQ(serverHelper.restClient(), nullptr);
    EXPECT_TRUE(log.contains(" No protocol selected to start a server for", spdlog::level::err));
}

/// The remaining size a callback has reported, read back from the timings' own warning: a size
/// reported again unchanged is "ignored" with both values named.
bool reportsRemaining(const zv::test::LogCapture& log, std::size_t size)
{
    // The warning appears when a size is repeated, so a test has to report the same value twice:
    // after 7500 and 7500 again, the text holds "data size=7500 / remaining size=7500".
    const std::string both = std::to_string(size);
    return log.contains("Timing measurement ignored: data size=" + both + " / remaining size=" + both);
}

// A step counts 10000 units, so 0.25 finished leaves 10000 x (1 - 0.25) = 7500. Values outside 0
// to 1 are clamped: 1.5 leaves 0 and -0.5 leaves 10000. Not-a-number counts as nothing done,
// infinity as all done.
TEST_F(ServerProtocolHelperTest, ACallbackReportsTheRemainingPartOfItsStepClampedToIt)
{
    ServerProtocolHelper serverHelper(m_events, m_protocol, m_store, {}, {});
    const std::vector<std::pair<double, std::size_t>> cases{{0.25, 7500},
                                                            {1.0, 0},
                                                            {0.0, 10000},
                                                            {1.5, 0},
                                                            {-0.5, 10000},
                                                            {std::numeric_limits<double>::quiet_NaN(), 10000},
                                                            {std::numeric_limits<double>::infinity(), 0}};
    for (const auto& [finished, remaining] : cases) {
        SCOPED_TRACE(finished);
        // A new callback begins a new step, so no case is measured against the size reported by
        // the one before.
        const auto callback = serverHelper.generateReportCallBack();
        zv::test::LogCapture log;
        // The first call sets the size, the second repeats it and so brings out the warning that
        // is read below.
        callback(finished);
        callback(finished);
        EXPECT_TRUE(reportsRemaining(log, remaining));
    }
}

// If both callbacks shared one step, second(0.5) at the end would follow a remaining size of 7500
// and be a change to 5000, not a repetition, and the last check would fail.
TEST_F(ServerProtocolHelperTest, MinusOneOnlyRestartsTheTimerAndEachCallbackHasItsOwnStep)
{
    ServerProtocolHelper serverHelper(m_events, m_protocol, m_store, {}, {});
    const auto first = serverHelper.generateReportCallBack();
    const auto second = serverHelper.generateReportCallBack();
    // Both sizes are set before the capture starts, so it holds only what the later calls cause.
    first(0.25);
    second(0.5);
    zv::test::LogCapture log;
    // -1 is a signal and is not clamped as -0.5 is, which would report 10000. The size of 7500
    // survives it, as the repeated 0.25 then shows.
    first(-1.0);
    EXPECT_TRUE(log.matching("Timing measurement").empty()) << "-1 reported a size";
    first(0.25);
    EXPECT_TRUE(reportsRemaining(log, 7500));
    second(0.5);
    EXPECT_TRUE(reportsRemaining(log, 5000));
}

// One call of the callback has to bring at least two signals: they follow a period of their own
// and not the calls.
TEST_F(ServerProtocolHelperTest, ProgressArrivesPeriodicallyAsSegmentationProgress)
{
    std::mutex mutex;
    std::vector<std::pair<int, double>> reports;
    QObject::connect(
        &m_events, &ka::KelvoAnalyticsEvents::segmentationProgress, &m_events,
        [&](int percentage, double remaining) {
            std::lock_guard lock(mutex);
            reports.emplace_back(percentage, remaining);
        },
        Qt::DirectConnection);
    ServerProtocolHelper serverHelper(m_events, m_protocol, m_store, {}, {});
    const auto callback = serverHelper.generateReportCallBack();
    // A quarter of the task done in two seconds: the time the task takes is the input here, so
    // the test lets it pass (the estimate of the rest, about six seconds, is then reported at each
    // period while it lasts).
    const auto quarter = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    ASSERT_TRUE(zv::test::waitUntil([&] { return std::chrono::steady_clock::now() >= quarter; },
                                    std::chrono::milliseconds(WAIT_MS)));
    callback(0.25);
    const bool arrived = zv::test::waitUntil(
        [&] {
            // Locked anew for each look and released in between, so that further reports can be
            // added while the test waits.
            std::lock_guard lock(mutex);
            return reports.size() >= 2;
        },
        std::chrono::milliseconds(WAIT_MS));
    // Keeps the vector still while it is read. Being declared after serverHelper, the lock is
    // released before the helper is destroyed, so a report that waits for it can finish.
    std::lock_guard lock(mutex);
    ASSERT_TRUE(arrived) << reports.size() << " reports";
    for (const auto& [percentage, remaining] : reports) {
        // The exact figures depend on how fast the machine runs, so only their ranges are checked.
        EXPECT_GT(percentage, 0);
        EXPECT_LE(percentage, 100);
        EXPECT_GT(remaining, 0.0);
    }
}

} // namespace
