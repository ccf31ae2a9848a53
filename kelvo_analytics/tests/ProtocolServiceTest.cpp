// Protocol services: the test package's real server started, reached, watched and stopped by the
// local service (a TCP client on 127.0.0.1 for its liveness link, a REST client for its
// resources), a socket of the test's own as a foreign listener, and the service of a server
// started outside the system.

#include <kelvo_analytics/protocols/LocalProtocolService.h>
#include <kelvo_analytics/protocols/LocalhostProtocolService.h>
#include <kelvo_analytics/protocols/ProtocolClient.h>
#include <kelvo_analytics/protocols/Script.h>
#include <kelvo_analytics/testing/ProtocolPackages.h>
#include <kelvo_analytics/testing/ProtocolServerPeer.h>

#include <logging/Logger.h>
#include <networking/RestClient.h>

#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>
#include <testsupport/WaitForFile.h>
#include <testsupport/WaitUntil.h>

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace ka = zv::kelvo_analytics;
using ka::protocols::LocalhostProtocolService;
using ka::protocols::LocalProtocolService;
using ka::protocols::ProtocolService;
using ka::protocols::Script;

constexpr int WAIT_MS = 30000;
constexpr ProtocolService::Seconds CONNECT{10.0};
constexpr ProtocolService::Milliseconds HEARTBEAT{2000.0};

/// The port of the latest "Running protocol server on port <n>" line, 0 before there is one.
std::uint16_t announcedPort(const zv::test::LogCapture& log)
{
    const std::string marker = "Running protocol server on port ";
    const auto lines = log.matching(marker);
    if (lines.empty())
        return 0;
    const std::string& text = lines.back().text;
    return static_cast<std::uint16_t>(std::stoi(text.substr(text.find(marker) + marker.size())));
}

/// The running processes whose parent is this one and whose command line holds marker.
std::vector<int> childProcesses(const std::string& marker)
{
    std::vector<int> children;
    const std::string self = std::to_string(::getpid());
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream status(entry.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("PPid:", 0) == 0) {
                std::ifstream commandLine(entry.path() / "cmdline");
                const std::string arguments{std::istreambuf_iterator<char>(commandLine), {}};
                if (line.substr(line.find_first_not_of(" \t", 5)) == self
                    && arguments.find(marker) != std::string::npos)
                    children.push_back(std::stoi(name));
                break;
            }
        }
    }
    return children;
}

class ProtocolServiceTest : public ::testing::Test
{
protected:
    std::string path(const std::string& name) const { return (m_dir / name).string(); }

    std::map<QString, QString> environment(std::map<QString, QString> extra = {}) const
    {
        extra.emplace("KELVO_TEST_SERVER_LOG", QString::fromStdString(path("record.json")));
        return extra;
    }

    ka::testing::ServerRecord record() const { return ka::testing::readServerRecord(path("record.json")); }

    bool start(const std::map<QString, QString>& variables, ProtocolService::Seconds timeout = CONNECT)
    {
        return m_service.start(path("file.seg"), variables, {}, timeout, HEARTBEAT, [](double) {});
    }

    zv::test::TemporaryDir m_dir;
    const std::unique_ptr<zv::storage::ZipMemoryAccessor> m_module =
        ka::testing::zipPackage(ka::testing::testPackage());
    Script m_script{*m_module, Script::Step::Server};
    LocalProtocolService m_service{m_script, ka::testing::systemPython()};
};

