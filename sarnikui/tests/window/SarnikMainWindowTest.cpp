// The acquisition main window on a system whose emulated microscope is the application's model,
// built as the executable builds it, with settings of its own per case: the start-up handshake,
// the error events (the fatal one in a process of its own), the command-line options, the
// title-bar decision, the stored settings, closing with its questions and the feedback prompt,
// the placement rules (as pure functions and on the display), the actions, menus and web pages,
// the view mode and the tool states, and pictures of the window in both modes.

#include "SarnikuiTestSupport.h"
#include "system/EmulatedSystem.h"

#include <sarnikui/SarnikMainWindow.h>
#include <sarnikui/SarnikUIArguments.h>
#include <sarnikui/WindowGeometry.h>
#include <sarnikui/auxiliary/AcquisitionUI.h>
#include <sarnikui/auxiliary/WhiteLightUI.h>
#include <sarnikui/widgets/QDetachedWidget.h>
#include <sarnikui/widgets/QFancyMenuBar.h>
#include <sarnikui/widgets/QFluoAndSphereControlsWrapper.h>
#include <sarnikui/widgets/QHelpFrame.h>
#include <sarnikui/widgets/QIStainPicker.h>
#include <sarnikui/widgets/QImageVisualization.h>
#include <sarnikui/widgets/QInteractivePanelView.h>
#include <sarnikui/widgets/QRIBackgroundDialog.h>
#include <sarnikui/widgets/QVTKImageWidget.h>

#include <system/ZVSystem.h>
#include <system/ZVSystemArguments.h>

#include <acquisition/Api.h>
#include <acquisition/state/AcquisitionState.h>
#include <definitions/acquisition/AcquisitionSettings.h>
#include <definitions/acquisition/SetupMetadata.h>
#include <devices/CapabilitiesDescription.h>
#include <devices/Morvane.h>
#include <storage/OpenedFilesCoordinator.h>
#include <storage/testing/VolArchiveFixtures.h>
#include <storage/vol_files/VolFileManager.h>
#include <gui/QInteractiveSlider.h>
#include <gui/QLoggerWidget.h>
#include <definitions/algorithm/AlgorithmSettings.h>
#include <definitions/sarnik/zv_paths.h>
#include <hardware/factory/HardwareArguments.h>
#include <logging/Logger.h>
#include <processing/backend/NonThreadedScheduler.h>
#include <processing/backend/Scheduler.h>
#include <processing/backend/ThreadPoolScheduler.h>
#include <testsupport/FreshProcess.h>
#include <testsupport/IsolatedSettings.h>
#include <testsupport/LogCapture.h>
#include <testsupport/ModalDriver.h>
#include <testsupport/Screenshot.h>
#include <testsupport/TextFit.h>
#include <testsupport/ScopedEnv.h>
#include <testsupport/TemporaryDir.h>
#include <zvtools/CommandLineParser.h>
#include <zvtools/Events.h>
#include <zvtools/TState.h>
#include <zvtools/ZVError.h>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QUrl>
#include <QWindow>

#include <boost/filesystem.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>

namespace zv::sarnikui {
namespace {

using namespace std::chrono_literals;

// Both the shared system of the fixture and the system of the child process start with this list,
// so the fatal-error case meets the same emulated hardware as the others. The stage entry matters
// to cases that read the stage position or report a connected stage.
const QStringList HARDWARE_OPTIONS{"--zv", "ZVK4", "--fluo", "MOCK", "--stage", "MOCK"};
// Name of the environment variable that carries the log path from the parent case to its child
// process. Where it is unset, the child's body skips itself, so an ordinary run of all tests does
// not end in the fatal exit.
constexpr const char* FATAL_LOG_VARIABLE = "ZV_TEST_FATAL_WINDOW_LOG";

// The type is the one thing a case chooses: Warning must leave the application running, Fatal must
// end it. The title is what the cases look for in the box's text, and the single Ok button is what
// they press with clicking("OK").
struct TestError : ZVError
{
    explicit TestError(ErrorType type)
        : ZVError(type, "err.9.1 Test problem", "Nothing to do.", "Raised by the test.", {ZVError::Ok})
    {
    }
};

/// Catches the addresses that the window opens.
class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    // Qt keeps URL handlers per scheme for the whole process, so both web schemes are registered
    // here and an address opened while this object lives lands in urls instead of a browser. The
    // third argument is a slot name looked up at run time: renaming handle without changing these
    // strings would break the delivery.
    UrlCatcher()
    {
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "handle");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "handle");
    }
    // The registration holds a plain pointer to this object. Without the two unset calls, a later
    // case that opens an address would reach a destroyed receiver, and the case about a browser
    // that cannot be found would not get past the handler.
    ~UrlCatcher() override
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    }
    std::vector<QUrl> urls;

public slots:
    void handle(const QUrl& url) { urls.push_back(url); }
};

// The cast makes the name lookup start in QMainWindow, so a centralWidget of the derived class,
// whatever its access, cannot get in the way. The result is the parent of the named widgets
// (TopWidget, BottomWidget and so on) that the display cases search for.
QWidget* centralOf(SarnikMainWindow& window)
{
    return static_cast<QMainWindow&>(window).centralWidget();
}

// The button is given by its visible text, so a changed label in a dialog needs the same change in
// the case that answers it. The other fields of the answer keep their defaults.
zv::test::ModalAnswer clicking(const QString& button)
{
    zv::test::ModalAnswer answer;
    answer.button = button;
    return answer;
}

// The window is wired to parts of the given system, so the system has to outlive it. The fixture
// destroys its window before the suite stops the system, and the child test declares the system
// first, which makes the window go first there too.
std::unique_ptr<SarnikMainWindow> buildWindow(ZVSystem& system, bool vtkEnabled)
{
    return std::make_unique<SarnikMainWindow>(system.morvaneInfo(), system.openedFilesCoordinator(),
                                              system.exportCore(), system.acquisitionApi(),
                                              system.storageImageDispatcher(), system.postprocessing(), vtkEnabled);
}

// One emulated system serves a whole suite, while settings and window are made afresh for each
// case. The parameterised fixtures below inherit this set-up together with the one static pointer.
// Since the system survives a case, a case that opens a file or starts an acquisition must close
// and stop it again before it ends.
class SarnikMainWindowTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { system = test::startSharedSystem(HARDWARE_OPTIONS); }
    static void TearDownTestSuite() { test::stopSharedSystem(system); }

    SarnikMainWindowTest() { test::useApplicationLook(); }
    // The window is destroyed explicitly while the isolated settings are still in place, so
    // whatever it reads or writes on its way out stays within them, even if the members below are
    // reordered.
    ~SarnikMainWindowTest() override { window.reset(); }
    // A fatal assertion in SetUp keeps gtest from running the body, so the cases may dereference
    // system without a check of their own.
    void SetUp() override { ASSERT_NE(system, nullptr); }

    // The returned reference lasts until the next makeWindow or window.reset(). A second call
    // builds the new window before the assignment destroys the old one, which would have two
    // windows alive at once; cases that build several therefore reset first.
    SarnikMainWindow& makeWindow(bool vtkEnabled = false)
    {
        window = buildWindow(*system, vtkEnabled);
        // The cases close windows over the program's one system: the exit a close requests
        // would end that system's machine, so here it stops at the window's signal.
        QObject::disconnect(window.get(), &SarnikMainWindow::requestExit, &system->acquisitionApi(),
                            &acquisition::Api::requestExit);
        return *window;
    }
    /// Runs the window's timers of one second (help frames and 3D bar) to their end.
    bool helpAndBarPlaced()
    {
        // Two independent signs are awaited: the bar has become a visible tool window, and the
        // first tip has its text. Checking both keeps a case from going on between the two timers.
        // The main window need not be shown for this, as the first case below relies on. After 30
        // seconds without both the result is false.
        return test::waitFor(
            [this] {
                return window->bar()->windowFlags().testFlag(Qt::Tool) && window->bar()->isVisible()
                       && !window->helpFrames()[0]->textLabel(0)->text().isEmpty();
            },
            30s);
    }

    // Null until the suite's set-up has run; the derived fixtures share this same variable.
    static inline ZVSystem* system = nullptr;
    // Built before the constructor's body and before the window, so the window already meets an
    // empty store of its own and neither reads nor changes the settings of the user who runs the
    // tests.
    std::unique_ptr<zv::test::IsolatedSettings> isolated = std::make_unique<zv::test::IsolatedSettings>();
    std::unique_ptr<SarnikMainWindow> window;
};

// --- Lifecycle -------------------------------------------------------------------------------

TEST_F(SarnikMainWindowTest, ReadyComesOnceOnTheFirstEventLoopPassAndNeverFromTheConstructor)
{
    // A receiver connected before the window exists would need the window: connecting right
    // after construction, before any event ran, is what the executable does.
    SarnikMainWindow& built = makeWindow();
    // The spy can be attached no earlier than this. A signal emitted inside the constructor would
    // have gone by unseen, the wait below would run out, and the case would fail, which is how the
    // "never from the constructor" half is proved.
    QSignalSpy ready(&built, &SarnikMainWindow::ready);
    EXPECT_EQ(ready.count(), 0);
    ASSERT_TRUE(test::waitFor([&] { return ready.count() > 0; }, 30s));
    // Further passes of the loop (the one-second timers included) bring no second one.
    ASSERT_TRUE(helpAndBarPlaced());
    // Delivers whatever is still queued, so a second ready that is merely late is counted before
    // the final comparison.
    QCoreApplication::processEvents();
    EXPECT_EQ(ready.count(), 1);
}

TEST_F(SarnikMainWindowTest, WithoutTheThreeDViewSevenDisabledPickersAndNoThreeDWidgets)
{
    SarnikMainWindow& built = makeWindow(false);
    ASSERT_EQ(built.pickers().size(), 7u);
    for (QIStainPicker* picker : built.pickers()) {
        ASSERT_NE(picker, nullptr);
        EXPECT_FALSE(picker->isEnabled());
    }
    EXPECT_EQ(built.vtkView(), nullptr);
    EXPECT_EQ(built.fluoAndSphereControlsPanel(), nullptr);
    // The two null accessors speak for the members they return. Searching the whole child tree
    // also finds an image widget that was built but is not reachable through an accessor.
    EXPECT_EQ(built.findChildren<QVTKImageWidget*>().size(), 0);
    // The panel view starts inside the main window.
    EXPECT_EQ(built.panel()->parentWidget(), built.panelHost());
}

