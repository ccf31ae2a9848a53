/*
 * Exercises the logger facade from outside: line shape, level texts, patterns, file sinks, console
 * routing, and the init and reset cycle. A typical test calls init, adds a file sink, logs through
 * getLogger and compares what fileLines reads back. Loggers, sinks, the default level and sink ids
 * are process-wide, so the LoggingTest fixture resets them around each test, and the ids expected
 * here count from 0. Console output is observed by pointing the stderr descriptor at a file for a
 * while.
 */
#include "LoggingTestSupport.h"

#include <testsupport/LogCapture.h>

#include <fstream>
#include <regex>
#include <stdexcept>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zv::test {
namespace {

namespace lg = zv::logger;
using spdlog::level::level_enum;

/// Sends the process's stderr into a file for its lifetime.
class StderrCapture
{
public:
    explicit StderrCapture(std::filesystem::path path) : m_path(std::move(path))
    {
        // Text still buffered from before must go to the old target, so the flush comes ahead of
        // the switch.
        std::fflush(stderr);
        // A duplicate keeps the real stderr reachable after descriptor 2 is replaced; restore()
        // needs it to switch back.
        m_saved = dup(STDERR_FILENO);
        const int fd = open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, STDERR_FILENO);
        // Descriptor 2 now refers to the same open file, so the extra one can go.
        close(fd);
    }
    ~StderrCapture() { restore(); }
    // Ends the capture before reading: later output goes to the previous stderr again, and a
    // second call just rereads the file.
    std::string text()
    {
        restore();
        return readFile(m_path);
    }

private:
    // Runs from both text() and the destructor. The value -1 in m_saved marks the switch back as
    // done, so the second run does nothing.
    void restore()
    {
        if (m_saved < 0)
            return;
        // Flushing while descriptor 2 still points at the file puts the last buffered output into
        // the capture instead of on the real stderr.
        std::fflush(stderr);
        dup2(m_saved, STDERR_FILENO);
        close(m_saved);
        m_saved = -1;
    }
    std::filesystem::path m_path;
    int m_saved = -1;
};

// Asks the kernel for its thread id, because that is the number printed in a log line;
// std::thread::id has no such guaranteed form.
std::string threadId()
{
    return std::to_string(static_cast<long>(syscall(SYS_gettid)));
}

// Names are padded to 12 characters: "Foundation" gains two blanks and "Tools" seven, while
// "FourteenChars1" has 14 and is printed whole.
TEST_F(LoggingTest, FileLinesHaveTheDefaultShapeWithPaddedNamesAndCrLf)
{
    lg::init();
    const auto file = dir / "shape.log";
    lg::writeToFile(file.string());

    lg::getLogger("Foundation")->info("{}:{} {}", "File", 12, "msg");
    lg::getLogger("FourteenChars1")->warn("File:13 second");
    // Passes because the fixture sets the default level to debug; at info the file would hold two
    // lines.
    lg::getLogger("Tools")->debug("File:14 third");

    const auto lines = fileLines(file);
    ASSERT_EQ(lines.size(), 3u);
    const std::string stamp = R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{6}\] )";
    // An ordinary string, unlike the raw ones around it: "\t" is a real tab here, and the doubled
    // backslashes leave an escaped bracket for the regex.
    const std::string tid = "\t\\[" + threadId() + "\\]\t";
    EXPECT_TRUE(
        std::regex_match(lines[0], std::regex(stamp + R"(\[Foundation  \] \[info\])" + tid + "File:12 msg\r\n")))
        << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1],
                                 std::regex(stamp + R"(\[FourteenChars1\] \[warning\])" + tid + "File:13 second\r\n")))
        << lines[1];
    EXPECT_TRUE(
        std::regex_match(lines[2], std::regex(stamp + R"(\[Tools       \] \[debug\])" + tid + "File:14 third\r\n")))
        << lines[2];
}

// Lookup takes the plain name, yet the logger itself carries the padded one. A flush level of
// trace means that a message of any level is flushed when logged.
TEST_F(LoggingTest, GetLoggerReturnsOneSharedLoggerPerName)
{
    lg::init();
    const auto first = lg::getLogger("Foundation");
    EXPECT_EQ(first, lg::getLogger("Foundation"));
    EXPECT_NE(first, lg::getLogger("Tools"));
    EXPECT_EQ(first->name(), "Foundation  ");
    EXPECT_EQ(first->level(), spdlog::level::debug);
    EXPECT_EQ(first->flush_level(), spdlog::level::trace);
}