TEST_F(ProtocolServiceTest, TheServerGetsTheSegmentationAndItsPortLastOnItsCommandLineAndAnswersThere)
{
    ASSERT_TRUE(start(environment({{"KELVO_TEST_DUMP", QString::fromStdString(path("dump.json"))}})));
    EXPECT_TRUE(m_service.isRunning());
    const std::uint16_t port = m_service.port();
    ASSERT_NE(port, 0);
    const auto dump = zv::test::waitForFile(m_dir / "dump.json", std::chrono::milliseconds(WAIT_MS));
    ASSERT_TRUE(dump);
    const QJsonArray argv = QJsonDocument::fromJson(QByteArray::fromStdString(*dump)).object().value("argv").toArray();
    ASSERT_GE(argv.size(), 5);
    std::vector<std::string> last;
    for (qsizetype i = argv.size() - 4; i < argv.size(); ++i)
        last.push_back(argv.at(i).toString().toStdString());
    EXPECT_EQ(last, (std::vector<std::string>{"--seg_path", path("file.seg"), "--port", std::to_string(port)}));
    EXPECT_EQ(argv.at(0).toString().toStdString(), "server.py");

    const zv::networking::RestClient rest(port);
    const auto metadata = rest.get("/metadata", zv::networking::RestClient::Milliseconds(2000));
    ASSERT_TRUE(metadata);
    EXPECT_EQ(metadata->value("protocol_name").toString(), "Cell count");
}

TEST_F(ProtocolServiceTest, TheServerReceivesALivenessByteAboutEveryHeartbeatInterval)
{
    ASSERT_TRUE(start(environment()));
    // The test's thread is the service's: its events must run for the heartbeats to go out.
    ASSERT_TRUE(zv::test::waitUntil([&] { return record().liveness.size() >= 3; }, std::chrono::milliseconds(WAIT_MS)));
    const std::vector<double> arrivals = record().liveness;
    // A timer may fire a little early, never a whole interval early.
    EXPECT_GE(arrivals[2] - arrivals[0], 3.6);
    EXPECT_TRUE(m_service.isRunning());
    EXPECT_TRUE(record().requests.empty()) << "the liveness link was taken for requests";
}

TEST_F(ProtocolServiceTest, ASecondStartWarnsAndKeepsThePort)
{
    ASSERT_TRUE(start(environment()));
    const std::uint16_t port = m_service.port();
    zv::test::LogCapture log;
    EXPECT_TRUE(start(environment()));
    EXPECT_TRUE(log.contains(" Server or script is already running", spdlog::level::warn));
    EXPECT_FALSE(log.contains("Running protocol server on port"));
    EXPECT_EQ(m_service.port(), port);
    EXPECT_TRUE(m_service.isRunning());
}

TEST_F(ProtocolServiceTest, AServerThatNeverListensFailsAfterTheTimeOutAndIsGone)
{
    // The port is free when the service chooses it, not reserved: a process of this machine that
    // listened on it during the second would be refused as not the protocol server (see
    // AForeignListenerOnThePortMakesTheStartFail). A socket of the test's own holds the port,
    // bound without listening, from the line that names it on: a connection there is refused
    // until the time-out, and nobody else can listen there meanwhile.
    zv::test::LogCapture log;
    bool held = false;
    bool started = true;
    for (int attempt = 0; attempt < 3 && !held; ++attempt) {
        SCOPED_TRACE(attempt);
        std::mutex mutex;
        int holder = -1;
        const int handle = zv::logger::registerLoggingHandle(zv::logger::TextCallback([&](const std::string& line) {
            const std::string marker = "Running protocol server on port ";
            const auto at = line.find(marker);
            if (at == std::string::npos)
                return;
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(line.substr(at + marker.size()))));
            const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            std::lock_guard lock(mutex);
            holder = fd;
            held = bound;
        }));
        started = start(environment({{"KELVO_TEST_SERVER_MODE", "silent"},
                                     {"KELVO_TEST_PID", QString::fromStdString(path("pid"))}}),
                        ProtocolService::Seconds(1.0));
        zv::logger::unregisterLoggingHandle(handle);
        std::lock_guard lock(mutex);
        if (holder >= 0)
            ::close(holder);
    }
    // Another process bound the port before the line named it, three times over.
    ASSERT_TRUE(held) << "the test could not hold the port";
    EXPECT_FALSE(started);
    EXPECT_TRUE(log.contains(" Could not connect to protocol server (timed out)", spdlog::level::err));
    EXPECT_FALSE(log.contains(" is not the protocol server"));
    EXPECT_FALSE(m_service.isRunning());
    EXPECT_EQ(m_service.port(), 0);
    // On a busy machine the second may be over before the server's thread has started Python,
    // or before Python has written its id: then no server was left to end. Either way no child
    // of this process outlives the failed start.
    EXPECT_EQ(childProcesses(path("file.seg")), std::vector<int>{}) << "the server still runs";
    if (const int pid = ka::testing::waitForPidFile(path("pid"), 0ms); pid > 0) {
        EXPECT_TRUE(ka::testing::waitForProcessEnd(pid, 0ms)) << "the server still runs";
    }
}

