// The TCP command link on a real socket: a ZVSystem serving on its own thread, Python's socket as
// the client.

#include "SystemOnThread.h"
#include "VolFixture.h"

#include <system/TcpCommandLineReader.h>
#include <system/TcpServerCommands.h>
#include <system/ZVSystemArguments.h>

#include <networking/ConnectionLimits.h>
#include <networking/TcpSarnikServer.h>
#include <storage/OpenedFilesCoordinator.h>
#include <storage/vol_files/FrameAccessor.h>
#include <storage/vol_files/VolFileManager.h>
#include <testsupport/ChildProcess.h>
#include <testsupport/IsolatedSettings.h>
#include <testsupport/LogCapture.h>
#include <testsupport/ScopedEnv.h>
#include <testsupport/TemporaryDir.h>
#include <zvtools/CommandLineParser.h>

#include <gtest/gtest.h>

#include <QByteArray>
#include <QTcpSocket>

#include <boost/filesystem/operations.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using zv::ZVSystem;
using zv::system::test::SystemOnThread;
using zv::system::test::waitUntil;

constexpr const char* TOKEN = "0123456789abcdef-link-token-of-the-test";

std::string hex(const std::string& bytes)
{
    return QByteArray::fromStdString(bytes).toHex().toStdString();
}

/// What the system did on the link, in the order of its log lines.
std::vector<std::string> effects(const zv::test::LogCapture& log)
{
    std::vector<std::string> found;
    for (const auto& line : log.lines()) {
        const std::string& text = line.text;
        const auto open = text.find("TCP connection - request to open vol file ");
        if (open != std::string::npos) {
            std::string rest = text.substr(open + 42);
            while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r'))
                rest.pop_back();
            found.push_back("open " + rest);
        } else if (text.find("request to setFrame while frameAccessor has not been created yet") != std::string::npos) {
            found.push_back("setFrame without accessor");
        } else if (text.find("TCP connection - request to setFrame ") != std::string::npos) {
            found.push_back("setFrame");
        } else if (text.find("CloseFile command doesn't expect any argument. Ignoring received: ")
                   != std::string::npos) {
            found.push_back("close argument ignored");
        } else if (text.find("TCP connection - request to close file") != std::string::npos) {
            found.push_back("close");
        }
    }
    return found;
}

class TcpCommandServerTest : public ::testing::Test
{
protected:
    TcpCommandServerTest() : port(zv::TcpSarnikServer::findAvailableTcpPort())
    {
        system.run([this](ZVSystem& s) {
            // Requests are recorded, not opened: the line table is about the link.
            s.changeOpenVolFileRequestHandle([](const QString&, std::int64_t) {});
            s.initializeTcpServer(port);
        });
    }

    /// Runs the Python client; how the connection ended ("closed", "reset").
    /// repeated: further chunks, each its bytes the given number of times.
    std::string client(const std::string& mode, const std::vector<std::string>& chunks,
                       const std::vector<std::pair<std::size_t, std::string>>& repeated = {})
    {
        std::vector<std::string> argv{"/usr/bin/python3", ZV_SYSTEM_TESTS_DIR "/data/tcp_link_client.py",
                                      std::to_string(port), mode};
        for (const auto& chunk : chunks)
            argv.push_back(hex(chunk));
        for (const auto& [count, bytes] : repeated)
            argv.push_back(std::to_string(count) + "x" + hex(bytes));
        const zv::test::ChildOutcome outcome = zv::test::runProgram(argv);
        EXPECT_TRUE(outcome.exited && outcome.exitCode == 0) << outcome.output;
        std::string output = outcome.output;
        while (!output.empty() && output.back() == '\n')
            output.pop_back();
        return output;
    }

    /// The time of the system's frame accessor; -1 without one.
    double accessorTime()
    {
        return system.run([](ZVSystem& s) {
            const auto accessor = s.mainFrameAccessor();
            return accessor ? accessor->time().count() : -1.0;
        });
    }

    void connectLink()
    {
        socket.connectToHost("127.0.0.1", port);
        ASSERT_TRUE(socket.waitForConnected(20000));
    }

    void send(const std::string& line)
    {
        socket.write(QByteArray::fromStdString(line));
        ASSERT_TRUE(socket.waitForBytesWritten(20000));
    }