TEST_F(SarnikMainWindowTest, WithoutAFileTheFileMenuGreysWhatNeedsOneAndSaysWhy)
{
    // The title is compared with its mnemonic ampersand, because QMenu returns it as it was set.
    // If no menu matches, the pointer stays null and the assertion stops the case before it is
    // used.
    SarnikMainWindow& built = makeWindow(false);
    QMenu* file = nullptr;
    for (QMenu* menu : built.findChildren<QMenu*>())
        if (menu->title() == "&File")
            file = menu;
    ASSERT_NE(file, nullptr);
    // A QMenu does not show the tool tips of its actions unless this property is switched on, so
    // without it the explanations checked below would exist but not be seen.
    EXPECT_TRUE(file->toolTipsVisible());
    const struct
    {
        // Each row ties the enabled state to the tip: an entry that can be used says what it does,
        // a grey one says what has to be opened first. Export asks for a file with frames, Process
        // pending for a file of any kind.
        const char* text;
        bool enabled;
        const char* toolTip;
    } cases[] = {
        {"Load", true, "Load new data"},
        {"Export", false, "Open a file with frames first"},
        {"Process pending", false, "Open a file first"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        QAction* item = nullptr;
        for (QAction* action : file->actions())
            if (action->text() == c.text)
                item = action;
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->isEnabled(), c.enabled);
        EXPECT_EQ(item->toolTip(), c.toolTip);
    }
    // The save sub-menu needs the property as well, since it is not inherited from the File menu.
    // That it has two entries is held by the case of the actions and menus further down.
    EXPECT_TRUE(built.saveMenuWidget()->toolTipsVisible());
    for (QAction* action : built.saveMenuWidget()->actions()) {
        EXPECT_FALSE(action->isEnabled()) << action->text().toStdString();
        EXPECT_EQ(action->toolTip(), "Open a file with frames first") << action->text().toStdString();
    }
}

TEST_F(SarnikMainWindowTest, WithTheThreeDViewTheViewAndItsPanelAreBuilt)
{
    SarnikMainWindow& built = makeWindow(true);
    ASSERT_NE(built.vtkView(), nullptr);
    ASSERT_NE(built.fluoAndSphereControlsPanel(), nullptr);
    // isAncestorOf demands the same window as well as the same parent chain, so this also shows
    // that the 3D view and its panel are embedded and not floating on their own.
    EXPECT_TRUE(built.isAncestorOf(built.vtkView()));
    EXPECT_TRUE(built.isAncestorOf(built.fluoAndSphereControlsPanel()));
    ASSERT_TRUE(test::showAndExpose(built));
    // Visibility of the 3D view is polled and not read at once, which allows it to appear in a
    // later pass of the event loop than the exposure of the window.
    ASSERT_TRUE(test::waitFor([&] { return built.vtkView()->isVisible(); }));
}

TEST_F(SarnikMainWindowTest, AnErrorEventThatIsNotFatalShowsTheBoxAndTheApplicationGoesOn)
{
    SarnikMainWindow& built = makeWindow();
    zv::test::ModalDriver driver;
    // The answer has to be queued before the event is posted: the box is modal, and once it is up
    // nothing in this body runs until the driver has pressed its button.
    driver.answerNext(clicking("OK"));
    TestError error(ZVError::Warning);
    // postEvent takes ownership of the event, hence the new without a delete. The error itself
    // stays on the stack and is passed by address, so the case must not leave this scope before
    // the box is done; the wait on the next line sees to that.
    QCoreApplication::postEvent(&built, new ErrorEvent(&error));
    ASSERT_TRUE(driver.waitUntilDone());
    ASSERT_EQ(driver.records().size(), 1u);
    EXPECT_EQ(driver.records()[0].className, QStringLiteral("QMessageBox"));
    EXPECT_TRUE(driver.records()[0].text.contains(QStringLiteral("err.9.1 Test problem")));
    // Still here, and still answering.
    QSignalSpy ready(&built, &SarnikMainWindow::ready);
    // A fresh ReadyEvent is the probe for a live window: it has to be turned into the ready signal
    // after the box has closed. The spy was made just before, so the signal of the start-up is not
    // counted, and the low priority puts the probe behind events already waiting.
    QCoreApplication::postEvent(&built, new ReadyEvent(), Qt::LowEventPriority);
    EXPECT_TRUE(test::waitFor([&] { return ready.count() == 1; }));
}

// Runs only as the child of the case below, in a process of its own: a forked copy of this
// process would share its display connection and lack the system's threads.
TEST(SarnikMainWindowFatalChild, FatalErrorEventEndsTheProcess)
{
    const char* logPath = std::getenv(FATAL_LOG_VARIABLE);
    if (!logPath)
        GTEST_SKIP() << "the body of SarnikMainWindowTest.AFatalErrorEvent...";
    // The log goes to the file before the system and the window exist, so the line written during
    // the fatal exit lands where the parent case reads it.
    logger::writeToFile(boost::filesystem::path(logPath));
    zv::test::IsolatedSettings isolated;
    std::unique_ptr<ZVSystem> system = test::startEmulatedSystem(HARDWARE_OPTIONS);
    ASSERT_NE(system, nullptr);
    std::unique_ptr<SarnikMainWindow> window = buildWindow(*system, false);
    zv::test::ModalDriver driver;
    // The fatal box also waits for its button. Without an answer the child would hang until the
    // parent's time limit of 120 seconds, and the parent would report a timeout instead of an exit
    // code.
    driver.answerNext(clicking("OK"));
    TestError error(ZVError::Fatal);
    QCoreApplication::postEvent(window.get(), new ErrorEvent(&error));
    driver.waitUntilDone();
    // Reached if the window's handling of the event returns and the wait ends, that is, if the
    // process survived. With the expected behaviour the process is gone before this line.
    ADD_FAILURE() << "the process went on after a fatal error";
}

TEST_F(SarnikMainWindowTest, AFatalErrorEventExitsWithCodeOneAfterTheBoxAndFlushesTheLog)
{
    zv::test::TemporaryDir folder;
    const std::filesystem::path log = folder.path() / "window.log";
    // The child is chosen by its full gtest name, written as text. Renaming the suite or the test
    // above without this string would leave the child with nothing to run. The folder made before
    // it outlives the child, so the log can still be read afterwards.
    const zv::test::ChildOutcome outcome = zv::test::runTestInFreshProcess(
        "SarnikMainWindowFatalChild.FatalErrorEventEndsTheProcess", {{FATAL_LOG_VARIABLE, log.string()}}, 120s);
    // The order goes from coarse to fine: a child that timed out or did not exit by itself has no
    // meaningful exit code, so those two stop the case before the code is compared.
    ASSERT_FALSE(outcome.timedOut) << outcome.output;
    ASSERT_TRUE(outcome.exited) << outcome.output;
    EXPECT_EQ(outcome.exitCode, 1) << outcome.output;
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    // The code alone would not be enough, because gtest's own result for a failed run is also 1.
    // This line in the log shows that the exit came from the error handling, and that it was
    // flushed before the process ended. A log that was not written reads as empty and fails here.
    EXPECT_NE(text.str().find("Critical error caught. Exiting..."), std::string::npos) << text.str();
}

// --- Command-line options --------------------------------------------------------------------

struct OptionsCase
{
    // The name becomes part of the gtest name, so it must be unique within its table and made of
    // letters, digits and underscores. The same holds for the name field of the other parameter
    // tables.
    const char* name;
    QStringList arguments;
    bool vtk;
    bool update;
};

class SarnikUIOptionsTest : public ::testing::TestWithParam<OptionsCase>
{
};

TEST_P(SarnikUIOptionsTest, ParsesAsTheApplicationDoes)
{
    // All three groups of options go into one parser before anything is parsed. The "viewer" row
    // mixes the window's own flags with --zv, --stage and -p, which the window's registration
    // alone would not account for.
    CommandLineParser parser;
    devices::registerArguments(parser);
    system::registerArguments(parser, true);
    const SarnikUIArguments arguments = registerArguments(parser);
    // The registration hands back pointers to its two arguments. They are checked before use, and
    // their values are read once before parsing to fix the defaults: both features are on until a
    // flag turns them off.
    ASSERT_TRUE(arguments.vtkEnabled && arguments.checkForUpdate);
    EXPECT_TRUE(bool(*arguments.vtkEnabled));
    EXPECT_TRUE(bool(*arguments.checkForUpdate));
    // The first element stands for the program's name, as in a real command line, and is not an
    // option. The expected values are compared after this call, since parsing is what changes
    // them.
    ASSERT_TRUE(parser.parse(QStringList{"Sarnik"} + GetParam().arguments));
    EXPECT_EQ(bool(*arguments.vtkEnabled), GetParam().vtk);
    EXPECT_EQ(bool(*arguments.checkForUpdate), GetParam().update);
}

// "none" keeps both defaults, "disableVtk" shows that one flag leaves the other feature alone, and
// "twice" that a repeated flag stays off and does not toggle back on.
INSTANTIATE_TEST_SUITE_P(
    Cases, SarnikUIOptionsTest,
    ::testing::Values(
        OptionsCase{"none", {}, true, true}, OptionsCase{"disableVtk", {"--disableVtk"}, false, true},
        OptionsCase{"viewer", {"--disableUpdate", "--zv=OFF", "--stage=OFF", "-p=4567"}, true, false},
        OptionsCase{"twice", {"--disableVtk", "--disableVtk", "--disableUpdate", "--disableUpdate"}, false, false}),
    [](const ::testing::TestParamInfo<OptionsCase>& info) { return std::string(info.param.name); });

TEST(SarnikUIOptions, OptionsAreFlagsWithTheirTexts)
{
    // The option objects are built without a parser. An empty value name is how QCommandLineOption
    // marks a flag that takes no value, so --disableVtk must not swallow the argument after it.
    const QCommandLineOption vtk = VtkEnabled().option();
    EXPECT_EQ(vtk.names(), QStringList{"disableVtk"});
    EXPECT_EQ(vtk.description(), QStringLiteral("Disables Vtk, default enabled."));
    EXPECT_TRUE(vtk.valueName().isEmpty());
    const QCommandLineOption update = CheckForUpdate().option();
    EXPECT_EQ(update.names(), QStringList{"disableUpdate"});
    EXPECT_EQ(update.description(), QStringLiteral("Disables online update, default enabled."));
    EXPECT_TRUE(update.valueName().isEmpty());
}

// --- Decoration ------------------------------------------------------------------------------

struct DecorationCase
{
    const char* name;
    // In both session fields nullopt means the variable is not set, which is kept apart from an
    // empty string; the rows "unset" and "empty" cover one each and both expect the window's own
    // title bar.
    std::optional<QString> kde;
    std::optional<QString> gdm;
    bool systemTitleBar;
};

class DecorationTest : public ::testing::TestWithParam<DecorationCase>
{
};

TEST_P(DecorationTest, SystemTitleBarOnlyInGnomeAndUbuntuSessions)
{
    EXPECT_EQ(keepsSystemTitleBar(GetParam().kde, GetParam().gdm), GetParam().systemTitleBar);
}