TEST_F(ProtocolServiceTest, APortTakenBeforeTheServerCouldListenIsExchangedForAnother)
{
    // A socket of the test's own takes the first port the moment the line names it (bound, not
    // listening), as another process's socket may in the moment before the server binds it: the
    // server ends at once, and the service tries another port.
    zv::test::LogCapture log;
    std::mutex mutex;
    int holder = -1;
    std::uint16_t held = 0;
    const int handle = zv::logger::registerLoggingHandle(zv::logger::TextCallback([&](const std::string& line) {
        const std::string marker = "Running protocol server on port ";
        const auto at = line.find(marker);
        std::lock_guard lock(mutex);
        if (at == std::string::npos || holder >= 0)
            return;
        const auto port = static_cast<std::uint16_t>(std::stoi(line.substr(at + marker.size())));
        holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            held = port;
    }));
    const bool started = start(environment());
    zv::logger::unregisterLoggingHandle(handle);
    {
        std::lock_guard lock(mutex);
        ASSERT_NE(held, 0) << "the test could not hold the port";
    }
    ASSERT_TRUE(started);
    EXPECT_NE(m_service.port(), held);
    EXPECT_TRUE(log.contains(" Port " + std::to_string(held)
                                 + " was taken before the protocol server could listen on it: trying another",
                             spdlog::level::warn));
    EXPECT_FALSE(log.contains("(timed out)"));
    const ka::protocols::ProtocolClient client(m_service.port());
    EXPECT_EQ(client.getMetadata(ProtocolService::Seconds(2.0)).value("protocol_name").toString(), "Cell count");
    m_service.stop();
    ::close(holder);
}

TEST_F(ProtocolServiceTest, AServerStepThatFailsIsLoggedAndTheStartFails)
{
    zv::test::LogCapture log;
    EXPECT_FALSE(start(environment({{"KELVO_TEST_FAIL", "3"}}), ProtocolService::Seconds(1.0)));
    EXPECT_TRUE(log.contains(" Error in the fluo server: server script failed with error code: 3", spdlog::level::err));
    EXPECT_FALSE(m_service.isRunning());
    EXPECT_EQ(m_service.port(), 0);
}

TEST_F(ProtocolServiceTest, AServerExitingByItselfIsReportedAndTheServiceEndsIdle)
{
    zv::test::LogCapture log;
    ASSERT_TRUE(start(environment({{"KELVO_TEST_SERVER_EXIT", "1"}})));
    ASSERT_TRUE(
        zv::test::waitUntil([&] { return log.contains(" Unexpected server disconnection", spdlog::level::err); },
                            std::chrono::milliseconds(WAIT_MS)));
    EXPECT_FALSE(m_service.isRunning());
    EXPECT_EQ(m_service.port(), 0);
    // The client went through the event loop; a later stop finds nothing to do.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_service.stop();
    EXPECT_FALSE(m_service.isRunning());
}

