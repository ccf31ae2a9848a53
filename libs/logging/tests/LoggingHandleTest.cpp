/*
 * Covers the handles that stand for sinks, their ids, delivery to callbacks under failure and
 * concurrency, and two helpers built on the facade: createTestLogFile and cLogger. File sinks and
 * callbacks share one id sequence and one formatted text, so the tests compare callback output
 * with what fileLines reads. Tests for createTestLogFile change the current folder of the process,
 * where the log file is created, and put it back before checking.
 */
#include "LoggingTestSupport.h"

#include <logging/CLogger.h>
#include <logging/FuncSink.h>
#include <logging/LogLine.h>
#include <testsupport/LogCapture.h>

#include <QDir>

#include <mutex>
#include <regex>
#include <set>
#include <stdexcept>
#include <thread>

namespace zv::test {
namespace {

namespace lg = zv::logger;

// The next id is one above the highest in use. With 0 and 1 taken, removing 1 frees it for reuse;
// with 0, 1 and 2 taken, removing 1 leaves the top at 2, so the next is 3. Once all are removed,
// counting starts at 0 again.
TEST_F(LoggingTest, HandleIdsContinueAfterFileSinksAndAreReusedAtTheTop)
{
    lg::init();
    EXPECT_EQ(lg::writeToFile((dir / "a.log").string()), 0);
    const auto ignore = lg::TextCallback([](const std::string&) {});
    EXPECT_EQ(lg::registerLoggingHandle(ignore), 1);
    lg::unregisterLoggingHandle(1);
    EXPECT_EQ(lg::registerLoggingHandle(ignore), 1);
    EXPECT_EQ(lg::registerLoggingHandle(ignore), 2);
    lg::unregisterLoggingHandle(1);
    EXPECT_EQ(lg::registerLoggingHandle(ignore), 3); // a gap below the top stays a gap
    lg::unregisterLoggingHandle(0);
    lg::unregisterLoggingHandle(2);
    lg::unregisterLoggingHandle(3);
    EXPECT_EQ(lg::registerLoggingHandle(ignore), 0);
}

TEST_F(LoggingTest, CallbacksGetTheFileTextAndTheLevel)
{
    lg::init();
    const auto file = dir / "same.log";
    lg::writeToFile(file.string());
    std::vector<std::string> texts;
    std::vector<std::pair<std::string, int>> leveled;
    lg::registerLoggingHandle(lg::TextCallback([&](const std::string& text) { texts.push_back(text); }));
    lg::registerLoggingHandle(lg::LevelCallback(
        [&](const std::string& text, spdlog::level::level_enum level) { leveled.emplace_back(text, level); }));

    const auto log = lg::getLogger("Foundation");
    log->warn("File:1 careful");
    // Dropped at the logger's debug level, so both callbacks see two messages, not three.
    log->trace("File:2 below the level");
    log->critical("File:3 gone");

    // Equal down to the timestamp and the line end, since the callback gets the same formatted
    // text as the file.
    EXPECT_EQ(texts, fileLines(file));
    ASSERT_EQ(leveled.size(), 2u);
    EXPECT_EQ(leveled[0].first, texts[0]);
    EXPECT_EQ(leveled[0].second, 3);
    EXPECT_EQ(leveled[1].second, 5);
    for (const auto& text : texts)
        EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
}

TEST_F(LoggingTest, UnregisteringAFileHandleStopsTheFileAndUnknownIdsThrow)
{
    lg::init();
    const auto file = dir / "stop.log";
    const int id = lg::writeToFile(file.string());
    const auto log = lg::getLogger("Foundation");
    log->info("File:1 written");
    lg::unregisterLoggingHandle(id);
    log->info("File:2 not written");
    EXPECT_EQ(fileLines(file).size(), 1u);

    // An id that was already removed is treated like one never given out: both throw.
    EXPECT_THROW(lg::unregisterLoggingHandle(id), std::out_of_range);
    EXPECT_THROW(lg::unregisterLoggingHandle(42), std::out_of_range);
}

TEST_F(LoggingTest, ResetDropsTheHandles)
{
    lg::init();
    const int id = lg::registerLoggingHandle(lg::TextCallback([](const std::string&) {}));
    lg::reset();
    EXPECT_THROW(lg::unregisterLoggingHandle(id), std::out_of_range);
}

TEST_F(LoggingTest, ThrowingCallbackStillLetsTheLaterSinksWrite)
{
    lg::init();
    // Registered ahead of the file and the capture, so the exception comes before those sinks have
    // their turn. It must not leave info() or keep them from writing; the second line shows that
    // this holds repeatedly.
    lg::registerLoggingHandle(lg::TextCallback([](const std::string&) { throw std::runtime_error("boom"); }));
    const auto file = dir / "after.log";
    lg::writeToFile(file.string());
    LogCapture capture;
    lg::getLogger("Foundation")->info("File:1 first");
    lg::getLogger("Foundation")->info("File:2 second");
    EXPECT_EQ(capture.lines().size(), 2u);
    EXPECT_EQ(fileLines(file).size(), 2u);
}

TEST_F(LoggingTest, SixteenThreadsDeliverEveryLineOnceAndWhole)
{
    lg::init();
    std::mutex mutex;
    std::vector<std::string> received;
    bool overlapping = false;
    std::atomic<int> inside{0};
    lg::registerLoggingHandle(lg::TextCallback([&](const std::string& text) {
        // Counts the threads inside the callback; a previous value other than 0 means two calls
        // overlap. It sits outside the mutex on purpose, since counting under the test's own lock
        // would hide an overlap.
        if (inside.fetch_add(1) != 0)
            overlapping = true;
        {
            std::lock_guard lock(mutex);
            received.push_back(text);
        }
        inside.fetch_sub(1);
    }));

    constexpr int threads = 16;
    constexpr int perThread = 500;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([t] {
            // Each thread has its own logger, WorkerA to WorkerP, so what is tested is the sink
            // they share, not a single logger.
            const auto log = lg::getLogger("Worker" + std::string(1, char('A' + t)));
            // The thread index stands in the line number position and again at the end of the
            // message. The first gives a key for uniqueness, the second ties the text to the
            // logger name, so mixed-up lines would show.
            for (int i = 0; i < perThread; ++i)
                log->info("Thread:{} message {} of {}", t, i, t);
        });
    for (auto& worker : workers)
        worker.join();

    EXPECT_FALSE(overlapping);
    ASSERT_EQ(received.size(), std::size_t(threads * perThread));
    std::set<std::pair<std::uint32_t, std::string>> unique;
    const std::regex body(R"(message (\d+) of (\d+))");
    for (const auto& text : received) {
        const auto line = lg::parseDefaultPattern(text);
        ASSERT_TRUE(line) << text;
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line->msg, m, body)) << line->msg;
        EXPECT_EQ(line->library, "Worker" + std::string(1, char('A' + std::stoi(m[2]))));
        EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
        // Thread index and message number identify a line. With 16 times 500 lines received, 8000
        // distinct pairs mean that none was lost or doubled.
        unique.emplace(line->line, m[1]);
    }
    EXPECT_EQ(unique.size(), received.size());
}

