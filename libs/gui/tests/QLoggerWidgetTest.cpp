// The log viewer: level controls and their stored value, the lines it shows (colour, weight,
// limit, scrolling, order across threads), several viewers, the console, and its picture.

#include <gui/QLoggerWidget.h>

#include <testsupport/FreshProcess.h>
#include <testsupport/IsolatedSettings.h>
#include <testsupport/LogCapture.h>
#include <testsupport/Screenshot.h>
#include <testsupport/WaitUntil.h>

#include <logging/Logger.h>
#include <zvpython/Python.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSettings>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// BOXES lists the level boxes in the same order, entry by entry; the last pair is Sarnikui and
// uiComboBox_ui. A new logger with a box needs an entry in both lists, since the set-all test
// walks each of them.
const char* const BOUND_LOGGERS[] = {"Acquisition", "Api",    "Devices", "Processing", "Algochain",
                                     "Prod",        "Python", "Storage", "Sarnikui"};
const char* const BOXES[] = {"uiComboBox_acquisition", "uiComboBox_api",       "uiComboBox_devices",
                             "uiComboBox_processing",  "uiComboBox_algochain", "uiComboBox_prod",
                             "uiComboBox_python",      "uiComboBox_storage",   "uiComboBox_ui"};
constexpr int WAIT_MS = 30000;

// Loggers and their levels belong to the whole process, so each test starts from known levels,
// info for the loggers with a box and trace for the tests' own, and the old levels are put back
// afterwards.
class LogViewer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Called for its effect: each logger should exist before the levels are read, so that the
        // saved text includes it.
        for (const char* name : BOUND_LOGGERS)
            zv::logger::getLogger(name);
        m_levels = zv::logger::getLoggerLevelsAsString();
        for (const char* name : BOUND_LOGGERS)
            zv::logger::getLogger(name)->set_level(spdlog::level::info);
        // At trace the logger lets lines of each level pass, so a test sees what the viewer does
        // with them.
        lines()->set_level(spdlog::level::trace);
    }

    void TearDown() override { zv::logger::loadLevelsFromString(m_levels); }

    // A logger without a box of its own, so that lines can be written without touching the levels
    // that the single boxes control. The set-all box does change it.
    static std::shared_ptr<spdlog::logger> lines() { return zv::logger::getLogger("ViewerLines"); }

    static QComboBox* box(QLoggerWidget& viewer, const char* name) { return viewer.findChild<QComboBox*>(name); }
    static QTextBrowser* browser(QLoggerWidget& viewer) { return viewer.findChild<QTextBrowser*>("textBrowser"); }
    static QLineEdit* console(QLoggerWidget& viewer) { return viewer.findChild<QLineEdit*>("lineEdit"); }

    static bool shows(QLoggerWidget& viewer, const QString& fragment)
    {
        return browser(viewer)->document()->find(fragment).position() >= 0;
    }

    // A logged line need not be in the document when the log call returns, so tests wait for it
    // before they look at the document.
    static bool waitUntilShown(QLoggerWidget& viewer, const QString& fragment)
    {
        return zv::test::waitUntil([&] { return shows(viewer, fragment); }, std::chrono::milliseconds(WAIT_MS));
    }

    /// The block that holds fragment, or an invalid block.
    static QTextBlock blockWith(QLoggerWidget& viewer, const QString& fragment)
    {
        return browser(viewer)->document()->find(fragment).block();
    }

    // As a member it is constructed before SetUp and destroyed after TearDown, so it covers the
    // whole test.
    zv::test::IsolatedSettings m_settings;

private:
    std::string m_levels;
};

// ---- levels ----

