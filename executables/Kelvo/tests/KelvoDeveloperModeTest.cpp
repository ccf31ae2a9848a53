// Kelvo in developer mode, started as a developer starts it: the front end from the front-end URL
// option (here the page of the program's own resources) and, beside the page's window, a window
// with a frame on the web engine's remote-debugging page. Its port is the one
// QTWEBENGINE_REMOTE_DEBUGGING names, or a free one that the program writes there for the engine.
// Each case is a real process on an X display of its own with a user of its own; the debugging
// server is asked over HTTP which pages it debugs.

#include "KelvoTesting.h"

#include <appentry/testing/AppProcess.h>

#include <QByteArray>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace zv::app::test {
namespace {

namespace fs = std::filesystem;

/// The emulated ZV-K2 on the optical bench's mock data, every log line on the console, the page
/// of the resources loaded through the front-end URL option.
const QStringList DEVELOPER_MODE{"--zv",
                                 "ZVK2",
                                 "--stage=OFF",
                                 "--mock_data",
                                 ZV_BENCH_MOCKDATA,
                                 "--verbose",
                                 "--frontendUrl",
                                 "qrc:///qt-js-frontend/index.html"};

const char* const PAGE_BASE = "qrc:///qt-js-frontend/index.html#";

/// A port of 127.0.0.1 that nothing listens on now.
quint16 freePort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    return server.serverPort();
}

/// The addresses of the pages that the remote-debugging server on port lists; nullopt when it
/// does not answer.
std::optional<std::vector<std::string>> debuggedPages(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(10000))
        return std::nullopt;
    socket.write("GET /json/list HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
                 + "\r\nConnection: close\r\n\r\n");
    QByteArray answer;
    qsizetype headEnd = -1;
    qsizetype length = -1;
    while (headEnd < 0 || answer.size() < headEnd + 4 + length) {
        if (!socket.waitForReadyRead(30000) && socket.bytesAvailable() == 0)
            break;
        answer += socket.readAll();
        if (headEnd < 0 && (headEnd = answer.indexOf("\r\n\r\n")) >= 0) {
            static const QRegularExpression contentLength(QStringLiteral("\r\ncontent-length:\\s*(\\d+)"),
                                                          QRegularExpression::CaseInsensitiveOption);
            const QRegularExpressionMatch match = contentLength.match(QString::fromLatin1(answer.left(headEnd)));
            if (!match.hasMatch())
                return std::nullopt;
            length = match.captured(1).toLongLong();
        }
    }
    if (headEnd < 0 || !answer.startsWith("HTTP/1.1 200"))
        return std::nullopt;
    std::vector<std::string> pages;
    for (const QJsonValue& target : QJsonDocument::fromJson(answer.mid(headEnd + 4)).array())
        if (target.toObject().value(QStringLiteral("type")).toString() == QStringLiteral("page"))
            pages.push_back(target.toObject().value(QStringLiteral("url")).toString().toStdString());
    return pages;
}

bool debugs(const std::vector<std::string>& pages, const std::string& prefix)
{
    return std::any_of(pages.begin(), pages.end(),
                       [&prefix](const std::string& page) { return page.rfind(prefix, 0) == 0; });
}

