/*
 * Checks the command line parser from argv to its results: the return value of parse, the values
 * left in the argument objects, and the exit code. A test registers shared argument objects, calls
 * parse and reads those same objects afterwards. When parse returns false, makeExitCode tells a
 * help request, 0, from a failure, 1; it throws before any parse and after a successful one. The
 * help tests capture standard output and check its layout, where descriptions start at column 34,
 * counted from 0.
 */
#include <zvtools/CommandLineParser.h>
#include <zvtools/MockDataPathArgument.h>
#include <zvtools/SimpleBoolArgument.h>
#include <zvtools/ZVToolsArguments.h>

#include <foundation/PathUtils.h>
#include <logging/Logger.h>
#include <testsupport/FreshProcess.h>
#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace zv {
namespace {

struct VerboseFlag : SimpleBoolArgument
{
    VerboseFlag() : SimpleBoolArgument("verbose", "log more", false) {}
};

// Starts as true, which makes it visible if the parser were to reset flags that are absent from
// the command line.
struct OnByDefaultFlag : SimpleBoolArgument
{
    OnByDefaultFlag() : SimpleBoolArgument("keep", "keep files", true) {}
};

// A positional argument that accepts anything but "bad".
class NameArgument : public CommandLineArgument
{
public:
    explicit NameArgument(QString name) : m_name(std::move(name)) {}
    // The same word serves as option name and as value name; for a positional argument it is what
    // the usage line shows, as in "Usage: prog [options] file".
    QCommandLineOption option() const override { return QCommandLineOption(m_name, "a name", m_name); }
    bool isPositional() const override { return true; }
    bool parse(const QString& value) override
    {
        // Stored before the check, so a refused value is recorded too; an empty optional means
        // that parse was never called.
        parsed = value;
        return value != "bad";
    }
    std::optional<QString> parsed;

private:
    QString m_name;
};

class CommandLineParserTest : public ::testing::Test
{
protected:
    // spdlog drops messages below the logger's level, and the line with the joined arguments is
    // written at trace.
    void SetUp() override { logger::getLogger("Tools")->set_level(spdlog::level::trace); }