    zv::test::IsolatedSettings settings;
    zv::test::ScopedEnv token{zv::TcpServerCommands::TOKEN_VARIABLE, std::string(TOKEN)};
    zv::test::LogCapture log;
    std::uint16_t port;
    SystemOnThread system;
    QTcpSocket socket;
};

struct LineCase
{
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> effects;
};

TEST_F(TcpCommandServerTest, CommandLinesAfterTheTokenApplyAndMalformedOnesChangeNothing)
{
    const std::string auth = std::string("auth|") + TOKEN + "\n";
    const std::vector<LineCase> cases = {
        {"open at 1500", {auth + "openVol|p*1500\n"}, {"open p at timestamp 1500"}},
        {"set frame without file", {auth + "setFrame|2500\n"}, {"setFrame without accessor"}},
        {"close", {auth + "closeFile|\n"}, {"close"}},
        {"close with an argument", {auth + "closeFile|x\n"}, {"close argument ignored", "close"}},
        {"line end CR LF", {auth + "closeFile|\r\n"}, {"close"}},
        {"capital S", {auth + "SetFrame|1\n"}, {}},
        {"fraction", {auth + "setFrame|1.5\n"}, {}},
        {"nothing behind the bar", {auth + "setFrame|\n"}, {}},
        {"three parts", {auth + "openVol|a*b*1\n"}, {}},
        {"no bar", {auth + "closeFile\n"}, {}},
        {"two bars", {auth + "closeFile||\n"}, {}},
        {"two lines in one write", {auth + "closeFile|\nopenVol|q*7\n"}, {"close", "open q at timestamp 7"}},
        {"one line in two writes", {auth + "openVol|sp", "lit*9\n"}, {"open split at timestamp 9"}},
        {"token in a write of its own",
         {"auth|", std::string(TOKEN) + "\nsetFrame|1\n"},
         {"setFrame without accessor"}},
        {"no line end at the end", {auth + "closeFile|"}, {}},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        EXPECT_EQ(client("half-close", c.chunks), "closed");
        EXPECT_EQ(effects(log), c.effects);
    }
}

TEST_F(TcpCommandServerTest, AConnectionWithoutTheTokenAppliesNothingAndIsClosed)
{
    const std::vector<LineCase> cases = {
        {"no token", {"closeFile|\nsetFrame|1\n"}, {}},
        {"wrong token", {"auth|0123456789abcdef-link-token-of-the-tesT\ncloseFile|\n"}, {}},
        {"shorter token", {"auth|0123\ncloseFile|\n"}, {}},
        {"empty token", {"auth|\ncloseFile|\n"}, {}},
        {"token twice", {std::string("auth|") + TOKEN + TOKEN + "\ncloseFile|\n"}, {}},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        const std::string ending = client("keep", c.chunks);
        EXPECT_TRUE(ending == "closed" || ending == "reset") << ending;
        EXPECT_EQ(effects(log), c.effects);
        EXPECT_EQ(log.matching("did not carry the link's token").size(), 1U);
        for (const auto& line : log.lines())
            EXPECT_EQ(line.text.find("0123456789abcdef"), std::string::npos) << line.text;
    }
}

TEST_F(TcpCommandServerTest, AnOverlongLineClosesTheConnection)
{
    const std::string auth = std::string("auth|") + TOKEN + "\n";
    const std::size_t overlong = zv::system::TcpCommandLineReader::MAX_LINE + 1;
    struct OverlongCase
    {
        const char* name;
        std::vector<std::string> chunks;
        std::pair<std::size_t, std::string> repeated;
        std::vector<std::string> tail;
    };
    const std::vector<OverlongCase> cases = {
        {"unterminated", {auth + "openVol|"}, {overlong, "a"}, {}},
        {"terminated later", {auth + "openVol|"}, {overlong, "a"}, {"*1\ncloseFile|\n"}},
        {"long first line", {"auth|"}, {overlong, "a"}, {"\ncloseFile|\n"}},
    };
    for (const OverlongCase& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        std::vector<std::pair<std::size_t, std::string>> repeated{c.repeated};
        for (const auto& tail : c.tail)
            repeated.emplace_back(1, tail);
        const std::string ending = client("keep", c.chunks, repeated);
        EXPECT_TRUE(ending == "closed" || ending == "reset") << ending;
        EXPECT_EQ(effects(log), std::vector<std::string>{});
        EXPECT_EQ(log.matching("TCP connection closed: a line exceeded 65536 bytes").size(), 1U);
    }
}

