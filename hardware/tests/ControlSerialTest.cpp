#include "ControlUnitRecorder.h"
#include "ControlUnitTestbed.h"

#include <hardware/control/ControlCommands.h>
#include <hardware/control/ReplyHandler.h>
#include <hardware/control/ZVControlInfoStore.h>
#include <hardware/control/ZVControlMockPort.h>
#include <hardware/control/ZVControlSerial.h>
#include <hardware/serial/SerialPortEnumerator.h>
#include <hardware/testing/EventLoop.h>
#include <hardware/testing/PortSettings.h>

#include <definitions/microscope/Configuration.h>
#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace zv::devices {
namespace {

using namespace std::chrono_literals;
using testing::RecordingController;

TEST(ControlSerial, RecognisesTheBoardByTheBeginningOfItsFriendlyName)
{
    const std::vector<std::pair<std::wstring, bool>> table{{L"arduino mega (COM9)", true},
                                                           {L"3DMorvane Board (COM2)", true},
                                                           {L"3D MORVANE", true},
                                                           {L"Arduino Uno (COM3)", true},
                                                           {L"My Arduino (COM3)", false},
                                                           {L"", false},
                                                           {L"ARDUIN", false},
                                                           {L"USB Serial Port (COM4)", false},
                                                           {L"3D MORVAN", false}};
    for (const auto& [name, accepted] : table) {
        SCOPED_TRACE(std::string(name.begin(), name.end()));
        const SerialPortInfo port{7, name, L"Arduino"};
        EXPECT_EQ(isControlBoardDeviceName(port), accepted);
        ZVControlInfoStore info;
        TriggerParams trigger;
        ZVControlSerial serial(info, trigger, 100ms, 100ms);
        EXPECT_EQ(serial.acceptsPort(port), accepted);
    }
}

TEST(ControlSerial, HasTheControlUnitsLineSettingsAndName)
{
    const auto options = ZVControlSerial::lineSettings();
    EXPECT_EQ(options.baudRate, 19200);
    EXPECT_EQ(options.flowControl, 0);
    EXPECT_EQ(options.parity, 0);
    EXPECT_EQ(options.stopBits, 2);
    EXPECT_EQ(options.characterSize, 8);
    EXPECT_EQ(options.sendTerminator, "\n");
    EXPECT_EQ(options.receiveTerminator, "\r\n");
    EXPECT_EQ(options.moduleType, ModuleType::Control);
    ZVControlInfoStore info;
    TriggerParams trigger;
    EXPECT_EQ(ZVControlSerial(info, trigger, 100ms, 100ms).name(), "ZV Control");
}

// Records the lines it was given under its name.
class NamedHandler : public ReplyHandler
{
public:
    NamedHandler(std::string pattern, std::string name, std::vector<std::string>& calls, std::mutex& mutex,
                 std::condition_variable& changed)
        : m_pattern(std::move(pattern)), m_name(std::move(name)), m_calls(calls), m_mutex(mutex), m_changed(changed)
    {
    }
    std::string pattern() override { return m_pattern; }
    void handle(const std::smatch& match) override
    {
        {
            const std::lock_guard lock(m_mutex);
            m_calls.push_back(m_name + ":" + match[0].str());
        }
        m_changed.notify_all();
    }

private:
    std::string m_pattern;
    std::string m_name;
    std::vector<std::string>& m_calls;
    std::mutex& m_mutex;
    std::condition_variable& m_changed;
};

// Fails the writes of "PINGHOST" when asked: the port is gone under the ping.
class PingFailingController : public RecordingController
{
public:
    int filterCommand(const std::string& command) override
    {
        RecordingController::filterCommand(command);
        return failPings && command == "PINGHOST" ? 2 : 0;
    }
    std::atomic<bool> failPings{false};
};

// The control unit's serial device on the emulated unit, started, its lines watched.
class ControlSerialOnEmulator : public ::testing::Test
{
protected:
    ControlSerialOnEmulator() { registerZVControlSerialMock(ZvModel::ZV09, m_controller); }