// The session name counts with its suffix, so ubuntu-wayland and gnome-xorg keep the system's bar
// like the bare names, while xfce does not. A KDE value of "true" overrules the session: true with
// gnome gives false. The value "false" does not, so ubuntu still gives true.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecorationTest,
    ::testing::Values(DecorationCase{"ubuntu", std::nullopt, QString("ubuntu"), true},
                      DecorationCase{"gnome", std::nullopt, QString("gnome"), true},
                      DecorationCase{"ubuntuWayland", std::nullopt, QString("ubuntu-wayland"), true},
                      DecorationCase{"gnomeXorg", std::nullopt, QString("gnome-xorg"), true},
                      DecorationCase{"other", std::nullopt, QString("xfce"), false},
                      DecorationCase{"empty", std::nullopt, QString(""), false},
                      DecorationCase{"unset", std::nullopt, std::nullopt, false},
                      DecorationCase{"kdeOverGnome", QString("true"), QString("gnome"), false},
                      DecorationCase{"kdeNotTrue", QString("false"), QString("ubuntu"), true}),
    [](const ::testing::TestParamInfo<DecorationCase>& info) { return std::string(info.param.name); });

TEST_F(SarnikMainWindowTest, TheWindowFollowsTheSessionOfThisProcess)
{
    // qEnvironmentVariable returns an empty string for a variable that is not set, so the separate
    // test is what keeps "unset" and "empty" distinct, as the rule's optional parameters expect.
    const auto variable = [](const char* name) -> std::optional<QString> {
        if (!qEnvironmentVariableIsSet(name))
            return std::nullopt;
        return qEnvironmentVariable(name);
    };
    SarnikMainWindow& built = makeWindow();
    const bool custom = built.windowFlags().testFlag(Qt::CustomizeWindowHint);
    // The expectation is worked out from this process's own environment, so the case holds in any
    // session. The window carries the customising flag exactly when the system's title bar is not
    // kept.
    EXPECT_EQ(custom, !keepsSystemTitleBar(variable("KDE_FULL_SESSION"), variable("GDMSESSION")));
}

// --- Settings --------------------------------------------------------------------------------

struct StoredSizeCase
{
    const char* name;
    // The size as an earlier run would have left it; kept tells whether the window must take it or
    // fall back to its default size.
    QSize stored;
    bool kept;
};

// WithParamInterface adds GetParam to the existing fixture. Using TestWithParam here instead would
// bring in testing::Test a second time beside the one from SarnikMainWindowTest.
class StoredSizeTest : public SarnikMainWindowTest, public ::testing::WithParamInterface<StoredSizeCase>
{
};

TEST_P(StoredSizeTest, SizesBelowSixHundredByFourHundredGiveTheDefault)
{
    {
        // The inner block ends the QSettings object, which hands its values over before the window
        // reads them. The position is stored too, well on the screen: a place off the screen would
        // also bring the default size and blur what this case tests. With 600 x 400 the centre
        // lies near (310, 210).
        QSettings stored;
        stored.setValue("MainWindow/Size", GetParam().stored);
        stored.setValue("MainWindow/Position", QPoint(10, 10));
    }
    SarnikMainWindow& built = makeWindow();
    const QSize expected = GetParam().kept ? GetParam().stored : built.defaultWindowSize();
    EXPECT_EQ(built.size(), expected);
}