TEST_F(TcpCommandServerTest, AFirstLineThatDoesNotComeInTimeClosesTheConnection)
{
    // Connected, a part of the first line sent, then nothing: the server closes by itself.
    EXPECT_EQ(client("keep", {"auth|01234"}), "closed");
    EXPECT_EQ(log.matching("its command did not complete in time").size(), 1U);
}

/// An admitted client's line has its own time from its first byte: writes that each end one line
/// and begin the next keep the connection for longer than that time in all, while one line that
/// only grows, however often, is closed once its time is up.
TEST_F(TcpCommandServerTest, AnUnfinishedLineHasItsTimeFromItsOwnFirstByte)
{
    using Clock = std::chrono::steady_clock;
    // The client's pace: a write this long after the one before, well inside a line's time.
    constexpr auto PACE = std::chrono::milliseconds(400);
    constexpr auto LINE_TIME = std::chrono::seconds(5);
    const auto writeBytes = [this](const std::string& bytes) {
        socket.write(QByteArray::fromStdString(bytes));
        return socket.waitForBytesWritten(20000);
    };
    const auto timedOut = [this] { return log.matching("its command did not complete in time").size(); };

    connectLink();
    send(std::string("auth|") + TOKEN + "\nsetFrame|");
    // Each write carries the end of one line and the beginning of the next, for half as long
    // again as a line's time.
    const int lines = 3 * static_cast<int>(LINE_TIME / PACE) / 2;
    auto next = Clock::now();
    for (int i = 1; i < lines; ++i) {
        next += PACE;
        std::this_thread::sleep_until(next);
        ASSERT_TRUE(writeBytes(std::to_string(i) + "\nsetFrame|")) << i;
        ASSERT_TRUE(waitUntil([&] { return effects(log).size() == static_cast<std::size_t>(i) || timedOut() > 0; }));
        ASSERT_EQ(timedOut(), 0U) << "closed after " << i << " lines";
    }
    ASSERT_TRUE(writeBytes("0\n"));
    ASSERT_TRUE(waitUntil([&] { return effects(log).size() == static_cast<std::size_t>(lines); }))
        << effects(log).size();
    EXPECT_EQ(effects(log), std::vector<std::string>(static_cast<std::size_t>(lines), "setFrame without accessor"));
    EXPECT_FALSE(socket.waitForDisconnected(0));
    EXPECT_EQ(socket.state(), QAbstractSocket::ConnectedState);

    // One line that only grows: its time runs from its first byte, whatever comes after it.
    const std::string line = "openVol|" + std::string(40, 'p');
    const auto firstByte = Clock::now();
    ASSERT_TRUE(writeBytes(line.substr(0, 1)));
    std::size_t sent = 1;
    while (sent < line.size()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(firstByte + PACE * sent - Clock::now());
        if (waitUntil([&] { return timedOut() > 0; }, std::max(left, std::chrono::milliseconds(0))))
            break;
        writeBytes(line.substr(sent++, 1));
    }
    const auto closed = Clock::now();
    EXPECT_EQ(timedOut(), 1U);
    EXPECT_LT(sent, line.size()) << "closed only once the line had stopped growing";
    EXPECT_GE(closed - firstByte, LINE_TIME);
    EXPECT_TRUE(socket.state() == QAbstractSocket::UnconnectedState || socket.waitForDisconnected(20000));
    EXPECT_EQ(effects(log).size(), static_cast<std::size_t>(lines));
}