// Loading is not a merge: loggers missing from the text drop to debug, whether they were stricter
// (Api at err) or more verbose (Zeta at trace), and debug also becomes the level of loggers
// created later.
TEST_F(LoggingTest, LoadLevelsFromStringAppliesNamedLevelsAndDebugElsewhere)
{
    lg::init();
    lg::getLogger("Api")->set_level(spdlog::level::err);
    lg::getLogger("Zeta")->set_level(spdlog::level::trace);

    lg::loadLevelsFromString("Storage=5;Tools=0");

    EXPECT_EQ(lg::getLogger("Storage")->level(), spdlog::level::critical);
    EXPECT_EQ(lg::getLogger("Tools")->level(), spdlog::level::trace);
    EXPECT_EQ(lg::getLogger("Api")->level(), spdlog::level::debug);
    EXPECT_EQ(lg::getLogger("Zeta")->level(), spdlog::level::debug);
    EXPECT_EQ(lg::getLogger("Later")->level(), spdlog::level::debug);
    // "Later" is listed because the check above created it; the numbers are spdlog's level values,
    // 0 for trace up to 6 for off.
    EXPECT_EQ(lg::getLoggerLevelsAsString(), "Api=1;Later=1;Storage=5;Tools=0;Zeta=1");

    // The saved text is accepted again and reproduces itself.
    const std::string saved = lg::getLoggerLevelsAsString();
    // Moves all levels away first, so that the comparison can succeed only if loading really sets
    // them again.
    lg::setLevelForAllLoggers(spdlog::level::off);
    lg::loadLevelsFromString(saved);
    EXPECT_EQ(lg::getLoggerLevelsAsString(), saved);
}

// Byte order puts capitals before small letters, so "Tools" comes before "a".
TEST_F(LoggingTest, LevelTextListsLoggersInByteOrderAndLaterPairsWin)
{
    lg::init();
    lg::getLogger("Tools")->set_level(spdlog::level::info);
    lg::getLogger("Api")->set_level(spdlog::level::warn);
    EXPECT_EQ(lg::getLoggerLevelsAsString(), "Api=3;Tools=2");

    // Loading registers loggers for names not seen before: a and B are listed without a getLogger
    // call. The second pair for a replaces the first, giving 6, while Api and Tools fall back to
    // 1.
    lg::loadLevelsFromString("a=1;B=4;a=6");
    EXPECT_EQ(lg::getLoggerLevelsAsString(), "Api=1;B=4;Tools=1;a=6");

    lg::clearLoggers();
    EXPECT_EQ(lg::getLoggerLevelsAsString(), "");
}

TEST_F(LoggingTest, InvalidLevelTextsThrowAndChangeNothing)
{
    lg::init();
    // A default other than debug is needed here, since a failed load that reset it to debug would
    // otherwise go unnoticed. Storage is set afterwards because this call changes existing loggers
    // too.
    lg::setLevelForAllLoggers(spdlog::level::err);
    lg::getLogger("Storage")->set_level(spdlog::level::info);
    const std::string before = lg::getLoggerLevelsAsString();

    // Covers levels above 6, a negative level, empty text, stray or doubled separators, a pair
    // without "=", a missing name, and blanks or a hyphen in a name. In "a=1;b" the first pair is
    // valid, so the text must be checked as a whole before any of it is applied.
    for (const std::string text :
         {"Storage=7", "Storage=10", "", "a=1;", ";a=1", "a=1;b", "a b=1", "a=1;;b=2", "=1", "a=-1", "a-b=1", " a=1"}) {
        SCOPED_TRACE(text);
        // Written out instead of using EXPECT_THROW because the message text is checked as well.
        try {
            lg::loadLevelsFromString(text);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "invalid levelString");
        }
        EXPECT_EQ(lg::getLoggerLevelsAsString(), before);
    }
    // The default level did not fall back to debug either.
    EXPECT_EQ(lg::getLogger("Fresh")->level(), spdlog::level::err);
}