TEST_F(LogViewer, OpeningShowsEachLoggersLevelAndStoresNothing)
{
    // Box indexes equal spdlog's level numbers: debug is 1, info 2, critical 5. The level off is 6
    // and has no entry, so its box shows no selection, -1.
    zv::logger::getLogger("Acquisition")->set_level(spdlog::level::debug);
    zv::logger::getLogger("Python")->set_level(spdlog::level::critical);
    zv::logger::getLogger("Storage")->set_level(spdlog::level::off);
    auto* viewer = new QLoggerWidget(false);
    EXPECT_EQ(box(*viewer, "uiComboBox_acquisition")->currentIndex(), 1);
    EXPECT_EQ(box(*viewer, "uiComboBox_python")->currentIndex(), 5);
    EXPECT_EQ(box(*viewer, "uiComboBox_python")->itemText(3), "Warning");
    EXPECT_EQ(box(*viewer, "uiComboBox_api")->currentIndex(), 2);
    EXPECT_EQ(box(*viewer, "uiComboBox_storage")->currentIndex(), -1);
    // This box does not reflect the loggers: it starts at 0 although none of them is at trace.
    EXPECT_EQ(box(*viewer, "uiComboBox_all")->currentIndex(), 0);
    EXPECT_EQ(viewer->objectName(), "QLoggerWidget");
    EXPECT_EQ(viewer->windowTitle(), "Form");
    EXPECT_TRUE(viewer->testAttribute(Qt::WA_DeleteOnClose));
    // Filling the boxes on opening must not count as a change by the user, which would store the
    // levels.
    EXPECT_FALSE(QSettings().contains("logger_levels"));
    EXPECT_EQ(zv::logger::getLogger("Storage")->level(), spdlog::level::off);
    // WA_DeleteOnClose acts on close(), and this viewer is not closed, so the test deletes it.
    delete viewer;
}

// The loggers start at info, index 2, and each case picks another index, so the box really
// changes. The logger takes the index as its level, and the stored text covers all loggers, not
// the changed one alone.
TEST_F(LogViewer, ChangingALevelSetsTheLoggerAndStoresAllLevels)
{
    const struct
    {
        const char* box;
        const char* logger;
        int index;
    } cases[] = {
        {"uiComboBox_acquisition", "Acquisition", 3},
        {"uiComboBox_ui", "Sarnikui", 0},
        {"uiComboBox_algochain", "Algochain", 4},
        {"uiComboBox_storage", "Storage", 5}, // "Off" is critical: critical lines still show
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.box);
        auto* viewer = new QLoggerWidget(false);
        box(*viewer, c.box)->setCurrentIndex(c.index);
        EXPECT_EQ(zv::logger::getLogger(c.logger)->level(), static_cast<spdlog::level::level_enum>(c.index));
        EXPECT_EQ(QSettings().value("logger_levels").toString().toStdString(), zv::logger::getLoggerLevelsAsString());
        delete viewer;
        QSettings().clear();
    }
}

// A logger passes lines at or above its level: at critical (5) the critical line goes through,
// while the error line (4) is dropped before it reaches a viewer.
TEST_F(LogViewer, OffStillShowsCriticalLines)
{
    auto* viewer = new QLoggerWidget(false);
    box(*viewer, "uiComboBox_storage")->setCurrentIndex(5);
    zv::logger::getLogger("Storage")->critical("storage critical line");
    zv::logger::getLogger("Storage")->error("storage error line");
    EXPECT_TRUE(waitUntilShown(*viewer, "storage critical line"));
    EXPECT_FALSE(shows(*viewer, "storage error line"));
    delete viewer;
}

TEST_F(LogViewer, SetAllSetsEveryBoxAndEveryLogger)
{
    for (int index : {1, 4, 5, 0}) {
        SCOPED_TRACE(index);
        auto* viewer = new QLoggerWidget(false);
        // The box acts on a change of index only. It starts at 0, so to select 0 it first has to
        // go to 3; for the other indexes this line changes nothing.
        box(*viewer, "uiComboBox_all")->setCurrentIndex(index == 0 ? 3 : 0);
        box(*viewer, "uiComboBox_all")->setCurrentIndex(index);
        for (const char* name : BOXES)
            EXPECT_EQ(box(*viewer, name)->currentIndex(), index) << name;
        for (const char* name : BOUND_LOGGERS)
            EXPECT_EQ(zv::logger::getLogger(name)->level(), static_cast<spdlog::level::level_enum>(index)) << name;
        // Setting all levels reaches loggers without a box too.
        EXPECT_EQ(lines()->level(), static_cast<spdlog::level::level_enum>(index));
        const std::string stored = QSettings().value("logger_levels").toString().toStdString();
        for (const char* name : BOUND_LOGGERS)
            EXPECT_NE(stored.find(std::string(name) + "=" + std::to_string(index)), std::string::npos) << stored;
        delete viewer;
        // The set-all box has changed this logger as well, so it is put back for the next round.
        lines()->set_level(spdlog::level::trace);
    }
}