// Each rejected row breaks one limit by a single pixel and satisfies the other: 599 is too narrow
// at height 800, 399 too low at width 800. The row of exactly 600 x 400 shows that both limits are
// inclusive.
INSTANTIATE_TEST_SUITE_P(Cases, StoredSizeTest,
                         ::testing::Values(StoredSizeCase{"narrow", QSize(599, 800), false},
                                           StoredSizeCase{"low", QSize(800, 399), false},
                                           StoredSizeCase{"smallest", QSize(600, 400), true}),
                         [](const ::testing::TestParamInfo<StoredSizeCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(SarnikMainWindowTest, AFirstRunWritesTheVersionTheFlagAndAllTenFolders)
{
    // Nothing was stored before, so the window takes this for a first run. The values are written
    // during construction: the case neither shows the window nor runs the event loop before
    // reading them.
    makeWindow();
    QSettings stored;
    EXPECT_EQ(stored.value("Version").toString(), QCoreApplication::applicationVersion());
    // Presence is asserted first because a key that does not exist also reads as false. Without
    // this line the next check would pass on an empty store.
    ASSERT_TRUE(stored.contains("MainWindow/FirstInstall"));
    EXPECT_FALSE(stored.value("MainWindow/FirstInstall").toBool());
    // The expected folder depends on the machine: the sample data where that path exists,
    // otherwise the current directory with a trailing separator. Each of the ten keys below must
    // get the same value.
    const boost::filesystem::path sampleData = getSampleDataPath(false);
    const QString expected = boost::filesystem::exists(sampleData) ? QString::fromStdString(sampleData.string())
                                                                   : QDir::currentPath() + QDir::separator();
    for (const char* key : {"loadVB", "acquire", "saveVB3D", "saveVB4D", "loadStains", "saveStains", "saveScreen2D",
                            "saveScreen3D", "saveVideo3D", "export"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(stored.value(QStringLiteral("Paths/") + key).toString(), expected);
    }
}

TEST_F(SarnikMainWindowTest, ALaterRunKeepsTheStoredFolders)
{
    {
        QSettings stored;
        // A stored version together with a cleared first-install flag marks a later run. The
        // version 1.0 must still read 1.0 afterwards, so it is not brought up to the application's
        // own.
        stored.setValue("Version", "1.0");
        stored.setValue("MainWindow/FirstInstall", false);
        stored.setValue("Paths/export", "/some/folder");
    }
    makeWindow();
    QSettings stored;
    EXPECT_EQ(stored.value("Version").toString(), QStringLiteral("1.0"));
    EXPECT_EQ(stored.value("Paths/export").toString(), QStringLiteral("/some/folder"));
    // A folder that was not stored stays absent: a later run neither fills in defaults nor
    // overwrites, and an absent key is left for its reader to deal with.
    EXPECT_FALSE(stored.contains("Paths/loadVB"));
}

// --- Closing ---------------------------------------------------------------------------------

TEST_F(SarnikMainWindowTest, AConfirmedCloseStoresItsStateAndRequestsTheExitOnce)
{
    {
        QSettings stored;
        stored.setValue("Version", "1.0");
        stored.setValue("MainWindow/FirstInstall", false);
        // A counter of 1 makes this the second confirmed close, which is one without a feedback
        // prompt; the fourth and the seventh are those that ask. After the close the stored
        // counter must be 2.
        stored.setValue("MainWindow/Counter", 1);
        stored.setValue("MainWindow/Size", QSize(900, 700));
        stored.setValue("MainWindow/Position", QPoint(40, 50));
    }
    SarnikMainWindow& built = makeWindow();
    ASSERT_TRUE(test::showAndExpose(built));
    QSignalSpy exits(&built, &SarnikMainWindow::requestExit);
    // No question comes (no acquisition, nothing unsaved, no prompt on the second close); one
    // that would is answered and reported rather than left hanging.
    zv::test::ModalDriver driver(1s);
    driver.answerNext(clicking(QStringLiteral("Maybe later")));
    // The first close only requests the exit: the window stays until the application ends.
    EXPECT_FALSE(built.close());
    EXPECT_EQ(exits.count(), 1);
    EXPECT_TRUE(built.isVisible());
    // The second one, after the request, closes without a word.
    EXPECT_TRUE(built.close());
    EXPECT_EQ(exits.count(), 1);
    driver.waitUntilDone();
    // A record with answered set would be a box that did appear and was dismissed by the prepared
    // answer, which is not expected here. Its text is printed to tell which question it was.
    for (const zv::test::ModalRecord& record : driver.records())
        EXPECT_FALSE(record.answered) << record.text.toStdString();
    QSettings stored;
    EXPECT_EQ(stored.value("MainWindow/Counter").toInt(), 2);
    EXPECT_TRUE(stored.value("MainWindow/PopUpFeedback").toBool());
    // Size and place are compared with the window as it stands and not with the 900 x 700 at (40,
    // 50) stored above, so the case does not depend on the display granting those numbers exactly.
    EXPECT_EQ(stored.value("MainWindow/Size").toSize(), built.size());
    EXPECT_EQ(stored.value("MainWindow/Position").toPoint(), built.pos());
    EXPECT_TRUE(stored.contains("MainWindow/HelpDisplay"));
}

TEST_F(SarnikMainWindowTest, CancellingTheUnsavedChangesQuestionKeepsTheWindowAndTheFile)
{
    {
        QSettings stored;
        stored.setValue("Version", "1.0");
        stored.setValue("MainWindow/FirstInstall", false);
        stored.setValue("MainWindow/Counter", 1);
    }
    zv::test::TemporaryDir folder;
    // The coordinator belongs to the shared system, so the file opened here would stay open for
    // the following cases; the last two lines of the case clear it away.
    storage::OpenedFilesCoordinator& coordinator = system->openedFilesCoordinator();
    const AcquisitionSettings settings(AcquisitionSettings::Seconds(2.0), 3, -1, 1, "water", RIType(1.33), false,
                                       FluoParametersList(),
                                       boost::filesystem::path((folder.path() / "unsaved.vol").string()));
    const AlgorithmSettings algorithm(makeDefaultReconstructionData(), makeDefaultReconstructionSettings(),
                                      makeDefaultRegularizationSettings(), MipSettings(3, 90));
    ASSERT_TRUE(coordinator.create(system->morvane().description(), SetupMetadata(settings, "unsaved"), algorithm,
                                   HardwareAutofocusSettings()));
    // A newly created file has nothing to lose yet; adding a calibration quality is the change
    // that makes it unsaved. The write is waited for, and then the unsaved state is polled, so the
    // window is not closed before the question is due.
    coordinator.mainVolFile()
        .addCalibQuality(0, zv::test::baseAt(zv::test::Seconds(0.0)).location(), CalibrationQuality::High)
        .waitForFinished();
    ASSERT_TRUE(test::waitFor([&] { return coordinator.mainVolFile().unsaved(); }));

    SarnikMainWindow& built = makeWindow();
    ASSERT_TRUE(test::showAndExpose(built));
    QSignalSpy exits(&built, &SarnikMainWindow::requestExit);
    zv::test::ModalDriver driver;
    driver.answerNext(clicking("Cancel"));
    // Cancelling stops the close before any of its effects: no exit request, the counter still 1
    // in memory and in the settings, the window visible, and the file open with its changes. The
    // checks below take these one by one.
    EXPECT_FALSE(built.close());
    ASSERT_TRUE(driver.waitUntilDone());
    ASSERT_EQ(driver.records().size(), 1u);
    EXPECT_EQ(driver.records()[0].text, QStringLiteral("Unsaved changes"));
    EXPECT_EQ(exits.count(), 0);
    EXPECT_EQ(built.closeCount(), 1);
    EXPECT_TRUE(built.isVisible());
    EXPECT_TRUE(coordinator.mainVolFile().isOpen());
    EXPECT_TRUE(coordinator.mainVolFile().unsaved());
    QSettings stored;
    EXPECT_EQ(stored.value("MainWindow/Counter").toInt(), 1);

    // The window goes first, so it is no longer attached when the file closes under the shared
    // system. The temporary folder is removed at the end of the body, after the file in it has
    // been closed.
    window.reset();
    coordinator.close(true);
}

struct AcquiringCloseCase
{
    const char* name;
    // The button to press, by its text; exits then tells whether that answer lets the close go
    // through.
    QString answer;
    bool exits;
};

class AcquiringCloseTest : public SarnikMainWindowTest, public ::testing::WithParamInterface<AcquiringCloseCase>
{
};

TEST_P(AcquiringCloseTest, ClosingDuringAnAcquisitionAsksAndCancelKeepsItRunning)
{
    {
        QSettings stored;
        stored.setValue("Version", "1.0");
        stored.setValue("MainWindow/FirstInstall", false);
        stored.setValue("MainWindow/Counter", 1);
    }
    // The system is shared with the cases before, so it has to be at rest before an acquisition
    // can start and before the stage position read below means anything.
    ASSERT_TRUE(test::settledIdle(*system));
    acquisition::Api& api = system->acquisitionApi();
    zv::test::TemporaryDir folder;
    // Fluorescence only, so nothing is calibrated: a long time-lapse at the place where the stage rests.
    const FluoParameters dapi(FluoChannel::DAPI, 1, FluoParameters::Seconds(0.02), 1, 50, DistanceMicrometres(0.0));
    const AcquisitionSettings settings(AcquisitionSettings::Seconds(1.0), 50, -1, 0, "No medium", RIType(1.33), false,
                                       FluoParametersList(dapi),
                                       boost::filesystem::path((folder.path() / "run.vol").string()));
    // The focus height is taken from where the stage stands now, so the acquisition does not have
    // to move it. The location has no well, both coordinates being INVALID_COORD, and it is the
    // single entry of the focus map.
    FocusInfo here;
    here.z = system->morvane().stagePosition().coord(Axis::Z).count();
    const Location single(WellAddress(WellAddress::INVALID_COORD, WellAddress::INVALID_COORD, ""), Position(), 0,
                          "location", "Location");
    const FocusMap focus(std::map<Location, FocusInfo>{{single, here}});
    SarnikMainWindow& built = makeWindow();
    ASSERT_TRUE(test::showAndExpose(built));
    // The window is built and shown before the start, so it witnesses the acquisition beginning.
    // The next line requires the acquiring state at once, because a close outside it would not
    // bring the question.
    api.startAcquiring(SetupMetadata(settings, "run"), focus);
    ASSERT_TRUE(api.acquiringState()->active());

    zv::test::ModalDriver driver;
    driver.answerNext(clicking(GetParam().answer));
    QSignalSpy exits(&built, &SarnikMainWindow::requestExit);
    built.close();
    EXPECT_TRUE(driver.waitUntilDone());
    ASSERT_EQ(driver.records().size(), 1u);
    // Just the first line of the text is compared, which leaves what follows the line break free
    // to vary. The buttons are compared as a list, so their order counts as well.
    EXPECT_EQ(driver.records()[0].text.split('\n').first(), QStringLiteral("Acquisition is ongoing."));
    EXPECT_EQ(driver.records()[0].informativeText, QStringLiteral("Are you sure you want to close Sarnik?"));
    EXPECT_EQ(driver.records()[0].buttons, (QStringList{"Close", "Cancel"}));
    EXPECT_EQ(exits.count(), GetParam().exits ? 1 : 0);
    // The counter counts confirmed closes: it goes from 1 to 2 with "Close" and stays 1 with
    // "Cancel", in step with the exit request.
    EXPECT_EQ(built.closeCount(), GetParam().exits ? 2 : 1);
    // The acquisition goes on either way: only the application's exit would end it.
    EXPECT_TRUE(api.acquiringState()->active());

    // The order matters for the cases that follow: abort, wait until the acquiring state has ended
    // and the system is idle, then drop the window, and close the file last, when nothing writes
    // to it any more.
    api.abortAcquisition();
    EXPECT_TRUE(test::waitFor([&] { return !api.acquiringState()->active(); }, 60s));
    EXPECT_TRUE(test::settledIdle(*system));
    window.reset();
    system->openedFilesCoordinator().close(true);
}

INSTANTIATE_TEST_SUITE_P(Cases, AcquiringCloseTest,
                         ::testing::Values(AcquiringCloseCase{"close", "Close", true},
                                           AcquiringCloseCase{"cancel", "Cancel", false}),
                         [](const ::testing::TestParamInfo<AcquiringCloseCase>& info) {
                             return std::string(info.param.name);
                         });

struct FeedbackStep
{
    // Whether this close must bring the prompt. Where it is false the answer is not used, and the
    // case expects that no box was answered.
    bool prompted;
    QString answer; // of the prompt, when it comes
};

struct FeedbackCase
{
    const char* name;
    // One entry for each window in turn: every step builds a window, closes it once and destroys
    // it, so the position in the list is the number of the close.
    std::vector<FeedbackStep> closes;
    int urlsOpened;
};

class FeedbackPromptTest : public SarnikMainWindowTest, public ::testing::WithParamInterface<FeedbackCase>
{
};

TEST_P(FeedbackPromptTest, PromptsOnTheFourthAndSeventhConfirmedCloseNeverOnTheFirst)
{
    // Registered before the first window, so the page opened by "Yes, now" is collected here and
    // no browser starts on the test machine.
    UrlCatcher catcher;
    {
        QSettings stored;
        stored.setValue("MainWindow/FeedbackUrl", "https://feedback.test/form");
    }
    int close = 0;
    for (const FeedbackStep& step : GetParam().closes) {
        ++close;
        SCOPED_TRACE(close);
        SarnikMainWindow& built = makeWindow();
        // Each step has a new window, so the count can come to it through the stored settings
        // alone. The first window must start at 0, and the one that prompts for the first time at
        // 3.
        ASSERT_EQ(built.closeCount(), close - 1);
        // A prompt that should not come is answered too (and then reported), so that nothing hangs.
        zv::test::ModalDriver driver(step.prompted ? 30s : 1s);
        // The answer goes in before close() because the prompt blocks it. A step with a prompt may
        // wait up to 30 seconds for it; a quiet step gives an unexpected box one second to show,
        // which bounds what the quiet steps cost.
        driver.answerNext(clicking(step.prompted ? step.answer : QStringLiteral("Maybe later")));
        QSignalSpy exits(&built, &SarnikMainWindow::requestExit);
        built.close();
        driver.waitUntilDone();
        // The prompt is an extra and not a condition: the exit is requested once whether it did
        // not come, was put off, was refused or was accepted.
        EXPECT_EQ(exits.count(), 1);
        std::vector<zv::test::ModalRecord> shown;
        for (const zv::test::ModalRecord& record : driver.records())
            if (record.answered)
                shown.push_back(record);
        if (step.prompted) {
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0].text, QStringLiteral("Would you like to give us your feedback?"));
            EXPECT_EQ(shown[0].buttons, (QStringList{"Never", "Maybe later", "Yes, now"}));
        } else {
            EXPECT_TRUE(shown.empty());
        }
        // Without this the next makeWindow would build its window while the closed one still
        // existed, and the new one could read the settings before the old one had gone.
        window.reset();
    }
    ASSERT_EQ(static_cast<int>(catcher.urls.size()), GetParam().urlsOpened);
    for (const QUrl& url : catcher.urls)
        EXPECT_EQ(url, QUrl("https://feedback.test/form"));
}

const FeedbackStep PROMPT_LATER{true, "Maybe later"};
// The most common step: a close without a prompt, whose empty answer is not read.
const FeedbackStep QUIET{false, {}};

// "Maybe later" brings the question back three closes on, so it comes at 4 and at 7. "Never" and
// "Yes, now" both silence it: the seventh close is quiet in those rows, and one address has been
// opened in the last, none in the others.
INSTANTIATE_TEST_SUITE_P(
    Cases, FeedbackPromptTest,
    ::testing::Values(FeedbackCase{"maybeLater", {QUIET, QUIET, QUIET, PROMPT_LATER, QUIET, QUIET, PROMPT_LATER}, 0},
                      FeedbackCase{"never", {QUIET, QUIET, QUIET, {true, "Never"}, QUIET, QUIET, QUIET}, 0},
                      FeedbackCase{"yesNow", {QUIET, QUIET, QUIET, {true, "Yes, now"}, QUIET, QUIET, QUIET}, 1}),
    [](const ::testing::TestParamInfo<FeedbackCase>& info) { return std::string(info.param.name); });

// --- Geometry as functions -------------------------------------------------------------------

TEST(WindowGeometry, TopAreaRatioOfAFullHdWorkArea)
{
    // The numbers show the rule: a third of the width plus 20, over the height. For 1920 x 1040
    // that is 640 + 20 = 660 of 1040. For a width of 1001 the third is cut to 333, so the
    // numerator is 353 and not 353.67.
    EXPECT_NEAR(topAreaRatioFor(QSize(1920, 1040)), 660.0 / 1040.0, 1e-12);
    EXPECT_NEAR(topAreaRatioFor(QSize(1920, 1040)), 0.634615, 1e-6);
    // The width is divided by three in integers first.
    EXPECT_DOUBLE_EQ(topAreaRatioFor(QSize(1001, 1000)), 353.0 / 1000.0);
    // The default window takes three quarters of each side, 1440 x 780, and is centred by halving
    // what is left: (1920 - 1440) / 2 = 240 and (1040 - 780) / 2 = 130.
    EXPECT_EQ(defaultWindowSize(QSize(1920, 1040)), QSize(1440, 780));
    EXPECT_EQ(defaultWindowPosition(QSize(1920, 1040)), QPoint(240, 130));
}

TEST(WindowGeometry, BottomBandIdleAndBusy)
{
    const double r = topAreaRatioFor(QSize(1920, 1040));
    const WindowLayout idle = computeWindowLayout(QSize(1440, 750), r, true, false);
    // Truncation is part of the expected values: 1440 x 0.0785 = 113.04 gives 113, and 1440 x
    // 0.9215 = 1326.96 gives 1326. The two add up to 1439, one pixel less than the width. The band
    // is 90 high, hence its top at 750 - 90 = 660.
    const int b = static_cast<int>(1440 * 0.0785), c = static_cast<int>(1440 * 0.9215);
    EXPECT_EQ(idle.bottomWidget, QRect(b, 660, c, 90));
    EXPECT_EQ(idle.timePanel, QRect(5, 5, 240, 80));
    EXPECT_EQ(idle.acquisitionInfo, QRect(265, 5, 0, 80));
    EXPECT_EQ(idle.bottomSeparator2, QRect(270, 0, 0, 90));
    // The idle time line gains the 135 of the information panel and the 10 of the separator. It
    // starts at 275 with a width of 1326 + 145 - 420 = 1051, and the busy one at 420 with 906;
    // both end at 1326, measured inside the band.
    EXPECT_EQ(idle.timeLine, QRect(275, 5, c + 145 - 420, 80));
    const WindowLayout busy = computeWindowLayout(QSize(1440, 750), r, true, true);
    EXPECT_EQ(busy.acquisitionInfo, QRect(265, 5, 135, 80));
    EXPECT_EQ(busy.bottomSeparator2, QRect(405, 0, 10, 90));
    EXPECT_EQ(busy.timeLine, QRect(420, 5, c - 420, 80));
    // Either way the time line ends at the band's right edge.
    EXPECT_EQ(idle.timeLine.x() + idle.timeLine.width(), busy.timeLine.x() + busy.timeLine.width());
    EXPECT_EQ(busy.timeLine.x() + busy.timeLine.width(), c);
}

TEST(WindowGeometry, StandardModeAtAFixedSize)
{
    // Central widget 1440 x 800, ratio 0.5: top area 400 high, the 2D view a square of 400.
    const WindowLayout layout = computeWindowLayout(QSize(1440, 800), 0.5, true, false);
    const double a = 1440, e = 800, r = 0.5;
    // Shares of the central widget, kept as doubles and cut to whole pixels at the end. Here l is
    // 400 / 1440, u is (800 - 400 - 90) / 800 = 0.3875, the share between the top area and the
    // band. Rounding earlier, or in another order, could shift a result by a pixel.
    const double l = r * e / a, m = 2 * l, o = m - 0.0785, s = o * 0.5, u = (e - r * e - 90) / e;
    // Worked through, t is 0.2285 x 1440 = 329.08, cut to 329, and v is (0.0969 - 0.01) x 800 =
    // 69.5, cut to 69. The plain numbers are asserted below as well, so a slip in these formulas
    // would not go unnoticed.
    const int t = static_cast<int>((s - 0.01) * a), v = static_cast<int>((u * 0.25 - 0.01) * e);
    EXPECT_EQ(layout.topWidget, QRect(0, 0, 1440, 400));
    EXPECT_EQ(layout.view2D, QRect(0, 0, 400, 400));
    EXPECT_EQ(layout.panelContainer, QRect(400, 0, 400, 400));
    EXPECT_EQ(layout.logoLabel, QRect(800, 0, 640, 400));
    EXPECT_EQ(layout.attached3DWidget, layout.logoLabel);
    EXPECT_EQ(layout.slicesSlider, QRect(static_cast<int>(a * 0.0835), 404, t, v));
    EXPECT_EQ(t, 329);
    EXPECT_EQ(v, 69);
    EXPECT_EQ(layout.modesGroupBox, QRect(120, static_cast<int>((u * 0.25 + r + 0.005) * e), t, v));
    // The stain box starts halfway down the middle zone: (0.19375 + 0.5) x 800 = 555. It reaches
    // to the band, which leaves a height of 800 - 90 - 555 = 155.
    const double C = (u * 0.5 + r) * e;
    EXPECT_EQ(layout.stainGroupBox,
              QRect(113, static_cast<int>(C), static_cast<int>(a * o), static_cast<int>(800 - 90 - C)));
    EXPECT_EQ(layout.stainGroupBox->y(), 555);
    EXPECT_EQ(layout.riDensitySlider->topLeft(), layout.overlaySlider->topLeft());
    EXPECT_EQ(layout.colorMapComboBox->height(), 40);
    EXPECT_EQ(layout.screenshot2DButton.size(), QSize(28, 25));
    // The distance between the two buttons equals the width of one, 28, so they stand side by side
    // without a gap or an overlap.
    EXPECT_EQ(layout.screenshot2DButton.x() - layout.ri2DButton.x(), 28);
    EXPECT_EQ(layout.middleWidget, QRect(113, 400, static_cast<int>(a * 0.9215), static_cast<int>((u + 0.005) * e)));
    EXPECT_EQ(layout.leftSideWidget, QRect(0, 400, 113, 400));
    // The rectangles that belong to one mode are optional, and the other mode leaves them empty. A
    // caller must check them, or know the mode, before using the value.
    EXPECT_FALSE(layout.viewerLeftSideWidget.has_value());
    EXPECT_EQ(layout.titleOffset, 400);
}

TEST(WindowGeometry, ViewerModeAtAFixedSize)
{
    const WindowLayout layout = computeWindowLayout(QSize(1440, 800), 0.5, false, false);
    // The viewer mode has no middle zone, so the top area takes everything above the band: 800 -
    // 90 = 710. The 2D view becomes a square of 710, and the 3D view gets the remaining 730. The
    // title offset again equals the 2D view's width.
    EXPECT_EQ(layout.topWidget, QRect(0, 0, 1440, 710));
    EXPECT_EQ(layout.view2D, QRect(0, 0, 710, 710));
    EXPECT_EQ(layout.attached3DWidget, QRect(710, 0, 730, 710));
    ASSERT_TRUE(layout.viewerLeftSideWidget.has_value());
    EXPECT_EQ(*layout.viewerLeftSideWidget, QRect(0, 710, 113, 90));
    EXPECT_FALSE(layout.stainGroupBox.has_value());
    EXPECT_FALSE(layout.middleWidget.has_value());
    EXPECT_EQ(layout.titleOffset, 710);
}

TEST(WindowGeometry, AWindowNarrowForItsHeightKeepsAQuarterOfItsWidthForTheThreeDView)
{
    struct Case
    {
        const char* what;
        QSize central;
        bool standard;
        // The expected width of the 3D view. In the 700 x 588 row two squares of 294 would leave
        // it 112, less than a quarter, so it gets 175 and the other two share 525. In the 640 x
        // 968 row two squares of 484 would not fit at all, and it gets 160.
        int view3D;
    };
    const Case cases[] = {
        // Room enough: the squares keep the screen's ratio, the 3D view takes the rest.
        {"standard, wide", QSize(1440, 800), true, 1440 - 2 * 400},
        {"viewer, wide", QSize(1440, 800), false, 1440 - 710},
        // Narrow for its height: the squares shrink so that the 3D view keeps a quarter.
        {"standard, narrow", QSize(700, 588), true, 175},
        {"standard, tall", QSize(640, 968), true, 160},
        {"viewer, narrow", QSize(700, 700), false, 175},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const WindowLayout layout = computeWindowLayout(c.central, 0.5, c.standard, false);
        // One pixel of tolerance allows for widths being cut to integers. The second check fixes
        // the right edge, so the view cannot have the proper width and yet stand short of or
        // beyond the window's border.
        EXPECT_NEAR(layout.attached3DWidget.width(), c.view3D, 1);
        EXPECT_NEAR(layout.attached3DWidget.x() + layout.attached3DWidget.width(), c.central.width(), 1);
        // The 2D view ends where the panel or the 3D view starts, never past it.
        EXPECT_GT(layout.view2D.width(), 0);
        EXPECT_LE(layout.view2D.x() + layout.view2D.width(), layout.attached3DWidget.x());
        // The 3D tip stands over the 3D view.
        const auto tips = helpFrameRects(c.central, 0.5, c.standard, true, QPoint(0, 0), 30, {60, 70, 80, 90});
        ASSERT_TRUE(tips[1].has_value());
        // The tip's horizontal centre is paired with the 3D view's own vertical centre, so the
        // test is about the sideways place alone and does not depend on the tip's height.
        EXPECT_TRUE(layout.attached3DWidget.contains(tips[1]->center().x(), layout.attached3DWidget.center().y()))
            << tips[1]->center().x();
    }
}

TEST(WindowGeometry, ACentralWidgetOfNoSizePlacesNothingOutsideIt)
{
    // One side zero, both zero, and the smallest real size. The layout works with shares of the
    // width and the height, as the formulas above show, so a zero side is a divisor that must not
    // get through to the rectangles.
    for (const QSize& central : {QSize(0, 0), QSize(0, 300), QSize(300, 0), QSize(1, 1)}) {
        for (bool standard : {true, false}) {
            SCOPED_TRACE(std::to_string(central.width()) + " x " + std::to_string(central.height())
                         + (standard ? ", standard" : ", viewer"));
            const WindowLayout layout = computeWindowLayout(central, 0.611, standard, false);
            // These four rectangles are set in both modes, so they can be listed without looking
            // into an optional. The bound of -1000 on x is deliberately coarse: it catches a
            // runaway value from a broken division, while a few pixels to the left are accepted.
            for (const QRect& rect : {layout.topWidget, layout.view2D, layout.logoLabel, layout.attached3DWidget}) {
                EXPECT_GE(rect.width(), 0);
                EXPECT_GE(rect.height(), 0);
                EXPECT_LE(rect.width(), std::max(central.width(), 0));
                EXPECT_GT(rect.x(), -1000);
            }
        }
    }
}

TEST(WindowGeometry, HelpFramesBar3DStoredSizeAndScreenCentre)
{
    // Text widths of the four tips, all different, so a mix-up of the indices would show in the
    // results.
    const std::array<int, 4> widths{60, 70, 80, 90};
    const auto standard = helpFrameRects(QSize(1440, 800), 0.5, true, true, QPoint(100, 50), 30, widths);
    ASSERT_TRUE(standard[0] && standard[1] && standard[2] && standard[3]);
    // The tip is centred on the 400 pixel square of the 2D view and moved by the window's
    // position. Across: 200 - 100 + 100 = 200. Down: 30 for the menu bar, 50 for the window, then
    // 200 - 100, which makes 180.
    EXPECT_EQ(*standard[0], QRect(static_cast<int>(200 - 100 + 100), static_cast<int>(30 + 50 + 200 - 100), 200, 200));
    EXPECT_EQ(standard[2]->size(), QSize(220, 136));
    EXPECT_EQ(standard[1]->x(), static_cast<int>(1000 + 100 - 105));
    const auto viewer = helpFrameRects(QSize(1440, 800), 0.5, false, true, QPoint(0, 0), 30, widths);
    EXPECT_TRUE(viewer[0] && viewer[1]);
    // The last two tips belong to parts that the viewer mode does not have, so they are empty
    // there. With the tips switched off all four are empty, and callers have to test each before
    // using it.
    EXPECT_FALSE(viewer[2] || viewer[3]);
    const auto off = helpFrameRects(QSize(1440, 800), 0.5, true, false, QPoint(0, 0), 30, widths);
    for (const auto& rect : off)
        EXPECT_FALSE(rect.has_value());

    // The bar hangs at the window's right edge, inside it by its margin: 100 + 1000 - 56 - 2 =
    // 1042. Its top is the window's top plus the menu bar: 200 + 30 = 230.
    EXPECT_EQ(bar3DRect(QRect(100, 200, 1000, 700), 30, 2), QRect(100 + 1000 - 56 - 2, 230, 56, 25));

    // The second argument is what comes back when the stored size is refused. A size of 1 x 1 can
    // be told from every stored one here, so the result shows clearly which of the two was taken.
    EXPECT_EQ(usableStoredSize(QSize(599, 800), QSize(1, 1)), QSize(1, 1));
    EXPECT_EQ(usableStoredSize(QSize(800, 399), QSize(1, 1)), QSize(1, 1));
    EXPECT_EQ(usableStoredSize(QSize(600, 400), QSize(1, 1)), QSize(600, 400));

    // The available area starts at 40, below a panel at the top of the screen. The rule looks at
    // the window's centre, not at its whole frame: the second window sticks out by 400 to the
    // right and still counts as on the screen. The last two have centres near x = 2800 and y =
    // -300.
    const QRect available(0, 40, 1920, 1040);
    const QSize screen(1920, 1080);
    EXPECT_TRUE(isCentreOnScreen(QRect(100, 100, 800, 600), available, screen));
    EXPECT_TRUE(isCentreOnScreen(QRect(1520, 880, 800, 400), available, screen)); // centre on the edges
    EXPECT_FALSE(isCentreOnScreen(QRect(2400, 100, 800, 600), available, screen));
    EXPECT_FALSE(isCentreOnScreen(QRect(100, -600, 800, 600), available, screen));
}

// --- Geometry on the display -----------------------------------------------------------------

TEST_F(SarnikMainWindowTest, OnTheScreenTheWidgetsStandWhereTheRulesPutThem)
{
    SarnikMainWindow& built = makeWindow();
    ASSERT_TRUE(test::showAndExpose(built));
    const QSize available = QGuiApplication::primaryScreen()->availableGeometry().size();
    EXPECT_DOUBLE_EQ(built.topAreaRatioValue(), topAreaRatioFor(available));
    EXPECT_EQ(built.defaultWindowSize(), defaultWindowSize(available));
    QWidget* central = centralOf(built);
    // The expectation is computed from the size the central widget has really got and from the
    // current busy state, so the case holds on a display of another size.
    const WindowLayout expected = computeWindowLayout(central->size(), built.topAreaRatioValue(), true,
                                                      built.acquisition().isAcquisitionInfoBusy());
    // The widgets are found by their object names, so a name changed in the window has to be
    // changed here too.
    EXPECT_EQ(central->findChild<QWidget*>("TopWidget")->geometry(), expected.topWidget);
    EXPECT_EQ(central->findChild<QWidget*>("BottomWidget")->geometry(), expected.bottomWidget);
    EXPECT_EQ(central->findChild<QWidget*>("LeftSideWidget")->geometry(), *expected.leftSideWidget);
    EXPECT_EQ(built.panelHost()->geometry(), *expected.panelContainer);
    EXPECT_EQ(built.sliceView()->geometry(), expected.view2D);
    EXPECT_EQ(built.menuBarWidget()->titleOffset(), expected.titleOffset);

    // The 3D bar, a second after start, at the top right below the menu bar.
    ASSERT_TRUE(helpAndBarPlaced());
    EXPECT_EQ(built.bar()->size(), QSize(56, 25));
    // The bar is a window of its own by now, so its geometry is in screen coordinates and is
    // compared with the main window's position and the height of the menu bar.
    EXPECT_EQ(built.bar()->geometry(), bar3DRect(built.geometry(), built.menuBarWidget()->frameGeometry().height(), 2));
    // The help frames show by default, where the rules put them.
    EXPECT_TRUE(built.isHelpDisplayed());
    for (QHelpFrame* frame : built.helpFrames())
        EXPECT_TRUE(frame->isVisible());
}

TEST_F(SarnikMainWindowTest, AWindowStoredOffTheScreenComesBackAtTheDefaultPlaceAndSize)
{
    {
        QSettings stored;
        // The size is one that would be accepted by itself, so falling back to the default size
        // can come from the place alone. With this position the centre is at (6400, 5300).
        stored.setValue("MainWindow/Size", QSize(800, 600));
        stored.setValue("MainWindow/Position", QPoint(6000, 5000));
    }
    SarnikMainWindow& built = makeWindow();
    EXPECT_EQ(built.pos(), built.defaultWindowPosition());
    EXPECT_EQ(built.size(), built.defaultWindowSize());
}

TEST_F(SarnikMainWindowTest, TipsActionSwitchesTheHelpFramesAndBack)
{
    SarnikMainWindow& built = makeWindow();
    ASSERT_TRUE(test::showAndExpose(built));
    ASSERT_TRUE(helpAndBarPlaced());
    ASSERT_TRUE(test::waitFor([&] { return built.helpFrames()[0]->isVisible(); }));
    QAction* tips = nullptr;
    // The search is limited to the window's direct children, where its own actions live. The label
    // names what a click will do, so finding "Hide Tips" also says that the tips are on.
    for (QAction* action : built.findChildren<QAction*>(Qt::FindDirectChildrenOnly))
        if (action->text() == QStringLiteral("Hide Tips"))
            tips = action;
    ASSERT_NE(tips, nullptr);
    tips->trigger();
    EXPECT_EQ(tips->text(), QStringLiteral("Show Tips"));
    for (QHelpFrame* frame : built.helpFrames())
        EXPECT_FALSE(frame->isVisible());
    tips->trigger();
    EXPECT_EQ(tips->text(), QStringLiteral("Hide Tips"));
    for (QHelpFrame* frame : built.helpFrames())
        EXPECT_TRUE(frame->isVisible());
}

/// Calls back after each move event its widget has handled.
class MoveWatcher : public QObject
{
public:
    explicit MoveWatcher(std::function<void()> moved) : m_moved(std::move(moved)) {}
    // An event filter runs before the widget handles the event, so calling back here would show
    // the state before the move. The queued call runs from the event loop once the handling is
    // over. The base class's result lets the event go on to the window.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Move)
            QMetaObject::invokeMethod(this, m_moved, Qt::QueuedConnection);
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_moved;
};

TEST_F(SarnikMainWindowTest, NoTipShowsWhileTheSingleShotSetUpIsOpen)
{
    SarnikMainWindow& built = makeWindow();
    ASSERT_TRUE(test::showAndExpose(built));
    ASSERT_TRUE(test::settledIdle(*system));
    // The slot is reached by name through Qt's meta-object system, which works whatever its access
    // level, and needs the name and the argument type to match exactly. It runs directly, being in
    // the same thread, so its effect can be read on the next line.
    QMetaObject::invokeMethod(&built, "onAcquiringPossible", Q_ARG(bool, true));
    // Triggering a disabled action does nothing, so without this check a single-shot action that
    // was left grey would show as a ten-second wait for a dialog.
    ASSERT_TRUE(built.acquisition().singleShotAction()->isEnabled());
    // One digit per tip, in order, so a failed comparison shows which frames were visible and not
    // merely that some were.
    const auto shownTips = [&] {
        std::string shown;
        for (QHelpFrame* frame : built.helpFrames())
            shown += frame->isVisible() ? "1" : "0";
        return shown;
    };
    // The case has to go on working while the dialog is up, so this relies on trigger() returning
    // with the dialog still open. The result is null if none has become the active modal widget
    // within ten seconds.
    const auto openSetUp = [&]() -> QDialog* {
        built.acquisition().singleShotAction()->trigger();
        if (!test::waitFor([] { return qobject_cast<QRIBackgroundDialog*>(QApplication::activeModalWidget()); }, 10s))
            return nullptr;
        return qobject_cast<QDialog*>(QApplication::activeModalWidget());
    };

    // Opened at once, before the tips first show (a second after the window): they stay away.
    QDialog* setUp = openSetUp();
    ASSERT_NE(setUp, nullptr);
    ASSERT_TRUE(helpAndBarPlaced());
    QCoreApplication::processEvents();
    // The wish to see tips and their visibility are two things: the dialog hides the frames but
    // leaves the setting on, which is why they can come back afterwards.
    EXPECT_TRUE(built.isHelpDisplayed());
    EXPECT_EQ(shownTips(), "0000");
    // Moved while the dialog is up, the window places its tips again: still none shows.
    const QPoint moved = built.pos() + QPoint(7, 5);
    // Empty until the watcher has run, which the wait below uses as its signal; a real reading has
    // four digits. It is declared before the watcher that writes to it and so outlives it.
    std::string afterMove;
    MoveWatcher watcher([&] { afterMove = shownTips(); });
    built.installEventFilter(&watcher);
    built.move(moved);
    ASSERT_TRUE(test::waitFor([&] { return !afterMove.empty(); }));
    EXPECT_EQ(built.pos(), moved);
    EXPECT_EQ(afterMove, "0000");
    QCoreApplication::processEvents();
    // The first reading was taken right after the move was handled. This one follows the remaining
    // events, so a tip shown by a later, queued placement is caught too.
    EXPECT_EQ(shownTips(), "0000");

    // Cancelled, the dialog gives the tips back, where they belong.
    QTest::mouseClick(setUp->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel), Qt::LeftButton);
    ASSERT_TRUE(test::waitFor([&] { return shownTips() == "1111"; })) << shownTips();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    std::array<int, 4> widths{};
    // The rectangles depend on how wide each tip's text is in the present font, so the widths are
    // asked from the frames and fed to the same function that the geometry cases test.
    for (std::size_t i = 0; i < widths.size(); ++i)
        widths[i] = built.helpFrames()[i]->requiredTextWidth();
    const auto rects = helpFrameRects(centralOf(built)->size(), built.topAreaRatioValue(), true, true, built.pos(),
                                      built.menuBarWidget()->geometry().height(), widths);
    // All four optionals are set here, because the window is in standard mode with its tips
    // switched on.
    for (std::size_t i = 0; i < rects.size(); ++i)
        EXPECT_EQ(built.helpFrames()[i]->geometry(), *rects[i]) << i;

    // Opened over the shown tips, the dialog sends them away at once, and back when it closes.
    ASSERT_TRUE(built.acquisition().singleShotAction()->isEnabled());
    setUp = openSetUp();
    ASSERT_NE(setUp, nullptr);
    EXPECT_EQ(shownTips(), "0000");
    setUp->reject();
    ASSERT_TRUE(test::waitFor([&] { return shownTips() == "1111"; })) << shownTips();

    // Tips switched off stay off after a dialog.
    QAction* tips = nullptr;
    for (QAction* action : built.findChildren<QAction*>(Qt::FindDirectChildrenOnly))
        if (action->text() == QStringLiteral("Hide Tips"))
            tips = action;
    ASSERT_NE(tips, nullptr);
    tips->trigger();
    ASSERT_TRUE(built.acquisition().singleShotAction()->isEnabled());
    setUp = openSetUp();
    ASSERT_NE(setUp, nullptr);
    setUp->reject();
    ASSERT_EQ(QApplication::activeModalWidget(), nullptr);
    QCoreApplication::processEvents();
    EXPECT_EQ(shownTips(), "0000");
    // Switching the tips on again with no dialog open must show them at once; this proves that the
    // dialog in between left no lasting block behind.
    tips->trigger();
    EXPECT_EQ(shownTips(), "1111");
}

