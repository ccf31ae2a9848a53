// The web view with the real page from the library's resources and the real bridges on the
// emulated microscope: the start-up handshake, the render process's restart, the page's console
// and dialogs, window dragging by the page's title bar, and a picture of the home page. One view
// for the whole program (a web engine view is costly to build).

#include "../EmulatedSystem.h"
#include "../PagePicture.h"
#include "../PageWindow.h"

#include <webpanel/WebChannelHelper.h>
#include <webpanel/views/GenericWebView.h>
#include <webpanel/bridges/DeviceInformations.h>
#include <webpanel/bridges/MountingMediumEnumerator.h>
#include <webpanel/bridges/WebpanelSystem.h>
#include <webpanel/bridges/WellplateCatalogue.h>

#include <devices/MorvaneInfo.h>
#include <testsupport/IsolatedSettings.h>
#include <testsupport/LogCapture.h>
#include <testsupport/ModalDriver.h>
#include <testsupport/Screenshot.h>
#include <testsupport/ScopedLogLevel.h>
#include <testsupport/WaitUntil.h>

#include <QApplication>
#include <QMessageBox>
#include <QMouseEvent>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QVariant>
#include <QWebEnginePage>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace {

using namespace std::chrono_literals;
using zv::webpanel::test::EmulatedSystem;
using zv::webpanel::test::PageWindow;
using zv::webpanel::views::GenericWebView;
using zv::webpanel::widgets::DeviceInformations;
using zv::webpanel::widgets::MountingMediumEnumerator;
using zv::webpanel::widgets::WebpanelSystem;
using zv::webpanel::widgets::WellplateCatalogue;

constexpr int WAIT_MS = 120000;
const QString HOME_URL = QStringLiteral("qrc:///qt-js-frontend/index.html#/zv/home?homePagePreference=full");

struct Rig
{
    Rig() : emulated(QStringList{"--zv", "ZVK2", "--fluo", "MOCK", "--stage", "MOCK"}), view(0)
    {
        configured = emulated.waitConfigured();
        devices = std::make_unique<DeviceInformations>(view.channelHelper(), emulated.system->morvaneInfo(),
                                                       emulated.api(), false);
        system = std::make_unique<WebpanelSystem>(view.channelHelper(), devices, window);
        media = new MountingMediumEnumerator(view.channelHelper(), &view);
        plates = std::make_unique<WellplateCatalogue>(view.channelHelper(), emulated.api());
        view.setAttribute(Qt::WA_DeleteOnClose, false);
        view.resize(1024, 700);
        view.move(100, 100);
        view.show();
    }

    zv::test::IsolatedSettings settings;
    EmulatedSystem emulated;
    bool configured = false;
    PageWindow window;
    GenericWebView view;
    std::unique_ptr<DeviceInformations> devices;
    std::unique_ptr<WebpanelSystem> system;
    MountingMediumEnumerator* media = nullptr;
    std::unique_ptr<WellplateCatalogue> plates;
};

zv::test::ModalAnswer click(const QString& button)
{
    zv::test::ModalAnswer answer;
    answer.button = button;
    return answer;
}

/// The result of a script in the page, once it has come.
std::optional<QVariant> evaluate(QWebEnginePage& page, const QString& script)
{
    return zv::webpanel::test::evaluate(page, script, std::chrono::milliseconds(WAIT_MS));
}

class GenericWebViewTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { rig = new Rig(); }
    static void TearDownTestSuite()
    {
        delete rig;
        rig = nullptr;
    }

    void SetUp() override { ASSERT_TRUE(rig->configured); }

    GenericWebView& view() { return rig->view; }

    /// Loads the home route and waits until the page has reported its home page.
    void loadHome()
    {
        QSignalSpy homePage(&rig->window, &PageWindow::homePageReady);
        view().load(QUrl(HOME_URL));
        ASSERT_TRUE(zv::test::waitUntil([&] { return homePage.count() > 0; }, std::chrono::milliseconds(WAIT_MS)));
    }

    /// The child widget that receives the page's mouse events.
    QWidget* mouseChild()
    {
        const auto children = view().getDirectChildren();
        for (QWidget* child : children)
            if (child->isVisible())
                return child;
        return children.isEmpty() ? nullptr : children.front();
    }

    /// Sends a mouse event to the child at window position local (the view is the window, so its
    /// scene position is the same), the pointer at global.
    void send(QEvent::Type type, QPoint local, QPoint global, Qt::MouseButton button)
    {
        QWidget* child = mouseChild();
        ASSERT_NE(child, nullptr);
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
        QMouseEvent event(type, QPointF(child->mapFrom(&view(), local)), QPointF(local), QPointF(global),
                          type == QEvent::MouseMove ? Qt::NoButton : button, held, Qt::NoModifier);
        QApplication::sendEvent(child, &event);
    }

    /// Presses the left button at window position press, moves the pointer by delta, releases.
    void drag(QPoint press, QPoint delta)
    {
        const QPoint global = view().pos() + press;
        send(QEvent::MouseButtonPress, press, global, Qt::LeftButton);
        send(QEvent::MouseMove, press + delta, global + delta, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, press + delta, global + delta, Qt::LeftButton);
    }

    static Rig* rig;
};

Rig* GenericWebViewTest::rig = nullptr;

TEST_F(GenericWebViewTest, ThePageReadsTheInjectedAddressSaysReadyThenReportsItsHomePage)
{
    std::vector<std::string> order;
    const auto a = QObject::connect(&rig->window, &PageWindow::ready, [&] { order.push_back("ready"); });
    const auto b = QObject::connect(&rig->window, &PageWindow::homePageReady, [&] { order.push_back("home"); });
    loadHome();
    QObject::disconnect(a);
    QObject::disconnect(b);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(order, (std::vector<std::string>{"ready", "home"}));
    EXPECT_EQ(view().title(), "Kelvo");

    const auto url = evaluate(*view().page(), "window.zv_channel_url");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->toString(), QStringLiteral("ws://localhost:%1").arg(view().channelHelper().serverUrl().port()));
    const auto token = evaluate(*view().page(), "typeof window.zv_channel_token === 'string' && "
                                                "window.zv_channel_token.length > 0");
    ASSERT_TRUE(token);
    EXPECT_TRUE(token->toBool());
    const auto groups = evaluate(*view().page(), "Array.from(document.querySelectorAll('.home-group'))"
                                                 ".map(g => g.id).join(',')");
    ASSERT_TRUE(groups);
    EXPECT_EQ(groups->toString(), "group-acquisition,group-analysis,group-configuration");
}

TEST_F(GenericWebViewTest, AKilledRenderProcessIsLoggedReplacedAndTheNewOneRegisteredOnce)
{
    loadHome();
    ASSERT_FALSE(HasFatalFailure());
    const qint64 before = view().renderProcessPid();
    ASSERT_NE(before, 0);
    EXPECT_EQ(before, view().page()->renderProcessPid());

    zv::test::ScopedLogLevel foundation("Foundation", spdlog::level::debug);
    zv::test::LogCapture log;
    QSignalSpy homePage(&rig->window, &PageWindow::homePageReady);
    ASSERT_EQ(::kill(static_cast<pid_t>(before), SIGKILL), 0);
    ASSERT_TRUE(zv::test::waitUntil([&] { return homePage.count() > 0; }, std::chrono::milliseconds(WAIT_MS)))
        << "the reloaded page came up";
    EXPECT_TRUE(log.contains("Web engine stopped unexpectedly, restarting...", spdlog::level::err));
    const qint64 after = view().renderProcessPid();
    EXPECT_NE(after, 0);
    EXPECT_NE(after, before);
    EXPECT_EQ(after, view().page()->renderProcessPid());
    const std::string attached = "Child process " + std::to_string(after) + " attached successfully";
    EXPECT_EQ(log.matching(attached).size(), 1u);

    // Loading again in the same render process registers nothing more.
    log.clear();
    loadHome();
    if (view().page()->renderProcessPid() == after) {
        EXPECT_TRUE(log.matching("attached successfully").empty());
    }
}