// Setting the index that a box already has emits no change signal in Qt, so neither the loggers
// nor the settings are touched.
TEST_F(LogViewer, TraceOnSetAllFirstChangesNothing)
{
    auto* viewer = new QLoggerWidget(false);
    box(*viewer, "uiComboBox_all")->setCurrentIndex(0);
    for (const char* name : BOUND_LOGGERS)
        EXPECT_EQ(zv::logger::getLogger(name)->level(), spdlog::level::info) << name;
    EXPECT_FALSE(QSettings().contains("logger_levels"));
    delete viewer;
}

// The text has the form name=level;name=level. Text that does not fit is refused with one logged
// message and no exception; an absent or empty value is passed over without a message.
TEST_F(LogViewer, StoredLevelsApplyWhenLoaded)
{
    const struct
    {
        const char* name;
        // nullopt leaves the key out, while an empty QString stores the key with an empty value.
        std::optional<QString> stored;
        bool applied;
        bool refused; // logged, levels unchanged
    } cases[] = {
        {"missing", std::nullopt, false, false},
        {"empty", QString(), false, false},
        {"valid", QStringLiteral("Acquisition=0;Storage=4"), true, false},
        {"not of the levels' form", QStringLiteral("Acquisition=9;;rm -rf"), false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QSettings().clear();
        // Back to info, so that levels applied by an earlier case cannot be taken for this one's.
        for (const char* name : BOUND_LOGGERS)
            zv::logger::getLogger(name)->set_level(spdlog::level::info);
        if (c.stored)
            QSettings().setValue("logger_levels", *c.stored);
        zv::test::LogCapture log;
        EXPECT_NO_THROW(QLoggerWidget::loadLoggerLevelsFromRegistry());
        EXPECT_EQ(log.matching("not applied").size(), c.refused ? 1u : 0u);
        if (c.applied) {
            EXPECT_EQ(zv::logger::getLogger("Acquisition")->level(), spdlog::level::trace);
            EXPECT_EQ(zv::logger::getLogger("Storage")->level(), spdlog::level::err);
        } else {
            for (const char* name : BOUND_LOGGERS)
                EXPECT_EQ(zv::logger::getLogger(name)->level(), spdlog::level::info) << name;
        }
    }
}

// ---- lines ----

TEST_F(LogViewer, LinesTakeColourAndWeightByLevel)
{
    // info appears twice: after the heavier lines it has to return to black and normal weight,
    // which fails if one line's format carries over to the next.
    const struct
    {
        spdlog::level::level_enum level;
        QColor colour;
        int weight;
    } cases[] = {
        {spdlog::level::trace, QColor(192, 192, 192), QFont::Normal},
        {spdlog::level::debug, QColor(160, 160, 160), QFont::Normal},
        {spdlog::level::info, QColor(0, 0, 0), QFont::Normal},
        {spdlog::level::warn, QColor(240, 173, 78), QFont::Bold},
        {spdlog::level::err, QColor(217, 83, 79), QFont::Black},
        {spdlog::level::critical, QColor(140, 40, 40), QFont::Black},
        {spdlog::level::info, QColor(0, 0, 0), QFont::Normal}, // after the heavier ones
    };
    auto* viewer = new QLoggerWidget(false);
    int n = 0;
    for (const auto& c : cases)
        lines()->log(c.level, "coloured line {}", n++);
    // Lines from one thread arrive in order, so once number 6, the last, is shown, the six before
    // it are there too.
    ASSERT_TRUE(waitUntilShown(*viewer, QString("coloured line %1").arg(n - 1)));
    n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(n);
        const QTextBlock block = blockWith(*viewer, QString("coloured line %1").arg(n++));
        ASSERT_TRUE(block.isValid());
        // The first fragment is the block's first run of equal formatting; colour, weight and font
        // are read there.
        const QTextCharFormat format = block.begin().fragment().charFormat();
        EXPECT_EQ(format.foreground().color(), c.colour);
        EXPECT_EQ(format.fontWeight(), c.weight);
        EXPECT_TRUE(format.fontFamilies().toStringList().contains("Courier New"));
        EXPECT_TRUE(block.text().contains("[ViewerLines"));
    }
    delete viewer;
}