/// A connection of another local process, without the token, while the authorised client is
/// connected: it is closed on its own, and the authorised client's half line and next command go
/// on as if it had never come.
TEST_F(TcpCommandServerTest, AStrangersConnectionNeitherCutsNorFeedsTheAdmittedOne)
{
    const std::string auth = std::string("auth|") + TOKEN + "\n";
    struct StrangerCase
    {
        const char* name;
        std::string sent;     // what the stranger sends, and then it waits
        const char* closedBy; // the server's log line that closes it
        bool halfLine;        // the authorised client has half a line pending meanwhile
    };
    const std::vector<StrangerCase> cases = {
        {"wrong token", "auth|0123456789abcdef-link-token-of-the-tesT\ncloseFile|\n", "did not carry the link's token",
         true},
        {"commands without a token", "closeFile|\nsetFrame|1\n", "did not carry the link's token", true},
        {"over-long first line", "auth|" + std::string(zv::system::TcpCommandLineReader::MAX_LINE + 1, 'a'),
         "a line exceeded 65536 bytes", true},
        // Its first line's deadline runs out; the admitted client's, which has none running, is
        // not touched (a half line of its own would meet its own deadline meanwhile).
        {"silent", "", "its command did not complete in time", false},
    };
    connectLink();
    send(auth + "closeFile|\n");
    ASSERT_TRUE(waitUntil([&] { return effects(log).size() == 1U; }));
    for (const StrangerCase& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        if (c.halfLine)
            send("openVol|p");
        QTcpSocket stranger;
        stranger.connectToHost("127.0.0.1", port);
        ASSERT_TRUE(stranger.waitForConnected(20000));
        if (!c.sent.empty()) {
            stranger.write(QByteArray::fromStdString(c.sent));
            ASSERT_TRUE(stranger.waitForBytesWritten(20000));
        }
        ASSERT_TRUE(waitUntil([&] { return log.matching(c.closedBy).size() == 1U; }));
        EXPECT_TRUE(stranger.state() == QAbstractSocket::UnconnectedState || stranger.waitForDisconnected(20000));
        send(c.halfLine ? "*1500\n" : "setFrame|1\n");
        const std::vector<std::string> expected{c.halfLine ? "open p at timestamp 1500" : "setFrame without accessor"};
        ASSERT_TRUE(waitUntil([&] { return !effects(log).empty(); }));
        EXPECT_EQ(effects(log), expected);
        EXPECT_EQ(socket.state(), QAbstractSocket::ConnectedState);
    }
    socket.abort();
}

/// Connections that have not shown the token are held up to the gate's number; the next one
/// closes the oldest of them, never the admitted client.
TEST_F(TcpCommandServerTest, BeyondTheWaitingConnectionsTheOldestGoesAndTheAdmittedOneStays)
{
    connectLink();
    send(std::string("auth|") + TOKEN + "\ncloseFile|\n");
    ASSERT_TRUE(waitUntil([&] { return effects(log).size() == 1U; }));
    const int held = zv::networking::ConnectionLimits{}.connections;
    std::vector<std::unique_ptr<QTcpSocket>> strangers;
    for (int i = 0; i <= held; ++i) {
        strangers.push_back(std::make_unique<QTcpSocket>());
        strangers.back()->connectToHost("127.0.0.1", port);
        ASSERT_TRUE(strangers.back()->waitForConnected(20000)) << i;
    }
    // The first one goes long before its first line's deadline.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(strangers.front()->waitForDisconnected(20000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    EXPECT_EQ(strangers[1]->state(), QAbstractSocket::ConnectedState);
    send("setFrame|1\n");
    ASSERT_TRUE(waitUntil([&] { return effects(log).size() == 2U; }));
    EXPECT_EQ(effects(log), (std::vector<std::string>{"close", "setFrame without accessor"}));
    EXPECT_EQ(socket.state(), QAbstractSocket::ConnectedState);
    for (auto& stranger : strangers)
        stranger->abort();
    socket.abort();
}

