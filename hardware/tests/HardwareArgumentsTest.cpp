#include <hardware/camera/CameraBasler.h>
#include <hardware/factory/EmulatedInstrument.h>
#include <hardware/factory/HardwareArguments.h>
#include <hardware/serial/SerialPortEnumerator.h>
#include <hardware/testing/PortSettings.h>
#include <hardware/testing/ScriptedSerialDevice.h>

#include <testsupport/Expect.h>
#include <testsupport/FreshProcess.h>
#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>
#include <zvtools/CommandLineParser.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace zv::devices {
namespace {

using namespace std::chrono_literals;

std::vector<int> listedPorts()
{
    std::vector<int> numbers;
    for (const auto& port : SerialPortEnumerator::instance().availablePorts())
        numbers.push_back(port.portNumber);
    return numbers;
}

// Lines an emulated port sends, gathered from its worker thread.
class ReceivedLines
{
public:
    LineHandler handler()
    {
        return [this](const std::string& line) {
            const std::lock_guard lock(m_mutex);
            m_lines.push_back(line);
            m_changed.notify_all();
        };
    }

    bool waitFor(const std::string& line)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 5s,
                                  [&] { return std::find(m_lines.begin(), m_lines.end(), line) != m_lines.end(); });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;
};

// A set of the library's arguments of its own on a parser of its own, in a world without serial
// ports; whatever the parses install is removed afterwards.
class Arguments : public ::testing::Test
{
protected:
    Arguments() { m_parser.addArguments(m_arguments.arguments()); }
    ~Arguments() override { unregisterAllSerialMocks(); }

    bool parse(const QStringList& options) { return m_parser.parse(QStringList{"program"} + options); }

    testing::PortSettings m_ports;
    zv::test::LogCapture m_log;
    HardwareArguments m_arguments;
    CommandLineParser m_parser;
};

TEST_F(Arguments, OptionsCarryTheirNamesDefaultsAndHelpTexts)
{
    struct Row
    {
        QString name;
        QString valueName;
        QStringList defaults;
        QString description;
    };
    const QString verbosity = "ZV log verbosity: 0-2, default 0. 1 for all transmissions, 2 for timings";
    const Row rows[] = {
        {"zv", "zv", {"ON"}, "ZV: [ON][OFF][ZVK1][ZVK2][ZVK4], default ON."},
        {"fluo", "fluo", {"ON"}, "ZV: [ON][MOCK][OFF], default ON."},
        {"stage", "stage", {"ON"}, "ZV: [ON][MOCK][OFF], default ON."},
        {"zv_log", "zv_log", {"0"}, verbosity},
        {"fluo_log", "fluo_log", {"0"}, verbosity},
        {"stage_log", "stage_log", {"0"}, verbosity},
        {"acceptAllZvModels", "", {}, "Skips verification of the ZV model"},
        {"config", "[file]", {}, "path to the local config file to use"},
        {"appConfig", "[file]", {}, "path to the local app config file to use"},
    };
    const auto arguments = m_arguments.arguments();
    ASSERT_EQ(arguments.size(), std::size(rows));
    for (std::size_t at = 0; at < arguments.size(); ++at) {
        SCOPED_TRACE(rows[at].name.toStdString());
        const QCommandLineOption option = arguments[at]->option();
        EXPECT_EQ(option.names(), QStringList{rows[at].name});
        EXPECT_EQ(option.valueName(), rows[at].valueName);
        EXPECT_EQ(option.defaultValues(), rows[at].defaults);
        EXPECT_EQ(option.description(), rows[at].description);
        EXPECT_FALSE(arguments[at]->isPositional());
    }
}

TEST_F(Arguments, AccessorsReturnTheArgumentsTheParserFills)
{
    const auto arguments = m_arguments.arguments();
    EXPECT_EQ(arguments[0].get(), &m_arguments.zvEmulation());
    EXPECT_EQ(arguments[1].get(), &m_arguments.fluoEmulation());
    EXPECT_EQ(arguments[2].get(), &m_arguments.stageEmulation());
    EXPECT_EQ(arguments[3].get(), &m_arguments.zvSerialVerbosity());
    EXPECT_EQ(arguments[4].get(), &m_arguments.fluoSerialVerbosity());
    EXPECT_EQ(arguments[5].get(), &m_arguments.stageSerialVerbosity());
    EXPECT_EQ(arguments[7].get(), &m_arguments.configPath());
    EXPECT_EQ(arguments[8].get(), &m_arguments.appConfigPath());
}