TEST_F(LogViewer, DocumentKeepsTheNewestThousandLines)
{
    auto* viewer = new QLoggerWidget(false);
    for (int i = 0; i < 1100; ++i)
        lines()->info("limited line {}.", i);
    ASSERT_TRUE(waitUntilShown(*viewer, "limited line 1099."));
    EXPECT_LE(browser(*viewer)->document()->blockCount(), 1000);
    EXPECT_FALSE(shows(*viewer, "limited line 0."));
    EXPECT_FALSE(shows(*viewer, "limited line 99."));
    EXPECT_TRUE(shows(*viewer, "limited line 200."));
    delete viewer;
}

// A view at the bottom follows new lines, one that was scrolled up keeps its place. The 200 + 1 +
// 20 = 221 lines stay below the limit of 1000, so no removal at the top disturbs the position.
TEST_F(LogViewer, ViewFollowsAtTheBottomAndStaysWhenScrolledUp)
{
    auto* viewer = new QLoggerWidget(false);
    viewer->resize(800, 400);
    viewer->show();
    ASSERT_TRUE(zv::test::waitUntilExposed(*viewer));
    for (int i = 0; i < 200; ++i)
        lines()->info("scroll line {}.", i);
    ASSERT_TRUE(waitUntilShown(*viewer, "scroll line 199."));
    QScrollBar* bar = browser(*viewer)->verticalScrollBar();
    // Position 10 serves below as scrolled up, so the bottom must be clearly further down.
    ASSERT_GT(bar->maximum(), 20);
    EXPECT_EQ(bar->value(), bar->maximum());

    lines()->info("at the bottom");
    ASSERT_TRUE(waitUntilShown(*viewer, "at the bottom"));
    EXPECT_EQ(bar->value(), bar->maximum());

    bar->setValue(10);
    const int maximum = bar->maximum();
    for (int i = 0; i < 20; ++i)
        lines()->info("while scrolled up {}.", i);
    ASSERT_TRUE(waitUntilShown(*viewer, "while scrolled up 19."));
    // Shows that the new lines did lengthen the document; otherwise the unchanged position would
    // prove little.
    EXPECT_GT(bar->maximum(), maximum);
    EXPECT_EQ(bar->value(), 10);
    delete viewer;
}

// Order is expected within a thread only; lines of different threads may mix. 4 * 200 = 800 lines
// stay below the document's limit, so the full number can be demanded.
TEST_F(LogViewer, LinesFromSeveralThreadsKeepEachThreadsOrder)
{
    auto* viewer = new QLoggerWidget(false);
    constexpr int THREADS = 4;
    constexpr int LINES = 200;
    std::vector<std::thread> writers;
    for (int t = 0; t < THREADS; ++t)
        writers.emplace_back([t] {
            for (int i = 0; i < LINES; ++i)
                lines()->info("thread {} line {}.", t, i);
        });
    // This thread handles no events while it joins, so the writers can finish only if logging does
    // not wait for the viewer.
    for (auto& writer : writers)
        writer.join();
    for (int t = 0; t < THREADS; ++t)
        ASSERT_TRUE(waitUntilShown(*viewer, QString("thread %1 line %2.").arg(t).arg(LINES - 1)));
    std::map<int, int> last;
    const QStringList shown = browser(*viewer)->toPlainText().split('\n');
    const QRegularExpression pattern(QStringLiteral("thread (\\d) line (\\d+)\\."));
    int seen = 0;
    for (const QString& line : shown) {
        const auto match = pattern.match(line);
        if (!match.hasMatch())
            continue;
        const int t = match.captured(1).toInt();
        const int i = match.captured(2).toInt();
        const auto previous = last.find(t);
        // A thread's first line is accepted whatever its number, and each later one has to be
        // exactly one higher. Together with the count of 800 this means that each thread starts at
        // 0 and has no gaps.
        EXPECT_TRUE(previous == last.end() || previous->second + 1 == i) << line.toStdString();
        last[t] = i;
        ++seen;
    }
    EXPECT_EQ(seen, THREADS * LINES);
    delete viewer;
}

