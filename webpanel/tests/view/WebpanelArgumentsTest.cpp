// The web user interface's options, parsed as the application parses them: among the web view
// tests, since an accepted front-end URL opens the developer's remote-debugging view.

#include <webpanel/WebChannelHelper.h>
#include <webpanel/WebpanelArguments.h>
#include <webpanel/views/GenericWebView.h>

#include <zvtools/CommandLineParser.h>

#include <testsupport/FreshProcess.h>
#include <testsupport/LogCapture.h>
#include <testsupport/ScopedEnv.h>
#include <testsupport/WaitUntil.h>

#include <QAbstractSocket>
#include <QApplication>
#include <QMetaType>
#include <QPointer>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QWebEnginePage>
#include <QWebEngineScript>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace zv::webpanel {
namespace {

struct Parsed
{
    bool ok;
    WebpanelArguments arguments;
};

Parsed parse(const QStringList& options)
{
    CommandLineParser parser;
    WebpanelArguments arguments = registerArguments(parser);
    const bool ok = parser.parse(QStringList{"Kelvo"} + options);
    if (!ok) {
        EXPECT_EQ(parser.makeExitCode(), 1);
    }
    return {ok, arguments};
}

TEST(WebpanelArguments, WithoutOptionsPortIsZeroAndValidationOn)
{
    // The front-end state is process-wide: no other test may have set it.
    if (!test::inFreshProcess())
        return;
    const Parsed parsed = parse({});
    ASSERT_TRUE(parsed.ok);
    EXPECT_EQ(parsed.arguments.backendListeningPort->value(), 0);
    EXPECT_FALSE(bool(*parsed.arguments.noConfigFileValidation));
    EXPECT_FALSE(developerMode());
    EXPECT_EQ(frontendBaseUrl(), "qrc:///qt-js-frontend/index.html#");
}

TEST(WebpanelArguments, PortTable)
{
    struct Case
    {
        QStringList options;
        bool ok;
        int port;
        std::string log;
    };
    const Case cases[] = {
        {{"--blp", "70000"}, false, 0, "Cannot convert 70000 to quint16"},
        {{"--backendListeningPort=8080"}, true, 8080, "Backend will listen to port 8080"},
        {{"--blp", "65535"}, true, 65535, "Backend will listen to port 65535"},
        {{"--blp", "0"}, true, 0, "Backend will listen to port 0"},
        {{"--blp", "-1"}, false, 0, "Cannot convert -1 to quint16"},
        {{"--blp", "80a"}, false, 0, "Cannot convert 80a to quint16"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.join(' ').toStdString());
        test::LogCapture log;
        const Parsed parsed = parse(c.options);
        EXPECT_EQ(parsed.ok, c.ok);
        EXPECT_EQ(parsed.arguments.backendListeningPort->value(), c.port);
        EXPECT_TRUE(log.contains(c.log, c.ok ? spdlog::level::info : spdlog::level::warn));
        EXPECT_TRUE(log.contains("[Webpanel"));
    }
}

TEST(WebpanelArguments, ValidationSwitch)
{
    const Parsed parsed = parse({"--disableConfigFileValidation"});
    ASSERT_TRUE(parsed.ok);
    EXPECT_TRUE(bool(*parsed.arguments.noConfigFileValidation));
}

TEST(WebpanelArguments, FrontendUrlTable)
{
    const test::ScopedEnv debugging("QTWEBENGINE_REMOTE_DEBUGGING", "9333");
    struct Case
    {
        QString url;
        bool ok;
        QString base; // when accepted
        std::string log;
    };
    const Case cases[] = {
        {"http://localhost:8080", true, "http://localhost:8080/", "Using http://localhost:8080 as frontend url"},
        {"http://127.0.0.1:3000/app/", true, "http://127.0.0.1:3000/app/", "as frontend url"},
        {"https://LOCALHOST/", true, "https://localhost/", "as frontend url"},
        {"qrc:///web/index.html#", true, "qrc:///web/index.html#", "as frontend url"},
        {"qrc:///web/index.html", true, "qrc:///web/index.html#", "as frontend url"},
        {"file:///opt/front/index.html", true, "file:///opt/front/index.html/", "as frontend url"},
        {"http://localhost:8080/?debug=1",
         false,
         {},
         "frontendUrl shouldn't use a query (url was http://localhost:8080/?debug=1)"},
        {"qrc:///web/index.html?x#", false, {}, "frontendUrl shouldn't use a query (url was qrc:///web/index.html?x#)"},
        {"http://[::1", false, {}, "http://[::1 isn't a valid URL"},
        {"http://example.com/", false, {}, "http://example.com/ is not served by this computer"},
        {"http://192.168.1.20:8080/",
         false,
         {},
         "is not served by this computer; the setting webpanel/allowRemoteFrontend"},
        {"ftp://localhost/front/", false, {}, "is not served by this computer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        test::LogCapture log;
        const QString before = frontendBaseUrl();
        EXPECT_EQ(parse({"--frontendUrl", c.url}).ok, c.ok);
        EXPECT_EQ(frontendBaseUrl(), c.ok ? c.base : before);
        EXPECT_TRUE(log.contains(c.log, c.ok ? spdlog::level::info : spdlog::level::err)) << c.log;
    }
    EXPECT_TRUE(developerMode());
}

TEST(WebpanelArguments, RemoteHostNeedsTheSetting)
{
    const test::ScopedEnv debugging("QTWEBENGINE_REMOTE_DEBUGGING", "9333");
    QSettings().setValue(ALLOW_REMOTE_FRONTEND_KEY, true);
    const bool ok = parse({"-u", "http://example.com/front"}).ok;
    QSettings().remove(ALLOW_REMOTE_FRONTEND_KEY);
    EXPECT_TRUE(ok);
    EXPECT_EQ(frontendBaseUrl(), "http://example.com/front/");
    EXPECT_FALSE(parse({"-u", "http://example.com/front"}).ok);
}

TEST(WebpanelArguments, RemoteDebuggingPortFromTheEnvironmentOrAFreeOne)
{
    {
        const test::ScopedEnv debugging("QTWEBENGINE_REMOTE_DEBUGGING", "9333");
        test::LogCapture log;
        ASSERT_TRUE(parse({"-u", "http://localhost:4200"}).ok);
        EXPECT_STREQ(std::getenv("QTWEBENGINE_REMOTE_DEBUGGING"), "9333");
        EXPECT_TRUE(log.contains("Remote debugging port: 9333", spdlog::level::warn));
    }
    for (const std::optional<std::string>& value : {std::optional<std::string>(), std::optional<std::string>("0")}) {
        const test::ScopedEnv debugging("QTWEBENGINE_REMOTE_DEBUGGING", value);
        test::LogCapture log;
        ASSERT_TRUE(parse({"-u", "http://localhost:4200"}).ok);
        const char* chosen = std::getenv("QTWEBENGINE_REMOTE_DEBUGGING");
        ASSERT_NE(chosen, nullptr);
        const int port = std::atoi(chosen);
        EXPECT_GT(port, 0);
        EXPECT_TRUE(log.contains("Remote debugging port: " + std::to_string(port), spdlog::level::warn));
    }
}

/// The web views that are windows of their own.
std::vector<views::GenericWebView*> topLevelViews()
{
    std::vector<views::GenericWebView*> views;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* view = qobject_cast<views::GenericWebView*>(widget))
            views.push_back(view);
    return views;
}

TEST(WebpanelArguments, TheFrontendUrlOpensOneFramedMaximisedViewOnTheDebuggingPortThatGoesWithTheParser)
{
    for (const std::optional<std::string>& configured :
         {std::optional<std::string>("9333"), std::optional<std::string>("0"), std::optional<std::string>()}) {
        SCOPED_TRACE(configured.value_or("unset"));
        const test::ScopedEnv debugging("QTWEBENGINE_REMOTE_DEBUGGING", configured);
        ASSERT_TRUE(topLevelViews().empty());
        QPointer<views::GenericWebView> kept;
        {
            CommandLineParser parser;
            registerArguments(parser);
            ASSERT_TRUE(parser.parse({"Kelvo", "-u", "http://localhost:4200"}));
            const char* port = std::getenv("QTWEBENGINE_REMOTE_DEBUGGING");
            ASSERT_NE(port, nullptr);
            if (configured == "9333") {
                EXPECT_STREQ(port, "9333");
            }
            const std::vector<views::GenericWebView*> views = topLevelViews();
            ASSERT_EQ(views.size(), 1u);
            views::GenericWebView& view = *views.front();
            kept = &view;
            EXPECT_TRUE(view.isVisible());
            EXPECT_FALSE(view.windowFlags().testFlag(Qt::FramelessWindowHint));
            EXPECT_TRUE(view.isMaximized());
            EXPECT_FALSE(view.testAttribute(Qt::WA_QuitOnClose));
            // Its own channel server, on a free port.
            EXPECT_FALSE(view.channelHelper().script().sourceCode().contains(QStringLiteral("ws://localhost:0'")));
            const QUrl page(QStringLiteral("http://localhost:%1/").arg(QString::fromLatin1(port)));
            EXPECT_TRUE(zv::test::waitUntil([&] { return view.url() == page; }, std::chrono::milliseconds(60000)))
                << view.url().toString().toStdString();

            // Closed, it is hidden and kept.
            EXPECT_FALSE(view.testAttribute(Qt::WA_DeleteOnClose));
            view.close();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            ASSERT_FALSE(kept.isNull());
            EXPECT_FALSE(view.isVisible());
        }
        EXPECT_TRUE(kept.isNull());
        EXPECT_TRUE(topLevelViews().empty());
    }
}

TEST(WebpanelArguments, TheDebuggingViewShowsTheEnginesDebuggingPageOnThePortItStartedWith)
{
    // The engine starts its debugging server on the port of the environment when it starts,
    // before the tests: a fresh process started with a free port.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    const std::string free = std::to_string(server.serverPort());
    server.close();
    if (!test::inFreshProcess({{"QTWEBENGINE_REMOTE_DEBUGGING", free}}))
        return;
    const std::string given = std::getenv("QTWEBENGINE_REMOTE_DEBUGGING");
    CommandLineParser parser;
    registerArguments(parser);
    ASSERT_TRUE(parser.parse({"Kelvo", "-u", "http://localhost:4200"}));
    EXPECT_EQ(std::string(std::getenv("QTWEBENGINE_REMOTE_DEBUGGING")), given);
    const std::vector<views::GenericWebView*> views = topLevelViews();
    ASSERT_EQ(views.size(), 1u);
    views::GenericWebView& view = *views.front();
    QSignalSpy loaded(&view, &QWebEngineView::loadFinished);
    ASSERT_TRUE(zv::test::waitUntil([&] { return !loaded.isEmpty(); }, std::chrono::milliseconds(60000)));
    EXPECT_TRUE(loaded.first().first().toBool());
    EXPECT_EQ(view.url(), QUrl(QString::fromStdString("http://localhost:" + given + "/")));
    // The engine's own page that lists the pages it debugs.
    EXPECT_TRUE(zv::test::waitUntil([&] { return view.title() == QStringLiteral("Inspectable pages"); },
                                    std::chrono::milliseconds(60000)))
        << view.title().toStdString();
}

TEST(WebpanelArguments, MetaTypesAreRegistered)
{
    registerWebpanelMetaTypes();
    EXPECT_TRUE(QMetaType::fromName("QAbstractSocket::SocketState").isValid());
}

} // namespace
} // namespace zv::webpanel