TEST_F(Arguments, AbsentOptionsKeepTheirInitialValuesAndInstallNothing)
{
    ASSERT_TRUE(parse({}));
    EXPECT_EQ(static_cast<EmulationZvModel>(m_arguments.zvEmulation()), EmulationZvModel::ON);
    EXPECT_EQ(static_cast<EmulationMode>(m_arguments.fluoEmulation()), EmulationMode::ON);
    EXPECT_EQ(static_cast<EmulationMode>(m_arguments.stageEmulation()), EmulationMode::ON);
    for (auto* verbosity :
         {&m_arguments.zvSerialVerbosity(), &m_arguments.fluoSerialVerbosity(), &m_arguments.stageSerialVerbosity()})
        EXPECT_EQ(static_cast<SerialVerbosityArgument::Level>(*verbosity), SerialVerbosityArgument::Default);
    EXPECT_FALSE(m_arguments.allowAllModels().value());
    EXPECT_FALSE(m_arguments.configPath());
    EXPECT_TRUE(m_arguments.configPath().value().asStd().empty());
    EXPECT_FALSE(m_arguments.appConfigPath());
    EXPECT_TRUE(listedPorts().empty());
    EXPECT_FALSE(cameraCreatorSlot());
}

TEST_F(Arguments, ControlUnitEmulationAcceptsItsSixTextsExactly)
{
    struct Row
    {
        QString text;
        bool accepted;
        EmulationZvModel value; // after the parse
    };
    // Each row parses after the one above: a refused text leaves the value of the row before.
    const Row rows[] = {
        {"ZVK2", true, EmulationZvModel::ZVK2}, {"zvk1", false, EmulationZvModel::ZVK2},
        {"ZVK6", true, EmulationZvModel::ZVK6}, {"ZVK3", false, EmulationZvModel::ZVK6},
        {"ZVK1", true, EmulationZvModel::ZVK1}, {"ZVK4", true, EmulationZvModel::ZVK4},
        {" ON", false, EmulationZvModel::ZVK4}, {"OFF", true, EmulationZvModel::OFF},
        {"", false, EmulationZvModel::OFF},     {"ON", true, EmulationZvModel::ON},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text.toStdString());
        m_log.clear();
        EXPECT_EQ(parse({"--zv", row.text}), row.accepted);
        EXPECT_EQ(static_cast<EmulationZvModel>(m_arguments.zvEmulation()), row.value);
        EXPECT_EQ(m_log.contains("Wrong argument value: " + row.text.toStdString(), spdlog::level::critical),
                  !row.accepted);
    }
}

TEST_F(Arguments, LightSourceAndStageEmulationAcceptOnMockAndOffExactly)
{
    for (const QString option : {"--fluo", "--stage"}) {
        SCOPED_TRACE(option.toStdString());
        EmulationModeArgument& argument =
            option == "--fluo" ? m_arguments.fluoEmulation() : m_arguments.stageEmulation();
        const std::pair<QString, std::optional<EmulationMode>> rows[] = {
            {"OFF", EmulationMode::OFF}, {"mock", std::nullopt},    {"MOCK", EmulationMode::MOCK},
            {"ZVK1", std::nullopt},      {"ON", EmulationMode::ON},
        };
        for (const auto& [text, value] : rows) {
            SCOPED_TRACE(text.toStdString());
            const EmulationMode before = argument;
            m_log.clear();
            EXPECT_EQ(parse({option, text}), value.has_value());
            EXPECT_EQ(static_cast<EmulationMode>(argument), value.value_or(before));
            EXPECT_EQ(m_log.contains("Wrong argument value: " + text.toStdString()), !value.has_value());
        }
    }
}

TEST_F(Arguments, VerbosityOptionsTakeZeroToTwo)
{
    ASSERT_TRUE(parse({"--zv_log", "1", "--fluo_log", "2", "--stage_log", "0"}));
    EXPECT_EQ(static_cast<SerialVerbosityArgument::Level>(m_arguments.zvSerialVerbosity()),
              SerialVerbosityArgument::Transmissions);
    EXPECT_EQ(static_cast<SerialVerbosityArgument::Level>(m_arguments.fluoSerialVerbosity()),
              SerialVerbosityArgument::Timings);
    EXPECT_EQ(static_cast<SerialVerbosityArgument::Level>(m_arguments.stageSerialVerbosity()),
              SerialVerbosityArgument::Default);
    EXPECT_FALSE(parse({"--stage_log", "3"}));
    EXPECT_TRUE(m_log.contains("Wrong argument value: 3"));
    EXPECT_EQ(static_cast<SerialVerbosityArgument::Level>(m_arguments.stageSerialVerbosity()),
              SerialVerbosityArgument::Default);
}