// The second viewer is held in a QPointer because closing deletes it: the pointer then becomes
// null, which the test can wait for.
TEST_F(LogViewer, TwoViewersBothReceiveAndClosingOneLeavesTheOther)
{
    auto* first = new QLoggerWidget(false);
    QPointer<QLoggerWidget> second(new QLoggerWidget(false));
    second->show();
    lines()->warn("seen by both");
    EXPECT_TRUE(waitUntilShown(*first, "seen by both"));
    EXPECT_TRUE(waitUntilShown(*second, "seen by both"));
    second->close();
    // Deletion on close is left to the event loop, so it need not be done when close() returns.
    EXPECT_TRUE(zv::test::waitUntil([&] { return second.isNull(); }, std::chrono::milliseconds(WAIT_MS)));
    lines()->warn("seen by the first");
    EXPECT_TRUE(waitUntilShown(*first, "seen by the first"));
    delete first;
}

// Repeated 20 times because how deletion and writing overlap depends on timing.
TEST_F(LogViewer, DestroyingWithLinesPendingDropsThem)
{
    for (int round = 0; round < 20; ++round) {
        auto* viewer = new QLoggerWidget(false);
        std::thread writer([] {
            for (int i = 0; i < 200; ++i)
                lines()->info("pending line {}", i);
        });
        delete viewer; // while the writer may still be posting
        // Joined after the deletion, so that lines can be written before, during and after it.
        writer.join();
        // Delivers what is still queued, so that a line addressed to the deleted viewer would do
        // its harm here.
        QCoreApplication::processEvents();
    }
    auto* viewer = new QLoggerWidget(false);
    lines()->info("after the pending ones");
    EXPECT_TRUE(waitUntilShown(*viewer, "after the pending ones"));
    // A new viewer shows lines logged since it was opened, not those left over from the deleted
    // ones.
    EXPECT_FALSE(shows(*viewer, "pending line"));
    delete viewer;
}

// ---- console ----

TEST_F(LogViewer, ConsoleIsDisabledUntilAFunctionIsInjected)
{
    auto* viewer = new QLoggerWidget(false);
    auto* execute = viewer->findChild<QPushButton*>("pushButton");
    EXPECT_FALSE(console(*viewer)->isEnabled());
    EXPECT_FALSE(execute->isEnabled());
    std::vector<std::string> received;
    // The function keeps a reference to the vector, which stays valid because the viewer is
    // deleted before the test ends.
    viewer->injectPython([&received](std::string line) { received.push_back(std::move(line)); });
    EXPECT_TRUE(console(*viewer)->isEnabled());
    EXPECT_TRUE(execute->isEnabled());
    // The accented letter takes two bytes in UTF-8, so the comparison below also checks the
    // conversion from QString to std::string.
    console(*viewer)->setText(QStringLiteral("print('é')"));
    QTest::keyClick(console(*viewer), Qt::Key_Return);
    EXPECT_EQ(console(*viewer)->text(), QString());
    console(*viewer)->setText("second");
    QTest::mouseClick(execute, Qt::LeftButton);
    QTest::keyClick(console(*viewer), Qt::Key_Return); // an empty line goes through too
    EXPECT_EQ(received, (std::vector<std::string>{"print('é')", "second", ""}));
    delete viewer;
}