    ~ControlSerialOnEmulator() override
    {
        m_serial.reset();
        SerialPortEnumerator::instance().unregisterAllMockPorts();
    }

    ZVControlSerial& make(SerialVerbosityArgument::Level verbosity = SerialVerbosityArgument::Default,
                          std::chrono::milliseconds period = 100ms)
    {
        m_serial = std::make_unique<ZVControlSerial>(m_info, m_trigger, 100ms, period, verbosity);
        m_serial->setReadyCheck([] { return true; });
        return *m_serial;
    }

    void addHandler(const std::string& pattern, const std::string& name)
    {
        m_serial->addReplyHandler(std::make_unique<NamedHandler>(pattern, name, m_calls, m_mutex, m_changed));
        m_marked = m_marked || pattern == "~MARK";
    }

    void start()
    {
        m_controller->clear();
        m_serial->start();
        ASSERT_EQ(m_serial->portNumber(), 63);
        // The greeting ("PK", "PK2", then "READY") is through before a test speaks: said, and when
        // the handlers are watched, dispatched too (a mark said after it arrives after it).
        ASSERT_TRUE(waitForReply("READY"));
        if (m_marked)
            dispatched({});
        const std::lock_guard lock(m_mutex);
        m_calls.clear();
    }

    bool waitForReply(const std::string& line) { return m_controller->waitForReply(line); }

    /// Has the unit say each line, then a "~MARK" line that a handler records: everything before it
    /// has been dispatched once it arrives.
    std::vector<std::string> dispatched(const std::vector<std::string>& lines)
    {
        for (const auto& line : lines)
            m_controller->inject(line);
        m_controller->inject("~MARK");
        std::unique_lock lock(m_mutex);
        EXPECT_TRUE(m_changed.wait_for(lock, 5s, [&] { return !m_calls.empty() && m_calls.back() == "mark:~MARK"; }));
        auto calls = m_calls;
        m_calls.clear();
        if (!calls.empty())
            calls.pop_back();
        return calls;
    }