/// A second client that has the token takes the link over, but only once its token line has
/// arrived: until then the first one is served.
TEST_F(TcpCommandServerTest, ANewcomerReplacesTheCurrentConnectionOnlyOnceItsTokenLineIsAccepted)
{
    connectLink();
    send(std::string("auth|") + TOKEN + "\ncloseFile|\n");
    ASSERT_TRUE(waitUntil([&] { return effects(log).size() == 1U; }));

    QTcpSocket newcomer;
    newcomer.connectToHost("127.0.0.1", port);
    ASSERT_TRUE(newcomer.waitForConnected(20000));
    newcomer.write(QByteArray::fromStdString(std::string("auth|") + TOKEN));
    ASSERT_TRUE(newcomer.waitForBytesWritten(20000));
    send("setFrame|1\n");
    ASSERT_TRUE(waitUntil([&] { return effects(log).size() == 2U; }));
    EXPECT_EQ(socket.state(), QAbstractSocket::ConnectedState);

    // The token line ends: the newcomer is the link now, and the first client is closed.
    newcomer.write("\nopenVol|q*7\n");
    ASSERT_TRUE(newcomer.waitForBytesWritten(20000));
    ASSERT_TRUE(waitUntil([&] { return effects(log).size() == 3U; }));
    EXPECT_TRUE(socket.state() == QAbstractSocket::UnconnectedState || socket.waitForDisconnected(20000));
    EXPECT_EQ(effects(log), (std::vector<std::string>{"close", "setFrame without accessor", "open q at timestamp 7"}));
    newcomer.abort();
}

TEST_F(TcpCommandServerTest, ASecondServerOnTheBusyPortThrowsAndTheFirstKeepsServing)
{
    const std::optional<std::string> failure = system.run([this](ZVSystem& s) -> std::optional<std::string> {
        try {
            s.initializeTcpServer(port);
        } catch (const std::runtime_error& error) {
            return std::string(error.what());
        }
        return std::nullopt;
    });
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->rfind("Unable to start the server: ", 0), 0U) << *failure;
    EXPECT_EQ(client("half-close", {std::string("auth|") + TOKEN + "\ncloseFile|\n"}), "closed");
    EXPECT_EQ(effects(log), std::vector<std::string>{"close"});
}

TEST_F(TcpCommandServerTest, ABusyPortInTheArgumentsPromptsAndStopsAfterTheFlagsAreStored)
{
    zv::CommandLineParser parser;
    const zv::system::ZVSystemArguments arguments = zv::system::registerArguments(parser, true);
    ASSERT_TRUE(parser.parse(QStringList{"program", "-p=" + QString::number(port), "--saveHolograms"}));
    const bool accepted = system.run([&](ZVSystem& s) { return s.handleArguments(arguments); });
    EXPECT_FALSE(accepted);
    const auto prompts = system.run([&](ZVSystem&) { return system.callbacks().prompts; });
    ASSERT_EQ(prompts.size(), 1U);
    EXPECT_EQ(prompts[0].title, "Unable to open port");
    EXPECT_EQ(prompts[0].text, "Couldn't open port " + std::to_string(port) + " for communication as requested.");
    EXPECT_EQ(prompts[0].detail, "");
    EXPECT_TRUE(log.contains("Saving holograms ? true"));
    // The first server still answers.
    EXPECT_EQ(client("half-close", {std::string("auth|") + TOKEN + "\ncloseFile|\n"}), "closed");
    EXPECT_EQ(effects(log), std::vector<std::string>{"close"});
}

/// Without ZV_TCP_LINK_TOKEN the server draws its token and leaves it for the user alone.
TEST(TcpServerTokenTest, ADrawnTokenIsInAFileOfTheUserAloneUntilTheServerEnds)
{
    zv::test::IsolatedSettings settings;
    const zv::test::ScopedEnv unset(zv::TcpServerCommands::TOKEN_VARIABLE, std::nullopt);
    const std::uint16_t port = zv::TcpSarnikServer::findAvailableTcpPort();
    const boost::filesystem::path file = zv::TcpServerCommands::tokenFilePath(port);
    {
        zv::TcpServerCommands server(port);
        ASSERT_TRUE(boost::filesystem::is_regular_file(file));
        struct stat fileStatus
        {
        };
        struct stat folderStatus
        {
        };
        ASSERT_EQ(::stat(file.c_str(), &fileStatus), 0);
        ASSERT_EQ(::stat(file.parent_path().c_str(), &folderStatus), 0);
        EXPECT_EQ(fileStatus.st_mode & 0777, 0600U);
        EXPECT_EQ(folderStatus.st_mode & 0777, 0700U);
        std::ifstream in(file.string());
        std::string token;
        std::getline(in, token);
        EXPECT_EQ(token.size(), 64U);
        EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
    }
    EXPECT_FALSE(boost::filesystem::exists(file));
}