// An exception from the injected function must stop at the viewer and not escape into Qt's event
// handling. It is logged once as an error, and the console stays usable.
TEST_F(LogViewer, ThrowingFunctionLogsOneErrorAndTheConsoleGoesOn)
{
    auto* viewer = new QLoggerWidget(false);
    int calls = 0;
    viewer->injectPython([&calls](std::string line) {
        ++calls;
        if (line == "bad")
            throw std::runtime_error("the console refused it");
    });
    zv::test::LogCapture log;
    console(*viewer)->setText("bad");
    QTest::keyClick(console(*viewer), Qt::Key_Return);
    const auto errors = log.matching("the console refused it");
    // An ASSERT, because front() on an empty list is undefined.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors.front().level, spdlog::level::err);
    EXPECT_NE(errors.front().text.find("[Gui"), std::string::npos);
    EXPECT_NE(errors.front().text.find("QLoggerWidget:"), std::string::npos);
    // The field is emptied even though the function threw.
    EXPECT_EQ(console(*viewer)->text(), QString());
    EXPECT_TRUE(console(*viewer)->isEnabled());
    console(*viewer)->setText("good");
    QTest::keyClick(console(*viewer), Qt::Key_Return);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(log.matching("the console refused it").size(), 1u);
    delete viewer;
}

// Injecting adds a function and replaces none: one Return hands the same line to both.
TEST_F(LogViewer, SecondInjectedFunctionRunsBesideTheFirst)
{
    auto* viewer = new QLoggerWidget(false);
    std::vector<std::string> first;
    std::vector<std::string> second;
    viewer->injectPython([&first](std::string line) { first.push_back(std::move(line)); });
    viewer->injectPython([&second](std::string line) { second.push_back(std::move(line)); });
    console(*viewer)->setText("both");
    QTest::keyClick(console(*viewer), Qt::Key_Return);
    EXPECT_EQ(first, std::vector<std::string>{"both"});
    EXPECT_EQ(second, std::vector<std::string>{"both"});
    delete viewer;
}

TEST_F(LogViewer, PythonConsoleShowsTheResult)
{
    // The body runs only where this returns true. It starts the Python interpreter and shuts it
    // down at the end, which affects the whole process.
    if (!zv::test::inFreshProcess())
        return;
    // With true the viewer brings its own Python console, so the field is enabled without a call
    // of injectPython.
    auto* viewer = new QLoggerWidget(true);
    EXPECT_TRUE(console(*viewer)->isEnabled());
    QTest::keyClicks(console(*viewer), "x = 5");
    QTest::keyClick(console(*viewer), Qt::Key_Return);
    // Uses the variable set by the previous line, so both lines have to run in the same Python
    // namespace.
    QTest::keyClicks(console(*viewer), "x");
    QTest::keyClick(console(*viewer), Qt::Key_Return);
    EXPECT_TRUE(waitUntilShown(*viewer, "result: 5"));
    // The viewer is deleted while the interpreter behind its console is still running.
    delete viewer;
    zv::python::shutdown();
}

// ---- picture ----

TEST_F(LogViewer, ViewerWithOneLinePerLevelMatchesItsExpectedImage)
{
    auto* viewer = new QLoggerWidget(false);
    viewer->resize(900, 420);
    // Lines without time and thread, so that the picture is the same in every run.
    zv::logger::setPattern("[%n] [%l] %v");
    // The level's name in the text comes from spdlog. critical is logged last, so waiting for it
    // below covers the other five.
    for (auto level : {spdlog::level::trace, spdlog::level::debug, spdlog::level::info, spdlog::level::warn,
                       spdlog::level::err, spdlog::level::critical})
        lines()->log(level, "a line at level {}", spdlog::level::to_string_view(level));
    // The pattern outlives the test, so it is restored before the ASSERT, which would leave the
    // function on failure. The lines must already be formatted when they are logged, or the
    // picture would show the default pattern.
    zv::logger::setPattern(zv::logger::DEFAULT_PATTERN);
    ASSERT_TRUE(waitUntilShown(*viewer, "a line at level critical"));
    viewer->show();
    EXPECT_TRUE(zv::test::matchesScreenshot(viewer->grab().toImage(),
                                            std::filesystem::path(ZV_SCREENS_DIR) / "log-viewer.png"));
    delete viewer;
}

} // namespace