// --- Actions and menus -----------------------------------------------------------------------

TEST_F(SarnikMainWindowTest, TwentyThreeActionsEightMenusAndTheSaveSubMenu)
{
    SarnikMainWindow& built = makeWindow();
    // The white-light and acquisition controllers keep their own actions with the window as parent.
    QList<QAction*> actions = built.findChildren<QAction*>(Qt::FindDirectChildrenOnly);
    for (QAction* controllers :
         {built.whiteLight().action(), built.acquisition().singleShotAction(), built.acquisition().timeLapseAction()})
        actions.removeAll(controllers);
    QStringList texts;
    for (QAction* action : actions)
        texts << action->text();
    EXPECT_EQ(actions.size(), 23) << texts.join(", ").toStdString();
    QStringList menus;
    for (QAction* action : built.menuBarWidget()->actions())
        menus << action->text();
    EXPECT_EQ(menus, (QStringList{"Microscope", "&File", "Stain", "2D", "3D", "Mode", "Post-Processing", "Help"}));
    // File is the second menu, as the list just compared states, and Save the second entry in it.
    // Other cases reach Help in the same way through index 7, so a menu added or moved shifts them
    // as well.
    QMenu* file = built.menuBarWidget()->actions().at(1)->menu();
    ASSERT_NE(file, nullptr);
    QStringList fileEntries;
    for (QAction* action : file->actions())
        fileEntries << action->text();
    EXPECT_EQ(fileEntries, (QStringList{"Load", "&Save", "Export", "Process pending"}));
    QMenu* save = file->actions().at(1)->menu();
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(save->actions().size(), 2);
    for (QAction* action : actions) {
        if (action->text() == QStringLiteral("Process pending")) {
            EXPECT_FALSE(action->isEnabled());
        }
        if (action->text() == QStringLiteral("Logger")) {
            EXPECT_EQ(action->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_D));
        }
        if (action->text() == QStringLiteral("Post-processing")) {
            EXPECT_EQ(action->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_P));
        }
        // The shortcut for Load is Qt's standard key for opening, which follows the platform,
        // while the other two are fixed combinations with Ctrl.
        if (action->text() == QStringLiteral("Load")) {
            EXPECT_EQ(action->shortcut(), QKeySequence(QKeySequence::Open));
        }
    }
}

