#include <system/ZVSystemArguments.h>

#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>
#include <zvtools/CommandLineParser.h>

#include <gtest/gtest.h>

#include <QStringList>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using zv::system::ZVSystemArguments;

struct ParseCase
{
    std::string name;
    bool withTcpPort;
    std::vector<std::string> words;
    bool accepted;
    std::function<void(const ZVSystemArguments&)> check = [](const ZVSystemArguments&) {};
};

class SystemArgumentsTest : public ::testing::Test
{
protected:
    SystemArgumentsTest()
    {
        std::ofstream(dir.path() / "run.vol") << "acquisition";
        std::filesystem::create_directory(dir.path() / "folder.vol");
    }

    std::string path(const std::string& name) const { return (dir.path() / name).string(); }

    zv::test::TemporaryDir dir;
};

TEST_F(SystemArgumentsTest, ParsesWhatIsAcceptableAndRefusesTheRest)
{
    const std::vector<ParseCase> cases{
        {"no port option without the server", false, {"-p=5000"}, false},
        {"no long port option without the server", false, {"--tcpPort=5000"}, false},
        {"a port",
         true,
         {"-p=5000"},
         true,
         [](const ZVSystemArguments& a) {
             ASSERT_TRUE(a.tcpPort->port.has_value());
             EXPECT_EQ(*a.tcpPort->port, 5000);
         }},
        {"a port by its long name",
         true,
         {"--tcpPort=65535"},
         true,
         [](const ZVSystemArguments& a) { EXPECT_EQ(a.tcpPort->port.value_or(0), 65535); }},
        {"no port given", true, {}, true, [](const ZVSystemArguments& a) { EXPECT_FALSE(a.tcpPort->port); }},
        {"a port above 65535", true, {"-p=70000"}, false},
        {"a negative port", true, {"-p=-1"}, false},
        {"a port that is no number", true, {"-p=http"}, false},
        {"the application module's port is never offered", false, {"--am=1"}, false},
        {"nor by its long name", true, {"--appModule=1"}, false},
        {"an application module's port stays empty",
         true,
         {},
         true,
         [](const ZVSystemArguments& a) { EXPECT_FALSE(a.appModule->port); }},
        {"a negative memory interval", false, {"--trackMemory=-1"}, false},
        {"an empty memory interval", false, {"--trackMemory="}, false},
        {"a memory interval that is no number tracks nothing",
         false,
         {"--trackMemory=often"},
         true,
         [](const ZVSystemArguments& a) { EXPECT_TRUE(a.trackMemory->tracker.has_value()); }},
        {"no memory tracking by default",
         false,
         {},
         true,
         [](const ZVSystemArguments& a) { EXPECT_FALSE(a.trackMemory->tracker.has_value()); }},
        {"a query time that is no number", false, {"--trackSql=abc"}, false},
        {"an empty query time is 0",
         false,
         {"--trackSql="},
         true,
         [](const ZVSystemArguments& a) {
             EXPECT_TRUE(static_cast<bool>(*a.trackSql));
             EXPECT_EQ(a.trackSql->filter(), 0);
         }},
        {"a query time",
         false,
         {"--trackSql=250"},
         true,
         [](const ZVSystemArguments& a) {
             EXPECT_TRUE(static_cast<bool>(*a.trackSql));
             EXPECT_EQ(a.trackSql->filter(), 250);
         }},
        {"no query tracking",
         false,
         {},
         true,
         [](const ZVSystemArguments& a) {
             EXPECT_FALSE(static_cast<bool>(*a.trackSql));
             EXPECT_EQ(a.trackSql->filter(), -1);
         }},
        {"a flag with a value", false, {"--saveHolograms=1"}, false},
        {"every flag",
         false,
         {"--printStates", "--saveHolograms", "--saveHWAF", "--eFOV", "--enablePython", "--verbose"},
         true,
         [](const ZVSystemArguments& a) {
             EXPECT_TRUE(a.printStates->value());
             EXPECT_TRUE(a.saveHolograms->value());
             EXPECT_TRUE(a.saveHWAF->value());
             EXPECT_TRUE(a.eFOV->value());
             EXPECT_TRUE(a.enablePython->value());
             EXPECT_TRUE(a.verbose->value());
         }},
        {"no flag",
         false,
         {},
         true,
         [](const ZVSystemArguments& a) {
             EXPECT_FALSE(a.printStates->value());
             EXPECT_FALSE(a.saveHolograms->value());
             EXPECT_FALSE(a.saveHWAF->value());
             EXPECT_FALSE(a.eFOV->value());
             EXPECT_FALSE(a.enablePython->value());
             EXPECT_FALSE(a.verbose->value());
             EXPECT_FALSE(static_cast<bool>(*a.file));
         }},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        zv::CommandLineParser parser;
        const ZVSystemArguments arguments = zv::system::registerArguments(parser, c.withTcpPort);
        QStringList words{"program"};
        for (const std::string& word : c.words)
            words << QString::fromStdString(word);
        EXPECT_EQ(parser.parse(words), c.accepted);
        c.check(arguments);
    }
}