    std::shared_ptr<PingFailingController> m_controller = std::make_shared<PingFailingController>();
    ZVControlInfoStore m_info;
    TriggerParams m_trigger;
    std::unique_ptr<ZVControlSerial> m_serial;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_calls;
    bool m_marked = false;
    int m_losses = 0;
};

TEST_F(ControlSerialOnEmulator, UnaskedLinesReachTheHandlerOfTheirWholeLine)
{
    test::LogCapture log;
    make(SerialVerbosityArgument::Transmissions);
    addHandler("PK", "parked");
    addHandler("POS FND", "turn");
    addHandler("PK2", "opd");
    addHandler("P.*", "anyP"); // registered after the others of 'P': reached only by what they leave
    addHandler("PK2", "second");
    addHandler(".K", "dot"); // filed under '.', so tried only on lines beginning with a dot
    addHandler("MEMS err (\\d+): (\\d+), (\\d+), (\\d+)", "mems");
    addHandler("~MARK", "mark");
    start();
    EXPECT_EQ(dispatched({"PK", "PK2", "POS FND", "PK3", "AK", ".K", "MEMS err 113: 1, 2, 3"}),
              (std::vector<std::string>{"parked:PK", "opd:PK2", "turn:POS FND", "anyP:PK3", "dot:.K",
                                        "mems:MEMS err 113: 1, 2, 3"}));
    EXPECT_TRUE(log.contains("Unexpected ZV message AK", spdlog::level::warn));
}

TEST_F(ControlSerialOnEmulator, AnUnmatchedLineIsWarnedAboutOnlyWhenTransmissionsAreLogged)
{
    for (const auto verbosity : {SerialVerbosityArgument::Default, SerialVerbosityArgument::Transmissions}) {
        SCOPED_TRACE(static_cast<int>(verbosity));
        m_serial.reset();
        test::LogCapture log;
        make(verbosity);
        addHandler("PK", "parked");
        addHandler("~MARK", "mark");
        start();
        EXPECT_TRUE(dispatched({"PK3"}).empty());
        EXPECT_EQ(log.contains("Unexpected ZV message PK3"), verbosity == SerialVerbosityArgument::Transmissions);
    }
}

TEST_F(ControlSerialOnEmulator, LongLinesAreNobodysAndNeverReachTheExpressions)
{
    test::LogCapture log;
    make(SerialVerbosityArgument::Transmissions);
    addHandler("M.*", "any");
    addHandler("~MARK", "mark");
    start();
    const std::string longest = "M" + std::string(ZVControlSerial::MAX_HANDLED_LINE - 1, 'x');
    const std::string tooLong = longest + "x";
    // A line of 60 KiB made the expressions' recursion overflow the stack.
    const std::string huge = "MEMS err 113: " + std::string(60 * 1024, '1') + ", 2, 3, 4";
    EXPECT_EQ(dispatched({longest, tooLong, huge}), std::vector<std::string>{"any:" + longest});
    EXPECT_TRUE(log.contains("Unexpected ZV message " + tooLong, spdlog::level::warn));
}

TEST_F(ControlSerialOnEmulator, AnEmptyPatternIsRefusedAndRegistersNothing)
{
    make();
    try {
        addHandler("", "empty");
        FAIL() << "no exception";
    } catch (const std::logic_error& failure) {
        EXPECT_STREQ(failure.what(), "Don't register empty regexes!");
    }
    addHandler("~MARK", "mark");
    start();
    EXPECT_TRUE(dispatched({""}).empty());
}

TEST_F(ControlSerialOnEmulator, TheConfigurationOfTheUnitsSerialNumberIsFound)
{
    auto& serial = make();
    m_info.modify([&](ZVControlInfo& info) { info.serialNumber = mockSerialNumber(); });
    int found = 0;
    QObject::connect(&serial, &GenericDevice::configurationFound, [&] { ++found; });
    EXPECT_EQ(serial.configuration().serial, "FF-FF-FF-FF-FF-FF-FF-FF");
    test::LogCapture log;
    // Before any configuration is given the check is silent.
    serial.checkConfiguration();
    EXPECT_EQ(found, 0);
    EXPECT_FALSE(log.contains("FF-FF-FF-FF-FF-FF-FF-FF"));

    Configuration other;
    other.serial = "mo-ck-mo-ck-mo-ck-mo-ck"; // the comparison is exact
    serial.setConfiguration(other);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(serial.configuration().serial, "mo-ck-mo-ck-mo-ck-mo-ck");
    const auto warnings = log.matching("mo-ck-mo-ck-mo-ck-mo-ck");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings.front().level, spdlog::level::warn);
    EXPECT_NE(warnings.front().text.find(mockSerialNumber()), std::string::npos);

    Configuration mine;
    mine.serial = mockSerialNumber();
    mine.control.parkPos = 321;
    serial.setConfiguration(mine);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(serial.configuration().control.parkPos, 321);
    serial.checkConfiguration();
    EXPECT_EQ(found, 2);
}

TEST_F(ControlSerialOnEmulator, AConfigurationFromAnotherThreadIsTakenOnTheDevicesThread)
{
    auto& serial = make();
    m_info.modify([&](ZVControlInfo& info) { info.serialNumber = mockSerialNumber(); });
    int found = 0;
    QObject::connect(&serial, &GenericDevice::configurationFound, [&] { ++found; });
    serial.checkConfiguration(); // the life cycle waits for it
    Configuration mine;
    mine.serial = mockSerialNumber();
    mine.control.parkPos = 321;
    std::thread([&] { serial.setConfiguration(mine); }).join();
    // Neither stored nor answered until this thread runs its events.
    EXPECT_EQ(found, 0);
    EXPECT_EQ(serial.configuration().control.parkPos, 200);
    ASSERT_TRUE(testing::processEventsUntil([&] { return found > 0; }));
    EXPECT_EQ(serial.configuration().control.parkPos, 321);
    // Answered once: a later configuration while nothing waits emits nothing.
    serial.setConfiguration(mine);
    EXPECT_FALSE(testing::processEventsUntil([&] { return found > 1; }, 100ms));
}