TEST_F(GenericWebViewTest, ConsoleMessagesReachTheFrontendLoggerAtTheMappedLevels)
{
    loadHome();
    ASSERT_FALSE(HasFatalFailure());
    zv::test::ScopedLogLevel frontend("Frontend", spdlog::level::trace);
    zv::test::LogCapture log;
    ASSERT_TRUE(evaluate(*view().page(), "console.info('console info line'); console.warn('console warning line');"
                                         "console.error('console error line'); true"));
    ASSERT_TRUE(
        zv::test::waitUntil([&] { return log.contains("console error line"); }, std::chrono::milliseconds(WAIT_MS)));
    struct Row
    {
        const char* text;
        spdlog::level::level_enum level;
    };
    for (const Row& row :
         {Row{"console info line", spdlog::level::trace}, Row{"console warning line", spdlog::level::warn},
          Row{"console error line", spdlog::level::err}}) {
        SCOPED_TRACE(row.text);
        const auto lines = log.matching(row.text);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, row.level);
        EXPECT_NE(lines[0].text.find("[Frontend"), std::string::npos) << lines[0].text;
    }
}

TEST_F(GenericWebViewTest, AlertAndConfirmBecomeNativeMessageBoxes)
{
    loadHome();
    ASSERT_FALSE(HasFatalFailure());
    zv::test::ModalDriver driver;
    driver.answerNext(click("OK"));
    ASSERT_TRUE(evaluate(*view().page(), "window.alert('Stage disconnected'); true"));
    driver.answerNext(click("OK"));
    const auto accepted = evaluate(*view().page(), "window.confirm('Delete the medium?')");
    driver.answerNext(click("Cancel"));
    const auto refused = evaluate(*view().page(), "window.confirm('Delete the medium?')");
    ASSERT_TRUE(driver.waitUntilDone());
    ASSERT_TRUE(accepted);
    ASSERT_TRUE(refused);
    EXPECT_TRUE(accepted->toBool());
    EXPECT_FALSE(refused->toBool());

    const auto& records = driver.records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].className, "QMessageBox");
    EXPECT_EQ(records[0].text, "Stage disconnected");
    EXPECT_EQ(records[0].icon, QMessageBox::Warning);
    EXPECT_EQ(records[0].buttons, QStringList{"OK"});
    EXPECT_NE(records[0].modality, Qt::NonModal);
    for (std::size_t i = 1; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(records[i].text, "Confirm");
        EXPECT_EQ(records[i].informativeText, "Delete the medium?");
        EXPECT_EQ(records[i].icon, QMessageBox::Question);
        EXPECT_EQ(records[i].buttons, (QStringList{"OK", "Cancel"}));
        EXPECT_EQ(records[i].defaultButton, "OK");
    }
}