    test::TemporaryDir dir;
};

struct ParseCase
{
    const char* what;
    QStringList argv; // "<dir>" stands for an existing folder
    bool result;
    // Texts expected at critical level, in order and in full number: an extra critical line fails
    // the case as much as an absent one.
    std::vector<std::string> criticalLines;
    std::optional<std::string> mockPath; // expected value(); nullopt: the default folder
    // True also for a folder that was given but refused.
    bool mockGiven;
    bool verbose;
};

// Two kinds of error appear here. A malformed line, such as an unknown option, an absent value or
// a value after a flag, leaves the arguments at their initial values. A value refused by its
// argument is still kept by it, and parsing goes on: with a nonexistent folder followed by
// --verbose the result is false, yet the flag is set. Surplus positional values are no error.
TEST_F(CommandLineParserTest, ArgvToResultExitCodeAndLog)
{
    const QString existing = qstringFromPath(dir.path().string());
    const QString missing = existing + "/missing";
    const ParseCase cases[] = {
        {"program name only", {"prog"}, true, {}, std::nullopt, false, false},
        {"existing mock folder", {"prog", "--mock_data", "<dir>"}, true, {}, existing.toStdString(), true, false},
        {"missing mock folder",
         {"prog", "--mock_data", missing},
         false,
         {"Wrong argument value: " + missing.toStdString()},
         missing.toStdString(),
         true,
         false},
        {"mock folder without value",
         {"prog", "--mock_data"},
         false,
         {"Missing value after '--mock_data'."},
         std::nullopt,
         false,
         false},
        {"unknown option", {"prog", "--colour"}, false, {"Unknown option 'colour'."}, std::nullopt, false, false},
        {"flag given", {"prog", "--verbose"}, true, {}, std::nullopt, false, true},
        {"flag with a value",
         {"prog", "--verbose=yes"},
         false,
         {"Unexpected value after '--verbose'."},
         std::nullopt,
         false,
         false},
        {"both, refused folder first",
         {"prog", "--mock_data", missing, "--verbose"},
         false,
         {"Wrong argument value: " + missing.toStdString()},
         missing.toStdString(),
         true,
         true},
        {"surplus positional values", {"prog", "one", "two"}, true, {}, std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // New objects for each case, because parse writes into them and one case's values would
        // leak into the next.
        auto mock = std::make_shared<MockDataPathArgument>();
        auto verbose = std::make_shared<VerboseFlag>();
        auto keep = std::make_shared<OnByDefaultFlag>();
        CommandLineParser parser;
        parser.addArguments({mock, verbose, keep});

        QStringList argv = c.argv;
        argv.replaceInStrings("<dir>", existing);
        test::LogCapture capture;
        EXPECT_EQ(parser.parse(argv), c.result);

        EXPECT_TRUE(capture.contains("arguments: \"" + argv.join(' ').toStdString() + "\"", spdlog::level::trace));
        std::vector<std::string> critical;
        for (const auto& line : capture.lines())
            if (line.level == spdlog::level::critical)
                critical.push_back(line.text);
        ASSERT_EQ(critical.size(), c.criticalLines.size());
        // The leading space and the trailing line end pin the message as the last part of the log
        // line, with nothing after it.
        for (std::size_t i = 0; i < critical.size(); ++i)
            EXPECT_NE(critical[i].find(" " + c.criticalLines[i] + "\r\n"), std::string::npos) << critical[i];

        if (c.result)
            EXPECT_THROW(parser.makeExitCode(), std::logic_error);
        else
            EXPECT_EQ(parser.makeExitCode(), 1);

        EXPECT_EQ(mock->value(), c.mockPath ? pathFromString(*c.mockPath) : MockDataPathArgument::defaultPath());
        EXPECT_EQ(static_cast<bool>(*mock), c.mockGiven);
        EXPECT_EQ(verbose->value(), c.verbose);
        EXPECT_TRUE(keep->value()) << "a flag not given keeps its initial value";
    }
}

// Walks one parser through its states: not parsed, parsed, failed, parsed again. An exit code
// exists in the failed state alone; asking in the others throws, with a message telling which of
// the two it was.
TEST_F(CommandLineParserTest, MakeExitCodeOutsideFailedStateThrows)
{
    CommandLineParser parser;
    try {
        parser.makeExitCode();
        FAIL();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "CommandLineParser::parse not called.");
    }
    ASSERT_TRUE(parser.parse(QStringList{"prog"}));
    try {
        parser.makeExitCode();
        FAIL();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Command line was parsed succesfully.");
    }
    // A later parse overwrites the state.
    EXPECT_FALSE(parser.parse(QStringList{"prog", "--nope"}));
    EXPECT_EQ(parser.makeExitCode(), 1);
    EXPECT_TRUE(parser.parse(QStringList{"prog"}));
    EXPECT_THROW(parser.makeExitCode(), std::logic_error);
}

// A help request wins over the rest of the line: --verbose stands before it and "bad" after it,
// yet neither reaches its argument. parse returns false as it does for an error, and only the exit
// code of 0 tells the two apart.
TEST_F(CommandLineParserTest, HelpPrintsTheUsageOfEveryOptionAndExitsWithZeroWithoutParsingTheRest)
{
    for (const char* asked : {"--help", "-h"}) {
        SCOPED_TRACE(asked);
        auto mock = std::make_shared<MockDataPathArgument>();
        auto verbose = std::make_shared<VerboseFlag>();
        auto name = std::make_shared<NameArgument>("file");
        CommandLineParser parser;
        parser.addArguments({mock, verbose, name});
        test::LogCapture capture;
        // The help goes to standard output and not to the log, so it needs a capture of its own,
        // ended before the next round starts another.
        testing::internal::CaptureStdout();
        EXPECT_FALSE(parser.parse(QStringList{"prog", "--verbose", QString::fromLatin1(asked), "bad"}));
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(parser.makeExitCode(), 0);
        for (const char* expected : {"Usage: ", "[options] file", "--mock_data", "--verbose", "log more", "-h, --help"})
            EXPECT_NE(printed.find(expected), std::string::npos) << expected << " in\n" << printed;
        // Nothing was handed to the options, nothing refused.
        EXPECT_FALSE(verbose->value());
        EXPECT_FALSE(name->parsed);
        for (const auto& line : capture.lines())
            EXPECT_NE(line.level, spdlog::level::critical) << line.text;
    }
}

// An option with a long name and a value, as the web options are.
class LongOption : public CommandLineArgument
{
public:
    LongOption(QStringList names, QString description, QString value)
        : m_names(std::move(names)), m_description(std::move(description)), m_value(std::move(value))
    {
    }
    QCommandLineOption option() const override { return QCommandLineOption(m_names, m_description, m_value); }
    bool parse(const QString& value) override
    {
        parsed = value;
        return true;
    }
    std::optional<QString> parsed;

private:
    QStringList m_names;
    QString m_description;
    QString m_value;
};

// Splits at each newline and keeps empty lines; text after the last newline is dropped. From "a",
// newline, newline, "b" come two lines, "a" and an empty one.
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The program is given with a folder, so that the usage line has to shorten it to "prog". The
// caller gets the text only, as the result and exit code are checked here.
std::string helpOf(CommandLineParser& parser)
{
    testing::internal::CaptureStdout();
    EXPECT_FALSE(parser.parse(QStringList{"/some/folder/prog", "--help"}));
    EXPECT_EQ(parser.makeExitCode(), 0);
    return testing::internal::GetCapturedStdout();
}

// A terminal's 80 columns: every line within them, each option's names whole on one line, its
// description beside them or, when the names reach into its column, under them, wrapped between
// words and complete.
TEST_F(CommandLineParserTest, TheHelpKeepsNamesWholeAndWrapsDescriptionsAtWordsWithinTheLine)
{
    const QString longDescription = "If using the webpanel, set the port to which the backend is listening for, a "
                                    "description long enough to need three lines of the column";
    auto port = std::make_shared<LongOption>(QStringList{"blp", "backendListeningPort"}, longDescription,
                                             "backendListeningPort");
    auto url = std::make_shared<LongOption>(QStringList{"u", "frontendUrl"}, "the url of the frontend", "frontendUrl");
    auto verbose = std::make_shared<VerboseFlag>();
    auto name = std::make_shared<NameArgument>("file");
    CommandLineParser parser;
    parser.addArguments({port, url, verbose, name});
    const std::string printed = helpOf(parser);
    const std::vector<std::string> lines = linesOf(printed);
    ASSERT_FALSE(lines.empty()) << printed;
    EXPECT_EQ(lines[0], "Usage: prog [options] file");
    for (const std::string& line : lines)
        EXPECT_LE(line.size(), 79u) << line;

    const auto lineWith = [&](const std::string& text) {
        return std::find_if(lines.begin(), lines.end(),
                            [&](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    // Names too long for the column: alone on their line, the description under them.
    const auto names = lineWith("--blp, --backendListeningPort <backendListeningPort>");
    ASSERT_NE(names, lines.end()) << printed;
    // An alias of several letters gets two dashes, --blp, while the single letter u further down
    // gets one. At 54 characters the names run far past the description's column.
    EXPECT_EQ(*names, "  --blp, --backendListeningPort <backendListeningPort>");
    std::string description;
    // Collects the lines indented by 34 spaces. A character other than a space at index 34 proves
    // that the text starts exactly there, and joining with single spaces restores the description
    // only if no word was split or lost.
    for (auto line = names + 1; line != lines.end() && line->rfind(std::string(34, ' '), 0) == 0; ++line) {
        EXPECT_NE((*line)[34], ' ') << *line;
        description += (description.empty() ? "" : " ") + line->substr(34);
    }
    EXPECT_EQ(description, longDescription.toStdString());
    // Names that leave less than two spaces before the column count as reaching into it.
    const auto frontend = lineWith("--frontendUrl");
    ASSERT_NE(frontend, lines.end());
    // These are 33 characters, which leaves a single space before column 34, so the description
    // moves to the next line.
    EXPECT_EQ(*frontend, "  -u, --frontendUrl <frontendUrl>");
    ASSERT_NE(frontend + 1, lines.end());
    EXPECT_EQ(*(frontend + 1), std::string(34, ' ') + "the url of the frontend");
    // Short ones share their line with the description.
    EXPECT_EQ(*lineWith("--verbose"), "  --verbose" + std::string(34 - 11, ' ') + "log more");
    EXPECT_EQ(*lineWith("--help"), "  -h, --help" + std::string(34 - 12, ' ') + "Displays this help.");
    // Searched with two leading spaces, because the usage line also ends in "file" but has one
    // space before it.
    EXPECT_EQ(*lineWith("  file"), "  file" + std::string(34 - 6, ' ') + "a name");
    // Only what the parser honours: no help of Qt's own beside it.
    EXPECT_EQ(printed.find("--help-all"), std::string::npos) << printed;
    EXPECT_FALSE(parser.parse(QStringList{"prog", "--help-all"}));
    EXPECT_EQ(parser.makeExitCode(), 1);
}

// A program that does not honour an option of its libraries: not offered, refused as unknown;
// one whose values it honours differ: its own description.
TEST_F(CommandLineParserTest, ARemovedOptionIsNeitherOfferedNorAcceptedAndAnOwnDescriptionReplacesTheLibrarys)
{
    auto verbose = std::make_shared<VerboseFlag>();
    auto keep = std::make_shared<OnByDefaultFlag>();
    CommandLineParser parser;
    parser.addArguments({verbose, keep});
    // Both calls name an option that has been added before. Describing changes the help text
    // alone, as --verbose still sets its flag below.
    parser.removeArgument("keep");
    parser.describeArgument("verbose", "log everything there is");
    const std::string printed = helpOf(parser);
    EXPECT_EQ(printed.find("--keep"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("log more"), std::string::npos) << printed;
    EXPECT_NE(printed.find("--verbose" + std::string(34 - 11, ' ') + "log everything there is"), std::string::npos)
        << printed;
    test::LogCapture capture;
    EXPECT_FALSE(parser.parse(QStringList{"prog", "--keep"}));
    EXPECT_EQ(parser.makeExitCode(), 1);
    EXPECT_TRUE(capture.contains("Unknown option 'keep'"));
    EXPECT_TRUE(parser.parse(QStringList{"prog", "--verbose"}));
    EXPECT_TRUE(verbose->value());
}

// One value for two positional arguments is no error; the second is simply not asked. A refusal by
// the first makes the whole parse fail but does not shift the order: "beta" still goes to the
// second.
TEST_F(CommandLineParserTest, PositionalValuesGoInRegistrationOrder)
{
    auto first = std::make_shared<NameArgument>("first");
    auto second = std::make_shared<NameArgument>("second");
    CommandLineParser parser;
    parser.addArgument(first);
    parser.addArgument(second);
    test::LogCapture capture;
    EXPECT_TRUE(parser.parse(QStringList{"prog", "alpha"}));
    EXPECT_EQ(first->parsed, QString("alpha"));
    EXPECT_FALSE(second->parsed.has_value());

    // A refused positional value fails without a critical line, and the next still gets its value.
    EXPECT_FALSE(parser.parse(QStringList{"prog", "bad", "beta"}));
    EXPECT_EQ(second->parsed, QString("beta"));
    EXPECT_EQ(parser.makeExitCode(), 1);
    for (const auto& line : capture.lines())
        EXPECT_NE(line.level, spdlog::level::critical) << line.text;
}

// The options are taken from the registered arguments at each parse, so the same line is refused
// first and accepted once the flag has been added; the earlier failure does not stick.
TEST_F(CommandLineParserTest, ArgumentsAddedAfterAParseTakePartInTheNext)
{
    CommandLineParser parser;
    EXPECT_FALSE(parser.parse(QStringList{"prog", "--verbose"}));
    auto verbose = std::make_shared<VerboseFlag>();
    parser.addArgument(verbose);
    EXPECT_TRUE(parser.parse(QStringList{"prog", "--verbose"}));
    EXPECT_TRUE(verbose->value());
}

// registerZVToolsArguments returns the very object that zvToolsArguments() gives, so code without
// access to the parser can read the folder parsed here.
TEST_F(CommandLineParserTest, ToolsArgumentsShareTheParsedMockFolder)
{
    CommandLineParser parser;
    const ZVToolsArguments& arguments = registerZVToolsArguments(parser);
    EXPECT_EQ(&arguments, &zvToolsArguments());
    EXPECT_EQ(&arguments.mockDataPath(), &zvToolsArguments().mockDataPath());
    ASSERT_TRUE(parser.parse(QStringList{"prog", "--mock_data", qstringFromPath(dir.path().string())}));
    EXPECT_EQ(zvToolsArguments().mockDataPath().value(), boost::filesystem::path(dir.path().string()));
    EXPECT_TRUE(static_cast<bool>(zvToolsArguments().mockDataPath()));
}

TEST_F(CommandLineParserTest, DefaultMockFolderIsMockInTheTestDataRoot)
{
    // The root is read once per process.
    if (!test::inFreshProcess({{"ZV_TEST_DATA_ROOT", "/srv/data/test_data"}}))
        return;
    // Reached only where inFreshProcess returned true. The literal pins the full path, and the
    // next line its tie to testDataRoot().
    EXPECT_EQ(MockDataPathArgument::defaultPath(), boost::filesystem::path("/srv/data/test_data/mock"));
    EXPECT_EQ(MockDataPathArgument::defaultPath(), testDataRoot() / "mock");
}

} // namespace
} // namespace zv