TEST_F(Arguments, ControlUnitOffInstallsTheCoupledPairPlayingTheDefaultModel)
{
    ASSERT_TRUE(parse({"--zv", "OFF"}));
    EXPECT_TRUE(m_log.contains("No emulation zvModel has been entered. Selecting ZvModel::ZVK1 by default.",
                               spdlog::level::debug));
    EXPECT_EQ(listedPorts(), std::vector<int>{63});
    EXPECT_TRUE(cameraCreatorSlot());

    // The emulated unit introduces itself with the firmware identifier of ZVK1.
    ReceivedLines lines;
    const auto port =
        SerialPortEnumerator::instance().createPort(63, testing::controlUnitOptions(), lines.handler(), [] {});
    ASSERT_TRUE(port && port->open());
    ASSERT_TRUE(port->write("REQWM"));
    EXPECT_TRUE(lines.waitFor("CM " + firmwareModelId(ZvModel::ZVK1)));
}

TEST_F(Arguments, ControlUnitModelInstallsThatModel)
{
    ASSERT_TRUE(parse({"--zv", "ZVK6"}));
    EXPECT_FALSE(m_log.contains("No emulation zvModel has been entered"));
    EXPECT_EQ(listedPorts(), std::vector<int>{63});
    ReceivedLines lines;
    const auto port =
        SerialPortEnumerator::instance().createPort(63, testing::controlUnitOptions(), lines.handler(), [] {});
    ASSERT_TRUE(port && port->open());
    ASSERT_TRUE(port->write("REQWM"));
    EXPECT_TRUE(lines.waitFor("CM " + firmwareModelId(ZvModel::ZVK6)));
}

TEST_F(Arguments, OnlyMockInstallsTheEmulatedLightSourceAndStage)
{
    ASSERT_TRUE(parse({"--zv", "ON", "--fluo", "OFF", "--stage", "ON"}));
    EXPECT_TRUE(listedPorts().empty());
    EXPECT_FALSE(cameraCreatorSlot());
    ASSERT_TRUE(parse({"--fluo", "ON", "--stage", "OFF"}));
    EXPECT_TRUE(listedPorts().empty());

    ASSERT_TRUE(parse({"--fluo", "MOCK"}));
    EXPECT_EQ(listedPorts(), std::vector<int>{47});
    ASSERT_TRUE(parse({"--stage", "MOCK"}));
    EXPECT_EQ(listedPorts(), (std::vector<int>{47, 99}));
    EXPECT_FALSE(cameraCreatorSlot());
}

TEST_F(Arguments, ConfigurationPathsAcceptExistingRegularFilesOnly)
{
    zv::test::TemporaryDir folder;
    folder.writeFile("microscope.xml", "<config/>");
    const std::string file = (folder.path() / "microscope.xml").string();
    const std::string missing = (folder.path() / "missing.xml").string();

    for (const bool app : {false, true}) {
        SCOPED_TRACE(app ? "appConfig" : "config");
        HardwareArguments arguments;
        CommandLineParser parser;
        parser.addArguments(arguments.arguments());
        ConfigPathArgument& path = app ? arguments.appConfigPath() : arguments.configPath();
        const QString option = app ? "--appConfig" : "--config";

        // A rejected text is kept for the messages about it, but is no configuration given.
        EXPECT_FALSE(parser.parse({"program", option, QString::fromStdString(missing)}));
        EXPECT_EQ(path.value().asString(), missing);
        EXPECT_FALSE(path);

        EXPECT_FALSE(parser.parse({"program", option, QString::fromStdString(folder.path().string())}));
        EXPECT_FALSE(path);

        EXPECT_TRUE(parser.parse({"program", option, QString::fromStdString(file)}));
        EXPECT_EQ(path.value().asString(), file);
        EXPECT_TRUE(path);

        EXPECT_FALSE(parser.parse({"program", option, QString::fromStdString(missing)}));
        EXPECT_FALSE(path);
    }
}

TEST_F(Arguments, AcceptAllModelsIsAFlagHandedOutAsACopy)
{
    ASSERT_TRUE(parse({}));
    AllowAllModelsArgument copy = m_arguments.allowAllModels();
    std::shared_ptr<CommandLineArgument> asOption = m_arguments.arguments()[6];
    // Through the copy, as a parser would set it: the stored flag does not follow.
    EXPECT_TRUE(static_cast<CommandLineArgument&>(copy).parse(""));
    EXPECT_TRUE(copy.value());
    EXPECT_FALSE(m_arguments.allowAllModels().value());

    ASSERT_TRUE(parse({"--acceptAllZvModels"}));
    EXPECT_TRUE(m_arguments.allowAllModels().value());
    EXPECT_FALSE(asOption->parse("yes"));
}

