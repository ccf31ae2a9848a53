/*
 * Checks that log lines in the default pattern can be split back into their fields, and that other
 * text is refused. Most tests hand fixed text to parseDefaultPattern, which yields an empty result
 * for a line it rejects, so each accepted line is asserted before its fields are read. One test
 * closes the loop by logging through the facade, collecting the lines with LogCapture and parsing
 * them again. That test needs the LoggingTest fixture, since logger state is shared by the whole
 * process.
 */
#include "LoggingTestSupport.h"

#include <logging/LogLine.h>
#include <testsupport/LogCapture.h>

namespace zv::test {
namespace {

namespace lg = zv::logger;

// The blanks that pad the name to its column and the CR LF at the end are not part of the fields.
// The message starts after the run of blanks behind "FileUtils:61", and its own colon in "a:b"
// does not disturb the split.
TEST(LogLine, ParsesTheWrittenFieldsOfALine)
{
    const auto line = lg::parseDefaultPattern(
        "[2023-12-07 15:17:19.123456] [Foundation  ] [warning]\t[4711]\tFileUtils:61   Could not open \"a:b\"\r\n");
    ASSERT_TRUE(line);
    EXPECT_EQ(line->datetime, "2023-12-07 15:17:19.123456");
    EXPECT_EQ(line->library, "Foundation");
    EXPECT_EQ(line->level, spdlog::level::warn);
    EXPECT_EQ(line->thread, 4711u);
    EXPECT_EQ(line->file, "FileUtils");
    EXPECT_EQ(line->line, 61u);
    EXPECT_EQ(line->msg, "Could not open \"a:b\"");
}

TEST(LogLine, SkipsTextBeforeTheFirstBracketAndKeepsUtf8)
{
    const auto line = lg::parseDefaultPattern(
        "python> [2024-01-02 03:04:05.000001] [Analytics   ] [error]\t[7]\tprotocol.py:3 Zelle \xc3\xa4 fehlt");
    ASSERT_TRUE(line);
    EXPECT_EQ(line->library, "Analytics");
    EXPECT_EQ(line->file, "protocol.py");
    EXPECT_EQ(line->msg, "Zelle \xc3\xa4 fehlt");
}

// 4294967296 is one more than the largest unsigned 32-bit value, 4294967295. An oversized number
// does not reject the line: that field becomes 0 and the rest still parses.
TEST(LogLine, ThreadOrLineNumberTooLargeForThirtyTwoBitsGivesZero)
{
    const auto line = lg::parseDefaultPattern("[2023-12-07 15:17:19.1] [Tools] [info]\t[99999999999]\tA:4294967296 x");
    ASSERT_TRUE(line);
    EXPECT_EQ(line->thread, 0u);
    EXPECT_EQ(line->line, 0u);
}

TEST(LogLine, RejectsLinesNotInTheDefaultForm)
{
    // Apart from the first two, each text breaks one part of an otherwise valid line, so a failure
    // points at the part that became too lenient.
    for (const std::string text : {
             "",
             "plain text",
             "[2023-12-07 15:17:19.123456] [Storage2    ] [info]\t[1]\tFile:1 digit in name",
             "[2023-12-07 15:17:19.123456] [my_logger   ] [info]\t[1]\tFile:1 underscore in name",
             "[2023-12-07 15:17:19.123456] [Storage     ] [info]\t[1]\tno file and line head",
             "[2023-12-07 15:17:19.123456] [Storage     ] [off]\t[1]\tFile:1 level off",
             "[2023-12-07 15:17:19.123456] [Storage     ] [warn]\t[1]\tFile:1 short level name",
             "[2023-12-07 15:17:19.123456] [Storage     ] [info]\t[tid]\tFile:1 thread not a number",
             "[23-12-07 15:17:19.123456] [Storage     ] [info]\t[1]\tFile:1 two-digit year",
         }) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(lg::parseDefaultPattern(text));
    }
}

TEST(LogLine, LongRunsOfBlanksWithoutFileAndLineAreRejectedInLinearTime)
{
    // Such lines once took time quadratic in the run (200 KB: most of a minute).
    const std::string head = "[2023-12-07 15:17:19.123456] [Storage     ] [info]\t[1]";
    const std::string blanks(200000, ' ');
    // The blanks stand where a parser would look for the file and line head, and no text has a
    // colon and number after them, so a backtracking matcher would retry at each blank.
    for (const std::string& text : {head + blanks, head + blanks + "x", blanks + head + blanks + "File",
                                    head + std::string(200000, '\t') + "File 12"}) {
        SCOPED_TRACE(text.size());
        EXPECT_FALSE(lg::parseDefaultPattern(text));
    }
    // The same long run is accepted once "File:12" follows it, so length alone is no ground for
    // rejection.
    const auto line = lg::parseDefaultPattern(head + blanks + "File:12 " + blanks);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->file, "File");
    EXPECT_EQ(line->line, 12u);
}

TEST_F(LoggingTest, EveryLineTheFacadeWritesParsesBack)
{
    lg::init();
    LogCapture capture;
    const auto log = lg::getLogger("Acquisition");
    // New loggers start at debug here, which would drop the trace line and shift the index used in
    // the loop below.
    log->set_level(spdlog::level::trace);
    const std::vector<spdlog::level::level_enum> levels{spdlog::level::trace, spdlog::level::debug,
                                                        spdlog::level::info,  spdlog::level::warn,
                                                        spdlog::level::err,   spdlog::level::critical};
    // ZV_HERE fills the first two placeholders, the file and the line. The level goes in as a
    // number so that the check below can rebuild the message from levels[i].
    for (auto level : levels)
        log->log(level, "{}:{} level {} with: colons", ZV_HERE, static_cast<int>(level));
    lg::getLogger("AVeryLongLoggerName")->info("{}:{} long name", ZV_HERE);

    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), levels.size() + 1);
    for (std::size_t i = 0; i < levels.size(); ++i) {
        SCOPED_TRACE(lines[i].text);
        const auto parsed = lg::parseDefaultPattern(lines[i].text);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->library, "Acquisition");
        EXPECT_EQ(parsed->level, levels[i]);
        EXPECT_EQ(parsed->file, "LogLineTest");
        EXPECT_GT(parsed->line, 0u);
        EXPECT_EQ(parsed->msg, "level " + std::to_string(int(levels[i])) + " with: colons");
    }
    // At 19 characters the name is longer than the padded column of 12, and it must come back
    // uncut.
    const auto longName = lg::parseDefaultPattern(lines.back().text);
    ASSERT_TRUE(longName);
    EXPECT_EQ(longName->library, "AVeryLongLoggerName");
}

// The checks run at compile time, so a wrong stem stops the build, and sourceName has to stay
// usable in constant expressions.
TEST(LogLine, SourceNameIsTheStemOfTheFile)
{
    static_assert(lg::sourceName("a/b/FileUtils.cpp") == "FileUtils");
    static_assert(lg::sourceName("C:\\src\\Tools.h") == "Tools");
    static_assert(lg::sourceName("plain") == "plain");
}

} // namespace
} // namespace zv::test