/// The whole road through the system: the file opened at a time point by the application's
/// handle, moved, closed.
TEST_F(TcpCommandServerTest, OpenMoveAndCloseAFileThroughTheLink)
{
    zv::test::TemporaryDir folder;
    const boost::filesystem::path file = (folder / "three.vol").string();
    zv::system::test::writeThreeTimePoints(file);
    log.clear();

    // As the acquisition application does: the handle loads the file and the listener shows the
    // requested time point once the accessor exists.
    std::mutex mutex;
    std::vector<std::string> seen;
    system.run([&](ZVSystem& s) {
        auto pending = std::make_shared<std::int64_t>(-1);
        s.changeOpenVolFileRequestHandle([&s, pending](const QString& path, std::int64_t timestamp) {
            *pending = timestamp;
            s.openedFilesCoordinator().load(path.toStdString());
        });
        s.listenToFrameAccessorAvailability([pending](std::shared_ptr<zv::storage::FrameAccessor> accessor) {
            if (*pending >= 0)
                accessor->setFrame(zv::duration::seconds(static_cast<double>(*pending) / 1000.0));
        });
    });
    connectLink();
    send(std::string("auth|") + TOKEN + "\nopenVol|" + file.string() + "*1500\n");
    ASSERT_TRUE(waitUntil([&] { return accessorTime() == 1.5; })) << accessorTime();
    send("setFrame|2500\n");
    ASSERT_TRUE(waitUntil([&] { return accessorTime() == 2.5; })) << accessorTime();
    send("closeFile|\n");
    ASSERT_TRUE(waitUntil([&] { return accessorTime() == -1.0; }));

    std::vector<std::string> order;
    for (const auto& line : log.lines()) {
        for (const char* fragment :
             {"TCP connection - request to open vol file ", "TCP connection - request to setFrame 2500, timestamp",
              "TCP connection - request to close file", "Closing file"}) {
            if (line.text.find(fragment) != std::string::npos)
                order.emplace_back(fragment);
        }
    }
    EXPECT_EQ(order, (std::vector<std::string>{"TCP connection - request to open vol file ",
                                               "TCP connection - request to setFrame 2500, timestamp",
                                               "TCP connection - request to close file", "Closing file"}));
    EXPECT_TRUE(log.contains("at timestamp 1500"));
    socket.abort();
}

/// A file of three time points (0.5, 1.5 and 2.5 s) open in the system, the link connected.
class TcpLinkOnAnOpenFile : public TcpCommandServerTest
{
protected:
    void SetUp() override
    {
        zv::system::test::writeThreeTimePoints(file);
        ASSERT_TRUE(system.run([&](ZVSystem& s) { return s.openedFilesCoordinator().load(file); }));
        ASSERT_TRUE(waitUntil([&] { return accessorTime() >= 0.0; }));
        connectLink();
    }

    zv::test::TemporaryDir folder;
    const boost::filesystem::path file = (folder / "three.vol").string();
};

/// Once the open archive is closed (here by the application itself, not through the link), the
/// frame accessor is gone: a "setFrame" that then arrives on the link is its warning and nothing
/// else.
TEST_F(TcpLinkOnAnOpenFile, AfterTheArchiveClosedASetFrameOnTheLinkIsOnlyItsWarning)
{
    // While the archive is open the link moves its accessor.
    send(std::string("auth|") + TOKEN + "\nsetFrame|1500\n");
    ASSERT_TRUE(waitUntil([&] { return accessorTime() == 1.5; })) << accessorTime();

    system.run([](ZVSystem& s) { s.openedFilesCoordinator().close(false); });
    ASSERT_TRUE(waitUntil([&] { return accessorTime() == -1.0; }));
    log.clear();
    send("setFrame|2500\n");
    ASSERT_TRUE(waitUntil([&] { return !effects(log).empty(); }));
    EXPECT_EQ(effects(log), std::vector<std::string>{"setFrame without accessor"});
    EXPECT_TRUE(log.contains("TCP connection - request to setFrame while frameAccessor has not been created yet",
                             spdlog::level::warn));
    EXPECT_EQ(accessorTime(), -1.0);
    // The connection stays usable: a later command still reaches the system.
    send("closeFile|\n");
    ASSERT_TRUE(waitUntil([&] { return effects(log).size() == 2U; }));
    EXPECT_EQ(effects(log), (std::vector<std::string>{"setFrame without accessor", "close"}));
    socket.abort();
}