/// Starts Kelvo in developer mode with QTWEBENGINE_REMOTE_DEBUGGING set to debugging (removed
/// when null) and checks its windows, the debugging server on the port it names, and its end
/// after a click on the page's close button. The port it named, 0 when it named none.
quint16 runDeveloperMode(const QString& debugging)
{
    const UserHome home;
    const fs::path publicFolder = home.root() / "public";
    installStubUpdater(publicFolder, home.root() / "updater-started.txt");
    // A GPU able to run the advanced reconstruction: no warning box in the way.
    AppProcess kelvo(QStringLiteral(ZV_KELVO), "Kelvo", home, DEVELOPER_MODE,
                     {{"ZV_PUBLIC_DIR", QString::fromStdString(publicFolder.string())},
                      {"ZV_GPU_DEVICES", "name=Host GPU,cc=8.6,sm=16,mem=8GiB"},
                      {"QTWEBENGINE_REMOTE_DEBUGGING", debugging}});
    EXPECT_TRUE(kelvo.started());
    if (!kelvo.started())
        return 0;

    // Named while the options are parsed, before the instrument is set up.
    static const QRegularExpression named(QStringLiteral("Remote debugging port: (\\d+)"));
    quint16 port = 0;
    EXPECT_TRUE(kelvo.waitForOutput([&port](const std::string& output) {
        const QRegularExpressionMatch match = named.match(QString::fromStdString(output));
        port = match.hasMatch() ? static_cast<quint16>(match.captured(1).toUInt()) : 0;
        return port != 0;
    })) << kelvo.output();
    if (port == 0)
        return 0;
    {
        const std::string output = kelvo.output();
        EXPECT_LT(positionOf(output, "Remote debugging port: "), positionOf(output, "[Devices")) << output;
    }

    // The page's window, without frame, and the debugging window with one.
    const auto shown = kelvo.waitForWindows([](const std::vector<Window>& windows) {
        return countOf(windows, Window::Kind::Splash) == 0
               && countOf(withoutDebuggingWindow(windows), Window::Kind::Normal) == 1
               && countOf(windows, Window::Kind::Normal) == 2;
    });
    EXPECT_TRUE(shown) << kelvo.output();
    if (!shown)
        return port;
    const std::vector<Window> page = withoutDebuggingWindow(*shown);
    const auto debuggingWindow = std::find_if(shown->begin(), shown->end(), [](const Window& window) {
        return window.kind == Window::Kind::Normal && !window.frameless;
    });
    const std::string state = runTool(*debuggingWindow, QStringLiteral("xprop"),
                                      {"-id", QString::fromStdString(debuggingWindow->id), "_NET_WM_STATE"})
                                  .value_or("");
    EXPECT_NE(state.find("_NET_WM_STATE_MAXIMIZED_VERT"), std::string::npos) << state;
    EXPECT_NE(state.find("_NET_WM_STATE_MAXIMIZED_HORZ"), std::string::npos) << state;

    // The engine's debugging server listens on that port and debugs both pages: the front end
    // and the debugging window's own page, "http://localhost:<port>/".
    const std::string debuggingPage = "http://localhost:" + std::to_string(port) + "/";
    std::optional<std::vector<std::string>> pages;
    QDeadlineTimer deadline(START_TIMEOUT);
    for (;;) {
        pages = debuggedPages(port);
        if ((pages && debugs(*pages, PAGE_BASE) && debugs(*pages, debuggingPage)) || deadline.hasExpired())
            break;
        // Polled until then; the wait ends early when the program does.
        if (kelvo.waitForExit(std::chrono::milliseconds(200)) || kelvo.crashSignal() != 0)
            break;
    }
    EXPECT_TRUE(pages) << kelvo.output();
    if (pages) {
        EXPECT_TRUE(debugs(*pages, PAGE_BASE)) << kelvo.output();
        EXPECT_NE(std::find(pages->begin(), pages->end(), debuggingPage), pages->end()) << kelvo.output();
    }

    // The page's close button ends the program, the debugging window still open, with the
    // shutdown in its order and nothing left of the web engine's pages at its end.
    EXPECT_TRUE(kelvo.waitForOutput("Home page ready")) << kelvo.output();
    EXPECT_TRUE(clickCloseButton(*firstOf(page, Window::Kind::Normal)));
    EXPECT_EQ(kelvo.waitForExit(), 0) << kelvo.output();
    EXPECT_EQ(kelvo.crashSignal(), 0);
    const std::string output = kelvo.output();
    expectShutdownInOrder(output);
    EXPECT_EQ(output.find("still not deleted"), std::string::npos) << output;
    EXPECT_EQ(output.find("Release of profile"), std::string::npos) << output;
    EXPECT_TRUE(fs::is_empty(home.crashFolder()));
    return port;
}

TEST(KelvoDeveloperModeTest, TheGivenRemoteDebuggingPortIsUsedAsItIsByTheDebuggingWindowAndTheCloseButtonEndsWithZero)
{
    const quint16 given = freePort();
    ASSERT_NE(given, 0);
    EXPECT_EQ(runDeveloperMode(QString::number(given)), given);
}

TEST(KelvoDeveloperModeTest, WithoutTheVariableAFreePortIsWrittenForTheEngineAndTheDebuggingWindowUsesIt)
{
    EXPECT_NE(runDeveloperMode(QString()), 0);
}

} // namespace
} // namespace zv::app::test