TEST_F(LoggingTest, CreateTestLogFileAppendsBannerAndArguments)
{
    const QString previous = QDir::currentPath();
    // The log file is created in the current folder, so the test moves into its temporary one.
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(dir.path().string())));
    lg::init();
    // The braces check that arguments are logged as they are and not read as a format string.
    const char* args[] = {"/bin/unit_tests", "--gtest_filter=A.{b}", "third"};
    // The ".exe" ending is dropped, so both calls write to unit_tests.log.
    lg::createTestLogFile("unit_tests.exe", 3, const_cast<char**>(args));
    lg::createTestLogFile("unit_tests", 0, nullptr);
    QDir::setCurrent(previous);

    const auto lines = fileLines(dir / "unit_tests.log");
    // The first call writes a slash line, the banner, three arguments and a slash line, six in
    // all. The second has no arguments and so three lines, doubled by the two sinks: 12 in total.
    ASSERT_EQ(lines.size(), 6u + 2u * 3u); // the second call's three lines reach two sinks on one file
    const std::string slashes(64, '/');
    const std::vector<std::string> tails{
        slashes,           "//                      START A NEW TEST                      //",
        "/bin/unit_tests", "--gtest_filter=A.{b}",
        "third",           slashes};
    for (std::size_t i = 0; i < tails.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NE(lines[i].find("[TEST        ] [info]"), std::string::npos);
        // The 2 accounts for CR LF; only the end is compared because the start holds a timestamp
        // and thread id.
        EXPECT_EQ(lines[i].substr(lines[i].size() - tails[i].size() - 2), tails[i] + "\r\n");
    }
}

TEST_F(LoggingTest, CreateTestLogFileLeavesOnlyErrorsOnTheConsole)
{
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(dir.path().string())));
    // No init comes first, so the call has to set up the facade by itself.
    lg::createTestLogFile("quiet", 0, nullptr);
    QDir::setCurrent(previous);
    LogCapture capture;
    lg::getLogger("Foundation")->warn("File:1 warning");
    EXPECT_TRUE(capture.contains("warning"));
    // Two slash lines, the banner and the warning: the file still gets what the callback gets.
    EXPECT_EQ(fileLines(dir / "quiet.log").size(), 4u);
}

TEST_F(LoggingTest, CLoggerWritesPlainTextOnLoggingAtEachLevel)
{
    lg::init();
    // cLogger writes through the logger named "Logging"; at the default debug level its trace line
    // would be missing.
    lg::getLogger("Logging")->set_level(spdlog::level::trace);
    LogCapture capture;
    cLogger::LogTrace("t {}");
    cLogger::LogDebug("d");
    // The text must reach the line untouched, so it may not be used as a format string: "{}" has
    // no argument to fill it.
    cLogger::LogMessage("braces {} {0} stay");
    cLogger::LogWarning("w");
    cLogger::LogError("e");

    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 5u);
    const std::vector<spdlog::level::level_enum> levels{spdlog::level::trace, spdlog::level::debug, spdlog::level::info,
                                                        spdlog::level::warn, spdlog::level::err};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].level, levels[i]);
        const auto parsed = lg::parseDefaultPattern(lines[i].text);
        ASSERT_TRUE(parsed) << lines[i].text;
        EXPECT_EQ(parsed->library, "Logging");
        EXPECT_EQ(parsed->file, "CLogger");
    }
    EXPECT_EQ(lg::parseDefaultPattern(lines[2].text)->msg, "braces {} {0} stay");
}

} // namespace
} // namespace zv::test