/// A time point the open file does not hold (the viewer's control may ask for one before the
/// file's frames are all there) is refused with a warning; the frame stays where it was and the
/// link keeps serving. Before, the storage's exception left the slot and ended the viewer.
TEST_F(TcpLinkOnAnOpenFile, ASetFrameToATimeTheFileDoesNotHoldIsRefusedAndTheLinkKeepsServing)
{
    send(std::string("auth|") + TOKEN + "\nsetFrame|1500\n");
    ASSERT_TRUE(waitUntil([&] { return accessorTime() == 1.5; })) << accessorTime();
    log.clear();
    send("setFrame|9000\n");
    const std::string refusal = "TCP connection - setFrame 9000 refused: No frame at time 9000";
    ASSERT_TRUE(waitUntil([&] { return log.contains(refusal); }));
    EXPECT_TRUE(log.contains(refusal, spdlog::level::warn));
    EXPECT_TRUE(effects(log).empty());
    EXPECT_EQ(accessorTime(), 1.5);
    send("setFrame|2500\n");
    ASSERT_TRUE(waitUntil([&] { return accessorTime() == 2.5; })) << accessorTime();
    EXPECT_EQ(effects(log), std::vector<std::string>{"setFrame"});
    socket.abort();
}

} // namespace

namespace {

/// A line whose parts arrive in reads of their own: the server has taken the first part before
/// the second is sent.
TEST(TcpServerCommandsTest, ALineSplitOverReadsIsOneCommand)
{
    zv::test::IsolatedSettings settings;
    const zv::test::ScopedEnv token(zv::TcpServerCommands::TOKEN_VARIABLE, std::string(TOKEN));
    const std::uint16_t port = zv::TcpSarnikServer::findAvailableTcpPort();
    zv::test::ServerThread thread;
    std::unique_ptr<zv::TcpServerCommands> server;
    std::atomic<int> reads{0};
    std::mutex mutex;
    std::vector<std::pair<std::string, std::int64_t>> requests;
    thread.run([&] {
        server = std::make_unique<zv::TcpServerCommands>(port);
        QObject::connect(server.get(), &zv::TcpSarnikServer::commandReceived, [&] { ++reads; });
        QObject::connect(server.get(), &zv::TcpServerCommands::volFileOpenRequest,
                         [&](const QString& path, std::int64_t timestamp) {
                             std::lock_guard lock(mutex);
                             requests.emplace_back(path.toStdString(), timestamp);
                         });
    });

    struct SplitCase
    {
        const char* name;
        std::vector<std::string> parts;
        std::string path;
    };
    // Lines are decoded whole: a character whose bytes come in two reads arrives unchanged.
    const std::vector<SplitCase> cases = {
        {"between characters", {"open", "Vol|/data/a", ".vol*15", "00\r", "\n"}, "/data/a.vol"},
        {"inside a character", {"openVol|/data/caf\xC3", "\xA9 \xE2", "\x9C\x93.vol*1500\n"}, "/data/café ✓.vol"},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard lock(mutex);
            requests.clear();
        }
        reads = 0;
        QTcpSocket socket;
        socket.connectToHost("127.0.0.1", port);
        ASSERT_TRUE(socket.waitForConnected(20000));
        std::vector<std::string> parts = c.parts;
        parts.front() = std::string("auth|") + TOKEN + "\n" + parts.front();
        for (std::size_t i = 0; i < parts.size(); ++i) {
            socket.write(QByteArray::fromStdString(parts[i]));
            ASSERT_TRUE(socket.waitForBytesWritten(20000));
            ASSERT_TRUE(waitUntil([&] { return reads >= static_cast<int>(i) + 1; })) << i;
        }
        std::lock_guard lock(mutex);
        EXPECT_EQ(requests, (std::vector<std::pair<std::string, std::int64_t>>{{c.path, 1500}}));
        socket.abort();
    }
    thread.run([&] { server.reset(); });
}

} // namespace