TEST_F(ProtocolServiceTest, AStoppedServiceStartsAgainWithAServerOfItsOwn)
{
    ASSERT_TRUE(start(environment({{"KELVO_TEST_PID", QString::fromStdString(path("pid"))}})));
    const int first = ka::testing::waitForPidFile(path("pid"), std::chrono::milliseconds(WAIT_MS));
    ASSERT_GT(first, 0);
    std::filesystem::remove(m_dir / "pid");
    zv::test::LogCapture log;
    m_service.stop();
    EXPECT_TRUE(log.contains(" Stopping protocol server", spdlog::level::info));
    EXPECT_FALSE(log.contains("Unexpected server disconnection"));
    EXPECT_TRUE(ka::testing::waitForProcessEnd(first, 0ms)) << "stop left the server running";
    EXPECT_FALSE(m_service.isRunning());
    EXPECT_EQ(m_service.port(), 0);

    ASSERT_TRUE(start(environment({{"KELVO_TEST_PID", QString::fromStdString(path("pid"))}})));
    const int second = ka::testing::waitForPidFile(path("pid"), std::chrono::milliseconds(WAIT_MS));
    EXPECT_NE(second, first);
    const ka::protocols::ProtocolClient client(m_service.port());
    EXPECT_EQ(client.getMetadata(ProtocolService::Seconds(2.0)).value("protocol_name").toString(), "Cell count");
    // Stopping and handling the closed connection happen on this thread's event loop only.
    QCoreApplication::processEvents();
    EXPECT_FALSE(log.contains("Unexpected server disconnection"));
}

TEST_F(ProtocolServiceTest, AForeignListenerOnThePortMakesTheStartFail)
{
    zv::test::LogCapture log;
    // The server never listens; a socket of this process takes its port as soon as it is named.
    auto foreign = std::async(std::launch::async, [&log] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_MS);
        std::uint16_t port = 0;
        while ((port = announcedPort(log)) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        const bool listening =
            ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 4) == 0;
        return std::make_pair(fd, listening);
    });
    const bool started =
        start(environment({{"KELVO_TEST_SERVER_MODE", "silent"}}), ProtocolService::Seconds(WAIT_MS / 1000.0));
    const auto [fd, listening] = foreign.get();
    ::close(fd);
    ASSERT_TRUE(listening) << "the test could not take the port";
    EXPECT_FALSE(started);
    EXPECT_TRUE(
        log.contains(" The listener on port " + std::to_string(announcedPort(log)) + " is not the protocol server",
                     spdlog::level::err));
    EXPECT_FALSE(m_service.isRunning());
    EXPECT_EQ(m_service.port(), 0);
}

TEST_F(ProtocolServiceTest, TheServersProgressGoesToTheLatestCallback)
{
    // Called on the server's thread.
    std::mutex mutex;
    std::vector<double> first;
    std::vector<double> latest;
    ASSERT_TRUE(m_service.start(path("file.seg"), environment({{"KELVO_TEST_SERVER_PROGRESS", "0.5"}}), {}, CONNECT,
                                HEARTBEAT, [&](double ratio) {
                                    std::lock_guard lock(mutex);
                                    first.push_back(ratio);
                                }));
    m_service.setProgressCallback([&](double ratio) {
        std::lock_guard lock(mutex);
        latest.push_back(ratio);
    });
    const ka::protocols::ProtocolClient client(m_service.port());
    client.getMetadata(ProtocolService::Seconds(2.0));
    EXPECT_TRUE(zv::test::waitUntil(
        [&] {
            std::lock_guard lock(mutex);
            return !latest.empty();
        },
        std::chrono::milliseconds(WAIT_MS)));
    std::lock_guard lock(mutex);
    EXPECT_EQ(latest, std::vector<double>{0.5});
    EXPECT_TRUE(first.empty());
}

TEST_F(ProtocolServiceTest, StopOnAServiceNeverStartedLogsNothing)
{
    zv::test::LogCapture log;
    m_service.stop();
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(m_service.port(), 0);
    EXPECT_FALSE(m_service.isRunning());
}

TEST(LocalhostProtocolServiceTest, ReportsItsPortAsRunningAndIgnoresStartAndStop)
{
    LocalhostProtocolService service(8050);
    EXPECT_TRUE(service.start("/x.seg", {}, {}, ProtocolService::Seconds(1.0), HEARTBEAT, [](double) {}));
    EXPECT_TRUE(service.isRunning());
    EXPECT_EQ(service.port(), 8050);
    service.setProgressCallback([](double) {});
    service.stop();
    EXPECT_TRUE(service.isRunning());
    EXPECT_EQ(service.port(), 8050);
}

} // namespace