TEST_F(SystemArgumentsTest, TheFileToOpenMustBeAnExistingRegularFile)
{
    struct Case
    {
        std::string path;
        bool accepted;
        std::string told; // the critical line of a refusal, where nothing else can tell it yet
    };
    for (const Case& c :
         {Case{path("run.vol"), true, ""},
          Case{path("folder.vol"), false,
               path("folder.vol") + " given on the command line cannot be opened: it is not a file"},
          Case{path("missing.vol"), false,
               path("missing.vol") + " given on the command line cannot be opened: No such file or directory"}}) {
        SCOPED_TRACE(c.path);
        zv::CommandLineParser parser;
        const ZVSystemArguments arguments = zv::system::registerArguments(parser, false);
        zv::test::LogCapture log;
        EXPECT_EQ(parser.parse({"program", QString::fromStdString(c.path)}), c.accepted);
        if (c.told.empty())
            EXPECT_FALSE(log.contains("given on the command line cannot be opened", spdlog::level::critical));
        else
            EXPECT_TRUE(log.contains(c.told, spdlog::level::critical)) << c.told;
        // The path is kept even when it is refused.
        EXPECT_TRUE(static_cast<bool>(*arguments.file));
        EXPECT_EQ(arguments.file->value().string(), c.path);
    }
}

TEST_F(SystemArgumentsTest, CopiesOfTheRecordShareTheArguments)
{
    zv::CommandLineParser parser;
    const ZVSystemArguments arguments = zv::system::registerArguments(parser, true);
    const ZVSystemArguments copy = arguments;
    ASSERT_TRUE(parser.parse({"program", "-p=1234", "--eFOV"}));
    EXPECT_EQ(copy.tcpPort->port.value_or(0), 1234);
    EXPECT_TRUE(copy.eFOV->value());
    EXPECT_EQ(copy.trackSql.get(), arguments.trackSql.get());
}

/// The option as the parser asks for it (the flags' own override is private).
QCommandLineOption optionOf(const zv::CommandLineArgument& argument)
{
    return argument.option();
}

TEST_F(SystemArgumentsTest, TheOptionsHelpTexts)
{
    const ZVSystemArguments arguments;
    struct Case
    {
        QCommandLineOption option;
        QStringList names;
        QString description;
        QString valueName;
    };
    const std::vector<Case> cases{
        {optionOf(*arguments.tcpPort), {"p", "tcpPort"}, "Instantiate a TCP Server listening in this port.", "tcpPort"},
        {optionOf(*arguments.file), {"file"}, ".vol file to open at startup", "[file]"},
        {optionOf(*arguments.printStates), {"printStates"}, "Print state machines in log", ""},
        {optionOf(*arguments.saveHolograms), {"saveHolograms"}, "Save Holograms", ""},
        {optionOf(*arguments.saveHWAF), {"saveHWAF"}, "Save hardware autofocus images", ""},
        {optionOf(*arguments.eFOV), {"eFOV"}, "Empty field of view", ""},
        {optionOf(*arguments.enablePython), {"enablePython"}, "Enable Python", ""},
        {optionOf(*arguments.verbose), {"verbose"}, "Change console level to trace", ""},
        {optionOf(*arguments.trackMemory),
         {"trackMemory"},
         "Track memory usage (provide interval in seconds)",
         "trackMemory"},
        {optionOf(*arguments.trackSql),
         {"trackSql"},
         "Track sql query times (provide min time to filter out short queries)",
         "trackSql"},
        {optionOf(*arguments.appModule),
         {"am", "appModule"},
         "Enable connection to a 3rd party running KA server on that port.",
         "appModule"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.names.join(",").toStdString());
        EXPECT_EQ(c.option.names(), c.names);
        EXPECT_EQ(c.option.description(), c.description);
        EXPECT_EQ(c.option.valueName(), c.valueName);
    }
    EXPECT_EQ(optionOf(*arguments.trackSql).defaultValues(), QStringList{"0"});
    EXPECT_TRUE(arguments.file->isPositional());
}

} // namespace