// The match is exact: case and a trailing blank count, and spdlog's short forms "warn" and "err"
// are refused. "off" is no level that a line can carry, so it gives no value either.
TEST_F(LoggingTest, LevelFromStringKnowsOnlyThePrintedNames)
{
    const std::vector<std::pair<std::string, std::optional<level_enum>>> cases{
        {"trace", spdlog::level::trace}, {"debug", spdlog::level::debug},
        {"info", spdlog::level::info},   {"warning", spdlog::level::warn},
        {"error", spdlog::level::err},   {"critical", spdlog::level::critical},
        {"warn", std::nullopt},          {"off", std::nullopt},
        {"Info", std::nullopt},          {"", std::nullopt},
        {"err", std::nullopt},           {"info ", std::nullopt}};
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(lg::levelFromString(text), expected);
    }
}

TEST_F(LoggingTest, SecondInitWarnsOnSpdlogAndKeepsSinksAndPattern)
{
    lg::init();
    const auto file = dir / "twice.log";
    lg::writeToFile(file.string());
    // Set after the file sink was added, so the expected line also shows that a new pattern
    // reaches existing sinks.
    lg::setPattern("[%n] %v");

    lg::init();

    // One line proves two things: the second init kept the file sink, and it kept the pattern. The
    // name is "spdlog" padded to 12.
    const auto lines = fileLines(file);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "[spdlog      ] logger::init() is not supposed to be called more than once\r\n");
}

// The pattern has to be remembered until sinks exist, and then be applied to the file and callback
// sinks added after init. CR LF is added even though the pattern is just "%v".
TEST_F(LoggingTest, PatternSetBeforeInitIsKeptByInitAndReachesEverySink)
{
    lg::setPattern("%v");
    lg::init();
    const auto file = dir / "bare.log";
    lg::writeToFile(file.string());
    std::vector<std::string> delivered;
    lg::registerLoggingHandle(lg::TextCallback([&](const std::string& text) { delivered.push_back(text); }));

    lg::getLogger("Foundation")->info("hello {}", 1);

    EXPECT_EQ(fileLines(file), std::vector<std::string>{"hello 1\r\n"});
    EXPECT_EQ(delivered, std::vector<std::string>{"hello 1\r\n"});
}

// Each call adds its own sink with its own id, even for the same path. Both sinks format the same
// message, so the two lines match down to the timestamp.
TEST_F(LoggingTest, WriteToFileTwiceWritesEveryLineTwice)
{
    lg::init();
    const auto file = dir / "double.log";
    EXPECT_EQ(lg::writeToFile(file.string()), 0);
    EXPECT_EQ(lg::writeToFile(file.string()), 1);

    lg::getLogger("Foundation")->info("File:1 once");

    const auto lines = fileLines(file);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], lines[1]);
}

TEST_F(LoggingTest, WriteToFileAppendsAndCreatesParentFolders)
{
    const auto file = dir / "deep" / "er" / "app.log";
    std::filesystem::create_directories(file.parent_path());
    {
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the sink opens the file.
        std::ofstream(file) << "kept\r\n";
    }
    lg::init();
    lg::writeToFile(file.string());
    lg::getLogger("Foundation")->info("File:1 added");
    const auto lines = fileLines(file);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "kept\r\n");

    // Here the parent folders do not exist yet, so writeToFile must create them. The file exists
    // before anything is logged to it.
    const auto fresh = dir / "new" / "folder" / "app.log";
    EXPECT_EQ(lg::writeToFile(fresh.string()), 1);
    EXPECT_TRUE(std::filesystem::exists(fresh));
}

TEST_F(LoggingTest, EveryLineIsInTheFileAsSoonAsItIsLogged)
{
    lg::init();
    const auto file = dir / "live.log";
    lg::writeToFile(file.string());
    const auto log = lg::getLogger("Live");
    log->set_level(spdlog::level::trace);
    // The info row after the warning matters: flushing only from warning upwards would pass the
    // warning row but fail the others.
    const std::vector<std::pair<level_enum, std::string>> rows{
        {spdlog::level::trace, "File:1 traced"},
        {spdlog::level::debug, "File:2 debugged"},
        {spdlog::level::info, "File:3 told"},
        {spdlog::level::warn, "File:4 warned"},
        {spdlog::level::info, "File:5 told after a warning"},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].second);
        // The check below uses readFile directly, because fileLines flushes first and would hide a
        // line that was still buffered.
        log->log(rows[i].first, rows[i].second);
        // Read as another process reads it: no flush asked for.
        const std::string text = readFile(file);
        EXPECT_NE(text.find(rows[i].second + "\r\n"), std::string::npos) << text;
    }
}