TEST_F(SarnikMainWindowTest, TheWebPagesOpenTheirPathsOnTheConfiguredHost)
{
    {
        QSettings stored;
        // Stored before the window is built and without a trailing slash; the paths expected below
        // begin with one, so host and path join without doubling it.
        stored.setValue("MainWindow/WebHost", "https://maker.test");
    }
    UrlCatcher catcher;
    SarnikMainWindow& built = makeWindow();
    QMenu* help = built.menuBarWidget()->actions().at(7)->menu();
    ASSERT_NE(help, nullptr);
    // The outer loop fixes the order in which the pages open, independent of their order in the
    // menu, so the collected addresses can be compared as one list.
    for (const char* text : {"User Manual and Videos", "Get More Data", "Request a quote or demo"})
        for (QAction* action : help->actions())
            if (action->text() == QString::fromLatin1(text))
                action->trigger();
    EXPECT_EQ(catcher.urls,
              (std::vector<QUrl>{QUrl("https://maker.test/support/customer-area/"),
                                 QUrl("https://maker.test/downloads/data"), QUrl("https://maker.test/enquire-now/")}));
}

TEST_F(SarnikMainWindowTest, AWebPageNoBrowserCanOpenIsToldWithItsAddress)
{
    // Qt looks for a browser once a process, on the search path.
    if (!zv::test::inFreshProcess())
        return;
    // An empty folder as the whole search path leaves Qt no browser to find, and the two variables
    // that could name one are given no value. No URL handler is registered in this case, so the
    // request really goes to the platform's lookup.
    const zv::test::TemporaryDir nothing;
    const zv::test::ScopedEnv path("PATH", nothing.path().string());
    const zv::test::ScopedEnv browser("BROWSER", std::nullopt);
    const zv::test::ScopedEnv defaultBrowser("DEFAULT_BROWSER", std::nullopt);
    {
        QSettings stored;
        stored.setValue("MainWindow/WebHost", "https://maker.test");
    }
    SarnikMainWindow& built = makeWindow();
    QMenu* help = built.menuBarWidget()->actions().at(7)->menu();
    ASSERT_NE(help, nullptr);
    zv::test::LogCapture log;
    zv::test::ModalDriver driver;
    const struct
    {
        const char* item;
        const char* address;
    } pages[] = {
        {"User Manual and Videos", "https://maker.test/support/customer-area/"},
        {"Get More Data", "https://maker.test/downloads/data"},
        {"Request a quote or demo", "https://maker.test/enquire-now/"},
    };
    for (const auto& page : pages) {
        SCOPED_TRACE(page.item);
        driver.answerNext(clicking("OK"));
        for (QAction* action : help->actions())
            if (action->text() == QString::fromLatin1(page.item))
                action->trigger();
        ASSERT_TRUE(driver.waitUntilDone());
        // One driver serves all three pages and its records pile up, so the last one belongs to
        // the page just opened. The total of three at the end shows that no page brought a second
        // box.
        const zv::test::ModalRecord& box = driver.records().back();
        EXPECT_EQ(box.text.toStdString(), "No browser could open the page");
        EXPECT_EQ(box.informativeText.toStdString(), std::string("Open ") + page.address + " in a web browser.");
        EXPECT_TRUE(log.contains(std::string("No browser could open ") + page.address, spdlog::level::warn));
    }
    EXPECT_EQ(driver.records().size(), 3u);
}