TEST(EmulationZvModel, GivesTheModelItPlays)
{
    zv::test::LogCapture log;
    const std::pair<EmulationZvModel, ZvModel> rows[] = {
        {EmulationZvModel::ZVK1, ZvModel::ZVK1}, {EmulationZvModel::ZVK2, ZvModel::ZVK2},
        {EmulationZvModel::ZVK4, ZvModel::ZVK4}, {EmulationZvModel::ZVK6, ZvModel::ZVK6},
        {EmulationZvModel::OFF, ZvModel::ZVK1},  {EmulationZvModel::ON, ZvModel::ZVK1},
    };
    for (const auto& [value, model] : rows) {
        SCOPED_TRACE(static_cast<int>(value));
        log.clear();
        EXPECT_EQ(zvModelFromEmulationZvModel(value), model);
        const bool chosen = value != EmulationZvModel::OFF && value != EmulationZvModel::ON;
        EXPECT_EQ(log.contains("Selecting ZvModel::ZVK1 by default."), !chosen);
    }
}

// The process-wide set is touched in fresh processes only: the other tests keep theirs.
TEST(ProcessWideArguments, RegisteringOnTwoParsersSharesTheSameNineArguments)
{
    if (!zv::test::inFreshProcess())
        return;
    CommandLineParser first;
    CommandLineParser second;
    IHardwareArguments& one = registerArguments(first);
    IHardwareArguments& two = registerArguments(second);
    EXPECT_EQ(&one, &two);
    EXPECT_EQ(&one, &HardwareArguments::instance());

    ASSERT_TRUE(first.parse({"program", "--stage_log", "2"}));
    ASSERT_TRUE(second.parse({"program", "--fluo_log", "1", "--acceptAllZvModels"}));
    auto& arguments = HardwareArguments::instance();
    EXPECT_EQ(static_cast<SerialVerbosityArgument::Level>(arguments.stageSerialVerbosity()),
              SerialVerbosityArgument::Timings);
    EXPECT_EQ(static_cast<SerialVerbosityArgument::Level>(arguments.fluoSerialVerbosity()),
              SerialVerbosityArgument::Transmissions);
    EXPECT_TRUE(arguments.allowAllModels().value());
    const auto shared = arguments.arguments();
    for (const auto& argument : shared)
        EXPECT_GE(argument.use_count(), 3); // the set and both parsers
}

TEST(ProcessWideArguments, RegisteredObjectsBecomeTheProcessWideOnes)
{
    if (!zv::test::inFreshProcess())
        return;
    static HardwareArguments arguments;
    static SerialPortEnumerator enumerator;
    registerGlobalObjects(arguments, enumerator);
    EXPECT_EQ(&HardwareArguments::instance(), &arguments);
    EXPECT_EQ(&SerialPortEnumerator::instance(), &enumerator);
    EXPECT_NO_THROW(registerGlobalObjects(arguments, enumerator)); // the same objects again

    HardwareArguments other;
    zv::test::expectThrowWithMessage<std::logic_error>(
        [&] { registerGlobalObjects(other, enumerator); },
        "You're trying to register a test HardwareArguments when the default one was already created");
}

TEST(ProcessWideArguments, RegisteringAfterTheDefaultsWereCreatedThrows)
{
    if (!zv::test::inFreshProcess())
        return;
    HardwareArguments::instance();
    HardwareArguments arguments;
    SerialPortEnumerator enumerator;
    zv::test::expectThrowWithMessage<std::logic_error>(
        [&] { registerGlobalObjects(arguments, enumerator); },
        "You're trying to register a test HardwareArguments when the default one was already created");
}

TEST(ProcessWideArguments, RegisteringAfterTheDefaultEnumeratorWasCreatedThrows)
{
    if (!zv::test::inFreshProcess())
        return;
    SerialPortEnumerator::instance();
    {
        HardwareArguments arguments;
        SerialPortEnumerator enumerator;
        zv::test::expectThrowWithMessage<std::logic_error>(
            [&] { registerGlobalObjects(arguments, enumerator); },
            "You're trying to register a test SerialPortEnumerator when the default one was already created");
    }
    // The refused arguments, gone now, were not installed either: the default ones are made.
    HardwareArguments& arguments = HardwareArguments::instance();
    EXPECT_EQ(static_cast<EmulationZvModel>(arguments.zvEmulation()), EmulationZvModel::ON);
    EXPECT_NO_THROW(registerGlobalObjects(arguments, SerialPortEnumerator::instance()));
}

} // namespace
} // namespace zv::devices