TEST_F(GenericWebViewTest, TheTopStripDragsTheWindowExceptUnderTheWindowButtons)
{
    loadHome();
    ASSERT_FALSE(HasFatalFailure());
    view().showNormal();
    struct Row
    {
        const char* name;
        QPoint press;
        bool moves;
    };
    const int width = view().width();
    const Row rows[] = {
        {"29 pixels below the top", {300, 29}, true},
        {"30 pixels below the top", {300, 30}, false},
        {"at the top", {10, 0}, true},
        {"just left of the buttons", {width - GenericWebView::WINDOW_BUTTONS_WIDTH - 1, 10}, true},
        {"on the buttons' left edge", {width - GenericWebView::WINDOW_BUTTONS_WIDTH, 10}, false},
        {"on the close button", {width - 5, 10}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        view().move(200, 200);
        const QPoint before = view().pos();
        drag(row.press, {37, 21});
        EXPECT_EQ(view().pos(), row.moves ? before + QPoint(37, 21) : before);
    }
}

TEST_F(GenericWebViewTest, ARightPressIsSwallowed)
{
    loadHome();
    ASSERT_FALSE(HasFatalFailure());
    // The left press must not work the home page's buttons: a route left by the page would make
    // the next case's load of the home page a move within the document, which reports no home page.
    ASSERT_TRUE(evaluate(*view().page(), "window.zvPresses = []; document.addEventListener('mousedown', "
                                         "e => window.zvPresses.push(e.button), true);"
                                         "for (const type of ['mouseup', 'click']) document.addEventListener(type, "
                                         "e => { e.preventDefault(); e.stopPropagation(); }, true); true"));
    QWidget* child = mouseChild();
    ASSERT_NE(child, nullptr);
    QTest::mousePress(child, Qt::RightButton, {}, QPoint(400, 300));
    QTest::mouseRelease(child, Qt::RightButton, {}, QPoint(400, 300));
    QTest::mousePress(child, Qt::LeftButton, {}, QPoint(400, 300));
    QTest::mouseRelease(child, Qt::LeftButton, {}, QPoint(400, 300));
    ASSERT_TRUE(zv::test::waitUntil(
        [&] {
            const auto presses = evaluate(*view().page(), "window.zvPresses.length");
            return presses && presses->toInt() >= 1;
        },
        std::chrono::milliseconds(WAIT_MS)));
    const auto presses = evaluate(*view().page(), "window.zvPresses.join(',')");
    ASSERT_TRUE(presses);
    EXPECT_EQ(presses->toString(), "0") << "only the left press reached the page";
    const auto route = evaluate(*view().page(), "window.location.hash");
    ASSERT_TRUE(route);
    EXPECT_TRUE(route->toString().startsWith("#/zv/home")) << route->toString().toStdString();
}

TEST_F(GenericWebViewTest, ThePointerAtTheTopEdgeMaximisesAndAMaximisedWindowDraggedByTheStripIsRestored)
{
    loadHome();
    ASSERT_FALSE(HasFatalFailure());
    view().showNormal();
    view().move(200, 200);
    ASSERT_FALSE(view().isMaximized());
    const QPoint press(300, 10);
    const QPoint global = view().pos() + press;
    send(QEvent::MouseButtonPress, press, global, Qt::LeftButton);
    send(QEvent::MouseMove, press, QPoint(global.x(), 0), Qt::LeftButton);
    EXPECT_TRUE(view().isMaximized());
    // Dragging ended with the maximisation: further moves do nothing.
    send(QEvent::MouseMove, press, QPoint(global.x() + 50, 40), Qt::LeftButton);
    EXPECT_TRUE(view().isMaximized());
    send(QEvent::MouseButtonRelease, press, QPoint(global.x() + 50, 40), Qt::LeftButton);

    // Dragged by the strip: normal size again, then moved.
    drag({300, 10}, {25, 30});
    EXPECT_FALSE(view().isMaximized());
    view().showNormal();

    // centerWindowOnScreen does nothing while maximised, and centres otherwise.
    view().resize(800, 600);
    view().centerWindowOnScreen();
    const QPoint centre = QGuiApplication::primaryScreen()->geometry().center();
    EXPECT_EQ(view().pos(), QPoint(centre.x() - 400, centre.y() - 300));
    view().resize(1024, 700);
}

TEST_F(GenericWebViewTest, ResizingCanBePreventedAndAllowedAgain)
{
    view().showNormal();
    view().resize(900, 640);
    view().preventResizing();
    EXPECT_EQ(view().minimumSize(), QSize(900, 640));
    EXPECT_EQ(view().maximumSize(), QSize(900, 640));
    view().allowResizing();
    EXPECT_EQ(view().minimumSize(), QSize(0, 0));
    EXPECT_EQ(view().maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    EXPECT_EQ(view().size(), QSize(900, 640));
    view().resize(1024, 700);
}

TEST_F(GenericWebViewTest, PictureOfTheHomePage)
{
    view().showNormal();
    view().resize(1024, 700);
    loadHome();
    ASSERT_FALSE(HasFatalFailure());
    // The page has painted its home screen once the groups are laid out and a frame has come.
    ASSERT_TRUE(zv::test::waitUntil(
        [&] {
            const auto laidOut = evaluate(*view().page(), "document.querySelectorAll('.home-group').length === 3");
            return laidOut && laidOut->toBool();
        },
        std::chrono::milliseconds(WAIT_MS)));
    const QImage picture =
        zv::webpanel::test::paintedPicture(view(), *view().page(), std::chrono::milliseconds(WAIT_MS));
    ASSERT_FALSE(picture.isNull());
    EXPECT_TRUE(zv::test::matchesScreenshot(picture, ZV_WEBPANEL_SCREENSHOTS "/home_full.png"));
}

} // namespace