TEST_F(SarnikMainWindowTest, TheAboutBoxNamesOnlyTheMakerAddressAndSiteTheSettingsGive)
{
    struct Row
    {
        const char* name;
        // Keys that a row does not list must be absent, which is different from being set to an
        // empty value.
        std::map<QString, QVariant> stored;
        QString maker; // the rich text after the version
    };
    const std::vector<Row> rows{
        {"nothing set", {}, "<p>Quorbel</p>"},
        {"all set",
         {{"MainWindow/Maker", "Maker & Sons"},
          {"MainWindow/MakerAddress", QStringList{"2 Lake Road", "", "8000 Town"}},
          {"MainWindow/WebHost", "https://maker.test"}},
         "<p>Maker &amp; Sons<br>2 Lake Road<br>8000 Town</p><p><a "
         "href=\"https://maker.test\">https://maker.test</a></p>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        {
            QSettings stored;
            // The rows share one store within this case, so what an earlier row wrote is removed
            // before the next is set up. Otherwise the result would depend on the order of the
            // rows.
            for (const char* key : {"MainWindow/Maker", "MainWindow/MakerAddress", "MainWindow/WebHost"})
                stored.remove(QString::fromLatin1(key));
            for (const auto& [key, value] : row.stored)
                stored.setValue(key, value);
        }
        SarnikMainWindow& built = makeWindow();
        QMenu* help = built.menuBarWidget()->actions().at(7)->menu();
        ASSERT_NE(help, nullptr);
        zv::test::ModalDriver driver;
        driver.answerNext(clicking(QStringLiteral("OK")));
        for (QAction* action : help->actions())
            if (action->text() == QStringLiteral("About"))
                action->trigger();
        ASSERT_TRUE(driver.waitUntilDone());
        ASSERT_EQ(driver.records().size(), 1u);
        EXPECT_EQ(driver.records()[0].text,
                  QStringLiteral("<br>SARNIK ") + QCoreApplication::applicationVersion() + row.maker);
        window.reset();
    }
}

// --- View mode and tool states ---------------------------------------------------------------

TEST_F(SarnikMainWindowTest, SwitchingModeTwicePutsThePanelBackAndHidesTheViewerWindow)
{
    SarnikMainWindow& built = makeWindow();
    // isVisible is true only if the ancestors are shown as well, so the window has to be on the
    // display before the checks below can tell the two modes apart.
    ASSERT_TRUE(test::showAndExpose(built));
    QAction* viewer = nullptr;
    for (QAction* action : built.findChildren<QAction*>(Qt::FindDirectChildrenOnly))
        if (action->text() == QStringLiteral("Viewer"))
            viewer = action;
    ASSERT_NE(viewer, nullptr);
    viewer->trigger();
    EXPECT_FALSE(built.isStandardMode());
    EXPECT_EQ(viewer->text(), QStringLiteral("Standard"));
    // There is one panel, and switching moves it from the host in the main window to the separate
    // viewer window and back. Its parent is therefore the surest sign of where it is; the
    // visibility of the two holders has to agree with it.
    EXPECT_EQ(built.panel()->parentWidget(), built.panelViewer());
    EXPECT_TRUE(built.panelViewer()->isVisible());
    EXPECT_FALSE(built.panelHost()->isVisible());
    EXPECT_TRUE(centralOf(built)->findChild<QWidget*>("ViewerLeftSideWidget")->isVisible());
    viewer->trigger();
    EXPECT_TRUE(built.isStandardMode());
    EXPECT_EQ(viewer->text(), QStringLiteral("Viewer"));
    EXPECT_EQ(built.panel()->parentWidget(), built.panelHost());
    EXPECT_FALSE(built.panelViewer()->isVisible());
    EXPECT_TRUE(built.panelHost()->isVisible());
    EXPECT_FALSE(centralOf(built)->findChild<QWidget*>("ViewerLeftSideWidget")->isVisible());
    EXPECT_TRUE(centralOf(built)->findChild<QWidget*>("LeftSideWidget")->isVisible());
}