TEST_F(ControlSerialOnEmulator, AnIdleLinkIsPingedAboutEveryPeriodOnceEnabled)
{
    auto& serial = make();
    start();
    // Started paused.
    EXPECT_FALSE(m_controller->waitForWritten("PINGHOST", 1, 300ms));
    serial.setPingEnabled(true);
    ASSERT_TRUE(m_controller->waitForWritten("PINGHOST", 6));
    std::vector<std::chrono::steady_clock::time_point> pings;
    for (const auto& entry : m_controller->written()) {
        if (entry.line == "PINGHOST")
            pings.push_back(entry.at);
    }
    const auto mean = (pings.back() - pings.front()) / static_cast<int>(pings.size() - 1);
    // Never more often than the period less its slack. No ceiling: the device waits a period
    // after each ping, and how much later its thread runs again is the scheduler's on a loaded
    // machine (a mean of 960 ms was seen beside busy loops); that pings keep coming is the six
    // awaited above.
    EXPECT_GE(mean, 85ms);

    serial.setPingEnabled(false);
    const auto paused = m_controller->count("PINGHOST");
    // The wait in progress may still end in one ping; after it, none.
    EXPECT_FALSE(m_controller->waitForWritten("PINGHOST", paused + 2, 400ms));
}

TEST_F(ControlSerialOnEmulator, AStreamOfCommandsSuppressesThePing)
{
    auto& serial = make();
    start();
    serial.setPingEnabled(true);
    ASSERT_TRUE(m_controller->waitForWritten("PINGHOST", 1));
    m_controller->clear();
    // A command every 20 ms for 600 ms: the link is never quiet for a period.
    const auto end = std::chrono::steady_clock::now() + 600ms;
    int sent = 0;
    while (std::chrono::steady_clock::now() < end) {
        serial.send(std::make_unique<SetWhiteLight>(sent % 2 == 0), false);
        ++sent;
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(
        m_controller->waitFor([&](const auto& lines) { return lines.size() >= static_cast<std::size_t>(sent); }));
    const auto lines = m_controller->writtenLines();
    // At most the one ping that was already due when the stream began.
    EXPECT_LE(std::count(lines.begin(), lines.end(), "PINGHOST"), 1);
    EXPECT_TRUE(m_controller->waitForWritten("PINGHOST", 2)); // and the pings come back afterwards
}

TEST_F(ControlSerialOnEmulator, ThePingStaysPausedAfterAFailedPingOnALostPort)
{
    const testing::HardwareLogLevel debug(spdlog::level::debug);
    const test::LogCapture log;
    auto& serial = make();
    QObject::connect(&serial, &GenericDevice::connectionLost, &serial, [this] { ++m_losses; });
    start();
    m_controller->failPings = true;
    serial.setPingEnabled(true);
    // The ping's write fails, the port is lost and the worker ends; the ping's next send finds no
    // worker and pauses the ping.
    ASSERT_TRUE(testing::processEventsUntil([&] { return m_losses > 0; }));
    EXPECT_FALSE(serial.isReady());
    ASSERT_TRUE(testing::processEventsUntil([&] { return log.contains("Keep-alive ping paused: the link is lost"); }));

    // Connected again, the link stays quiet until the ping is enabled once more.
    m_controller->failPings = false;
    start();
    EXPECT_TRUE(serial.isReady());
    EXPECT_FALSE(m_controller->waitForWritten("PINGHOST", 1, 400ms));
    serial.setPingEnabled(true);
    EXPECT_TRUE(m_controller->waitForWritten("PINGHOST", 1));
}

TEST_F(ControlSerialOnEmulator, APausedSwitchIsFinalOnceTheDeviceGoes)
{
    auto& serial = make();
    start();
    const auto pingSwitch = serial.pingSwitch().lock();
    ASSERT_TRUE(pingSwitch);
    m_serial.reset();
    // The device is gone; only the switch is held, and it starts nothing.
    pingSwitch->setEnabled(true);
    EXPECT_FALSE(m_controller->waitForWritten("PINGHOST", 1, 150ms));
}

} // namespace
} // namespace zv::devices