TEST_F(LoggingTest, WriteToFileThatCannotBeOpenedThrowsAndTakesNoId)
{
    lg::init();
    // A regular file used as a folder makes the open fail. The next successful call still gets id
    // 0, so a failed one must not use up a number.
    const auto blocker = dir.writeFile("plain", "a file, not a folder");
    EXPECT_THROW(lg::writeToFile((blocker / "x.log").string()), spdlog::spdlog_ex);
    EXPECT_EQ(lg::writeToFile((dir / "ok.log").string()), 0);
}

TEST_F(LoggingTest, ConsoleShowsWarningsUntilItsLevelIsChanged)
{
    lg::init();
    const auto file = dir / "routing.log";
    lg::writeToFile(file.string());
    const auto log = lg::getLogger("Foundation");

    StderrCapture quiet(dir / "stderr1.txt");
    log->info("File:1 info only in file");
    log->warn("File:2 warning everywhere");
    lg::flush();
    // Reading the text also gives stderr back, so the next capture saves the real stderr and not
    // the first capture file.
    const std::string first = quiet.text();
    EXPECT_EQ(first.find("info only in file"), std::string::npos);
    EXPECT_NE(first.find("[warning]\t"), std::string::npos);
    EXPECT_NE(first.find("warning everywhere\r\n"), std::string::npos);

    lg::changeConsoleLevel(spdlog::level::trace);
    StderrCapture loud(dir / "stderr2.txt");
    log->info("File:3 info now on console");
    lg::flush();
    EXPECT_NE(loud.text().find("info now on console"), std::string::npos);

    // All three messages are in the file: the console level filters the console sink alone.
    const auto lines = fileLines(file);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("info only in file"), std::string::npos);
}

TEST_F(LoggingTest, ResetThenInitGivesFreshLoggersAtTheLastDefaultLevel)
{
    lg::init();
    const auto before = lg::getLogger("Storage");
    // The default level outlives reset(), which is why the fixture sets it back to debug itself.
    lg::setLevelForAllLoggers(spdlog::level::err);
    lg::reset();
    lg::init();

    const auto after = lg::getLogger("Storage");
    EXPECT_NE(before, after);
    EXPECT_EQ(after->level(), spdlog::level::err);
    EXPECT_EQ(lg::getLoggerLevelsAsString(), "Storage=4");
    // The old logger still logs, through the sink it keeps alive, without crashing.
    before->error("File:1 to the old sink");
}

TEST_F(LoggingTest, ClearedLoggersKeepWorkingButLeaveTheRegistry)
{
    lg::init();
    const auto file = dir / "cleared.log";
    lg::writeToFile(file.string());
    const auto held = lg::getLogger("Held");
    lg::clearLoggers();
    // Reaches registered loggers and later ones. The cleared logger is in neither group, so it
    // keeps its level and its sinks, and the line below is still written.
    lg::setLevelForAllLoggers(spdlog::level::off);

    held->info("File:1 still written");
    EXPECT_EQ(fileLines(file).size(), 1u);
    EXPECT_NE(lg::getLogger("Held"), held);
    EXPECT_EQ(lg::getLogger("Held")->level(), spdlog::level::off);
}

TEST_F(LoggingTest, FacadeInitialisesItselfWhenUsedBeforeInit)
{
    LogCapture capture; // registerLoggingHandle before init creates the sinks
    lg::getLogger("Early")->info("File:1 before init");
    EXPECT_TRUE(capture.contains("before init"));
    // The capture's handle already took id 0.
    EXPECT_EQ(lg::writeToFile((dir / "early.log").string()), 1);

    lg::init(); // the first explicit init after an implicit one is silent
    EXPECT_FALSE(capture.contains("not supposed"));
    lg::init();
    EXPECT_TRUE(capture.contains("logger::init() is not supposed to be called more than once", spdlog::level::warn));
}

TEST_F(LoggingTest, MessagesBelowTheLoggerLevelReachNoSink)
{
    lg::init();
    LogCapture capture;
    const auto log = lg::getLogger("Quiet");
    // The logger's own level is checked before any sink is involved, so the info line never gets
    // as far as the capture.
    log->set_level(spdlog::level::warn);
    log->info("File:1 dropped");
    log->error("File:2 kept");
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0].level, spdlog::level::err);
}

} // namespace
} // namespace zv::test