TEST_F(SarnikMainWindowTest, ToolStatesFollowAcquiringPossibleAndTheWhiteLight)
{
    SarnikMainWindow& built = makeWindow();
    ASSERT_TRUE(test::showAndExpose(built));
    ASSERT_TRUE(test::settledIdle(*system));
    acquisition::Api& api = system->acquisitionApi();
    // The slot's argument is not the last word: acquiring is allowed only if the system is neither
    // in the state that cannot acquire nor waiting for a device. The expected value comes from the
    // present state, so the true call is checked either way. The false call must disable in any
    // state.
    const bool free = !api.idleCantAcquireState()->active() && !api.waitForDeviceState()->active();
    QMetaObject::invokeMethod(&built, "onAcquiringPossible", Q_ARG(bool, true));
    EXPECT_EQ(built.microscope()->isEnabled(), free);
    EXPECT_EQ(built.isAcquisitionEnabledFlag(), free);
    QMetaObject::invokeMethod(&built, "onAcquiringPossible", Q_ARG(bool, false));
    EXPECT_FALSE(built.microscope()->isEnabled());
    EXPECT_FALSE(built.isAcquisitionEnabledFlag());

    // The 2D logo is the label over the 2D view's place; the slice view shares that place.
    QWidget* top = centralOf(built)->findChild<QWidget*>("TopWidget");
    // The label is recognised by sharing the slice view's rectangle, since it is not reached
    // through an accessor here. Hidden widgets keep their geometry, so the comparison works while
    // the slice view is not shown.
    const auto logoVisible = [&] {
        for (QLabel* label : top->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
            if (label->geometry() == built.sliceView()->geometry() && label->isVisible())
                return true;
        return false;
    };
    // With the white light on, that place belongs to its picture, so both the slice view and the
    // logo must give way. Switching it off has to choose between the two again, and without a file
    // the choice is the logo.
    QMetaObject::invokeMethod(&built, "onWhiteLightToggled", Q_ARG(bool, true));
    EXPECT_FALSE(built.sliceView()->isVisible());
    EXPECT_FALSE(logoVisible());
    // Off with no file open: the logo, not the slice view.
    QMetaObject::invokeMethod(&built, "onWhiteLightToggled", Q_ARG(bool, false));
    EXPECT_FALSE(built.sliceView()->isVisible());
    EXPECT_TRUE(logoVisible());
}

TEST_F(SarnikMainWindowTest, AStageOnThisApplicationsOwnModelBringsNoWarning)
{
    // The emulated ZV-K4 with its stage: a report of the capabilities with the stage connected,
    // as every start sends, shows no box (the warning is for the multi-location system's models).
    // In a process of its own: the cases before it may have left the shared system on a file of
    // another model.
    if (!zv::test::inFreshProcess())
        return;
    SarnikMainWindow& built = makeWindow();
    ASSERT_TRUE(test::showAndExpose(built));
    ASSERT_TRUE(test::settledIdle(*system));
    acquisition::Api& api = system->acquisitionApi();
    ASSERT_EQ(api.description().model().value(), "ZV-K4");
    // A local value is changed and then sent by emitting the system's own signal, which is how a
    // real report would reach the window. The model is asserted first, because the outcome depends
    // on it.
    devices::CapabilitiesDescription capabilities = api.capabilities();
    capabilities.hasMotorisedStageConnected().setValue(true);
    // No box is expected, so the driver's three seconds are the time the case allows for one to
    // appear. The answer is queued so that an unwanted box is closed and reported.
    zv::test::ModalDriver driver(3s);
    driver.answerNext(clicking("OK"));
    emit api.morvaneCapabilitiesChanged(capabilities);
    driver.waitUntilDone();
    for (const zv::test::ModalRecord& record : driver.records())
        EXPECT_FALSE(record.answered) << "a box showed: " << record.text.toStdString();
}

TEST_F(SarnikMainWindowTest, TheLogWindowIsMadeOnceAndRaisedAgain)
{
    SarnikMainWindow& built = makeWindow();
    // Top-level widgets are listed whether visible or not, so a hidden log window still counts.
    // The comparison uses the difference from the count before, which keeps log windows from
    // elsewhere in the process out of it.
    const auto loggers = [] {
        int count = 0;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (qobject_cast<QLoggerWidget*>(widget))
                ++count;
        return count;
    };
    const int before = loggers();
    QMetaObject::invokeMethod(&built, "openLoggerWidget");
    QLoggerWidget* first = built.logger();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    // Hiding stands for the user closing the log window. The second call must show the same object
    // again, so the pointer is compared as well as the number.
    first->hide();
    QMetaObject::invokeMethod(&built, "openLoggerWidget");
    EXPECT_EQ(built.logger(), first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(loggers(), before + 1);
}

TEST_F(SarnikMainWindowTest, TheTwoDToolButtonsShowTheirStateAndTheReadOutClearsThePanelPoint)
{
    SarnikMainWindow& built = makeWindow();
    ASSERT_TRUE(test::showAndExpose(built));
    // QIcon has no comparison of its own, so both are drawn at the button's size of 28 x 25 and
    // compared pixel by pixel.
    const auto looksLike = [](QToolButton* button, const char* resource) {
        const QSize size(28, 25);
        return button->icon().pixmap(size).toImage() == QIcon(QString::fromLatin1(resource)).pixmap(size).toImage();
    };
    // Guards the checks that follow: if the two pictures were equal, or neither could be loaded,
    // "looks like on" and "looks like off" would both be true and would prove nothing.
    ASSERT_FALSE(QIcon(":/gfx/measure2DOn").pixmap(QSize(28, 25)).toImage()
                 == QIcon(":/gfx/measure2DOff").pixmap(QSize(28, 25)).toImage());
    EXPECT_TRUE(looksLike(built.measureButton(), ":/gfx/measure2DOff"));
    QMetaObject::invokeMethod(&built, "startMeasuring2D", Q_ARG(bool, true));
    EXPECT_TRUE(looksLike(built.measureButton(), ":/gfx/measure2DOn"));
    QMetaObject::invokeMethod(&built, "startMeasuring2D", Q_ARG(bool, false));
    EXPECT_TRUE(looksLike(built.measureButton(), ":/gfx/measure2DOff"));

    // The ranges are set first so that the point (1.36, 0.05) lies well inside them, between 1.33
    // and 1.40 and between 0.0 and 0.1. The picture without a mark is taken after the ranges and
    // before the point, so the point is the one difference.
    built.panel()->setRIRange(1.33, 1.40);
    built.panel()->setGradientRange(0.0, 0.1);
    const QImage unmarked = built.panel()->grab().toImage();
    built.panel()->setCursorPoint({1.36f, 0.05f});
    QMetaObject::invokeMethod(&built, "startShowingRI", Q_ARG(bool, true));
    EXPECT_TRUE(looksLike(built.riButton(), ":/gfx/RI2DOn"));
    EXPECT_NE(built.panel()->grab().toImage(), unmarked);
    QMetaObject::invokeMethod(&built, "startShowingRI", Q_ARG(bool, false));
    EXPECT_TRUE(looksLike(built.riButton(), ":/gfx/RI2DOff"));
    // Ending the read-out must bring back the unmarked picture exactly, which shows that the point
    // was cleared and that nothing else in the panel changed.
    EXPECT_EQ(built.panel()->grab().toImage(), unmarked);
}

TEST_F(SarnikMainWindowTest, NoTextOfTheWindowOrItsThreeDBarIsClipped)
{
    // The size a first start gives the window on the test display, the 3D view and its bar on.
    {
        QSettings stored;
        stored.setValue("MainWindow/HelpDisplay", false);
    }
    // This case needs the 3D view, so that the texts of the 3D side are laid out and examined too.
    SarnikMainWindow& built = makeWindow(true);
    ASSERT_TRUE(test::showAndExpose(built));
    ASSERT_TRUE(helpAndBarPlaced());
    ASSERT_TRUE(test::settledIdle(*system));
    QCoreApplication::processEvents();
    // The bar has become a separate window by now, so it is examined on its own beside the main
    // window. The cast gives both elements of the list the same type.
    for (QWidget* part : {static_cast<QWidget*>(&built), built.bar()}) {
        SCOPED_TRACE(part->objectName().toStdString());
        const QStringList clipped = zv::test::clippedTexts(*part);
        EXPECT_TRUE(clipped.isEmpty()) << clipped.join("\n").toStdString();
    }
}

TEST_F(SarnikMainWindowTest, AtStartTheDisabledSlicesSliderRestsAtZeroWithItsHandleWholeOnItsTrack)
{
    SarnikMainWindow& built = makeWindow();
    ASSERT_TRUE(test::showAndExpose(built));
    QCoreApplication::processEvents();
    QInteractiveSlider* slices = built.slices();
    EXPECT_FALSE(slices->isEnabled());
    // Its range is -47 to 48 and its value 0: the handle stands at 47 / 95 of the track, not
    // past its right end with the default 50 of a new slider.
    EXPECT_EQ(slices->value(), 0);
    const QRectF handle = slices->handleRect();
    const float usable = 0.95f * static_cast<float>(slices->width());
    // Zero is 47 steps above the lower end of -47, out of 95. The track takes 95 percent of the
    // width and is shifted by 2.5 percent of itself. For a slider 400 wide: usable 380, and the
    // centre at 188 + 9.5 = 197.5.
    EXPECT_NEAR(handle.center().x(), (47.0f / 95.0f + 0.025f) * usable, 0.5);
    EXPECT_GE(handle.left(), 0.0);
    EXPECT_LE(handle.right(), slices->width());
    EXPECT_TRUE(QRectF(slices->rect()).contains(slices->valueTextRect()));
    EXPECT_NEAR(slices->valueTextRect().center().x(), handle.center().x(), 2.0);
    // The focus it took with its value is not the window's at start.
    EXPECT_NE(QApplication::focusWidget(), slices);
}

// --- Pictures --------------------------------------------------------------------------------

TEST_F(SarnikMainWindowTest, PicturesOfTheWindowInStandardAndViewerMode)
{
    {
        QSettings stored;
        // The pictures are compared with stored ones, so whatever could vary is fixed beforehand:
        // size, place, and the tips, which would lie over the window.
        stored.setValue("MainWindow/Size", QSize(1280, 720));
        stored.setValue("MainWindow/Position", QPoint(0, 0));
        stored.setValue("MainWindow/HelpDisplay", false);
    }
    SarnikMainWindow& built = makeWindow();
    ASSERT_TRUE(test::showAndExpose(built));
    ASSERT_TRUE(helpAndBarPlaced());
    // The one-second timers and the start of the devices both change what the window shows.
    // Grabbing before they are through would make the picture depend on the speed of the machine.
    ASSERT_TRUE(test::settledIdle(*system));
    EXPECT_TRUE(zv::test::matchesScreenshot(built.grab().toImage(), test::screen("main-window-standard.png")));
    // The mode is switched on the same window, so the second picture also shows that nothing of
    // the standard layout is left behind.
    QMetaObject::invokeMethod(&built, "switchMode");
    EXPECT_TRUE(zv::test::matchesScreenshot(built.grab().toImage(), test::screen("main-window-viewer.png")));
}

} // namespace
} // namespace zv::sarnikui

#include "SarnikMainWindowTest.moc"
