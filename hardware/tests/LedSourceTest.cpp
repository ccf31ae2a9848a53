#include <hardware/DeviceLifeCycle.h>
#include <hardware/Disconnection.h>
#include <hardware/fluo/CoolLEDMockPort.h>
#include <hardware/fluo/FluoCoolLED.h>
#include <hardware/fluo/FluoCoolLEDSerial.h>
#include <hardware/serial/MockSerialPortController.h>
#include <hardware/serial/SerialPortEnumerator.h>
#include <hardware/testing/EventLoop.h>
#include <hardware/testing/PortSettings.h>

#include <definitions/fluo/FluoParameters.h>
#include <testsupport/IsolatedSettings.h>
#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>
#include <zvtools/TState.h>

#include <QSettings>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

namespace zv::devices {
namespace {

using namespace std::chrono_literals;
using testing::processEventsUntil;

constexpr int LED_PORT = 47;
const QString SETTING = QStringLiteral("fluo/config/coolLED/pE-300/configName");

// Records every command the emulated light source is given; can drop its status lines, and can
// hold the writing of one command (on the serial device's worker) until the test releases it, so
// that the source has not answered it yet while the test queues more.
class RecordingController : public MockSerialPortController
{
public:
    int filterCommand(const std::string& command) override
    {
        std::unique_lock lock(m_mutex);
        m_commands.push_back(command);
        if (!m_held.empty() && command == m_held) {
            m_holding = true;
            m_changed.notify_all();
            // Bounded: a test that fails before releasing does not hang the worker.
            m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_held.empty(); });
            m_held.clear();
        }
        return 0;
    }
    void hold(const std::string& command)
    {
        const std::lock_guard lock(m_mutex);
        m_held = command;
        m_holding = false;
    }
    /// Returns once the held command is being written.
    bool waitHolding()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_holding; });
    }
    void release()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_held.clear();
        }
        m_changed.notify_all();
    }
    int filterReply(const std::string& line) override { return dropStatusLines && line.rfind("CSS", 0) == 0 ? 1 : 0; }
    std::vector<std::string> commands() const
    {
        const std::lock_guard lock(m_mutex);
        return m_commands;
    }
    long count(const std::string& command) const
    {
        const auto all = commands();
        return std::count(all.begin(), all.end(), command);
    }
    std::atomic<bool> dropStatusLines{false};

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_commands;
    std::string m_held;
    bool m_holding = false;
};

// The light source behind the emulated port 47, driven by the real serial device, its worker and
// its life cycle on this thread's event loop.
class LedSource : public ::testing::Test
{
protected:
    LedSource()
    {
        useShortReconnectionDelayForTesting(10ms);
        SerialPortEnumerator::instance().registerMockPort(
            {LED_PORT, L"CoolLED USB Virtual Serial Port A", L"Bus does not matter"},
            [this](const SerialPortOptions&, const LineHandler& lines, const LossHandler& loss) {
                ++m_portsCreated;
                return std::make_unique<CoolLEDMockPort>(m_controller, nullptr, lines, loss);
            });
    }

    ~LedSource() override
    {
        if (m_machine)
            m_machine->stop();
        m_device.reset();
        m_machine.reset();
        SerialPortEnumerator::instance().unregisterAllMockPorts();
        useShortReconnectionDelayForTesting(3000ms);
    }

    void startDevice()
    {
        auto serial = std::make_unique<FluoCoolLEDSerial>(SerialVerbosityArgument::Transmissions);
        m_serial = serial.get();
        m_machine = std::make_unique<TraceableStateMachine>("machine");
        auto* running = new TraceableState("running", QState::ParallelStates, m_machine.get());
        connectDeviceToStateMachine(*m_serial, "fluo", *running);
        m_machine->setInitialState(running);
        // Emitted on the serial threads: counted on this thread, queued.
        QObject::connect(m_serial, &GenericDevice::initialised, m_serial, [this] { ++m_initialised; });
        QObject::connect(m_serial, &GenericDevice::connectionLost, m_serial, [this] { ++m_losses; });
        m_device = std::make_unique<FluoCoolLED>(std::move(serial));
        QObject::connect(m_device->events(), &DeviceEvents::disconnected, [this] { ++m_disconnected; });
        m_machine->start();
        ASSERT_TRUE(processEventsUntil([this] { return m_device->isReady(); }));
    }

    bool waitForStates(const FluoChannelStateArray& states)
    {
        return processEventsUntil([&] { return m_device->channelStates() == states; });
    }

    test::IsolatedSettings m_settings;
    testing::PortSettings m_ports;
    test::LogCapture m_log;
    std::shared_ptr<RecordingController> m_controller = std::make_shared<RecordingController>();
    std::atomic<int> m_portsCreated{0};
    std::unique_ptr<TraceableStateMachine> m_machine;
    FluoCoolLEDSerial* m_serial = nullptr;
    std::unique_ptr<FluoCoolLED> m_device;
    int m_initialised = 0;
    int m_losses = 0;
    int m_disconnected = 0;
};

TEST_F(LedSource, GreetsInitialisesSelectsAndSwitchesOff)
{
    startDevice();
    EXPECT_EQ(m_initialised, 1);
    EXPECT_EQ(m_serial->portNumber(), LED_PORT);
    // The greetings arrive while no transaction waits: the message handler gets them.
    EXPECT_TRUE(m_log.contains("Unexpected Cool LED message CoolLED precisExcite", spdlog::level::warn));
    EXPECT_TRUE(m_log.contains("Unexpected Cool LED message Hello, pleased to meet you.", spdlog::level::warn));
    EXPECT_EQ(m_controller->commands(), std::vector<std::string>{"CSS?"});

    ASSERT_TRUE(m_device->setConfiguration("fitc_tritc_cy5", false));
    m_device->select(FluoParameters(FluoChannel::GFP, 1, FluoParameters::Seconds(0.01), 0, 40, DistanceMicrometres(0)));
    ASSERT_TRUE(waitForStates({{{true, 40}, {false, 0}, {false, 0}}}));
    EXPECT_EQ(m_controller->commands().back(), "CSSASF040BXF000CXF000");

    // C at 50, then off: the report CC050F is consumed before the status line ends it.
    ASSERT_TRUE(m_device->setConfiguration("dapi_fitc_cy5", false));
    m_device->select(FluoChannel::RFP, 50);
    ASSERT_TRUE(waitForStates({{{false, 0}, {false, 0}, {true, 50}}}));
    m_device->switchOff();
    m_device->select(FluoChannel::DAPI, 5);
    ASSERT_TRUE(waitForStates({{{true, 5}, {false, 0}, {false, 0}}}));
    const auto commands = m_controller->commands();
    const std::vector<std::string> tail(commands.end() - 3, commands.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"CSSAXF000BXF000CSF050", "CSF", "CSSASF005BXF000CXF000"}));
    EXPECT_FALSE(m_log.contains("message CC050F"));
    EXPECT_FALSE(m_log.contains("Resending"));

    // Nothing selected: "CSF" completes on the status line alone.
    m_device->select(FluoChannel::INVALID, 0);
    ASSERT_TRUE(waitForStates({}));
    m_device->switchOff();
    m_device->select(FluoChannel::GFP, 100);
    ASSERT_TRUE(waitForStates({{{false, 0}, {true, 100}, {false, 0}}}));
    EXPECT_EQ(m_controller->count("CSF"), 2);
    EXPECT_EQ(m_controller->commands().back(), "CSSAXF000BSF100CXF000");
    EXPECT_FALSE(m_log.contains("Resending"));
}

// A switch-off queued while the source has not yet confirmed the selection ahead of it (continuous
// fluorescence started and stopped at once): the source reports the newly selected channel off,
// and the switch-off must expect that report, not the states from before the selection.
TEST_F(LedSource, ASwitchOffQueuedBehindAnUnconfirmedSelectionCompletes)
{
    startDevice();
    const std::string selectB40 = "CSSAXF000BSF040CXF000";
    m_controller->hold(selectB40);
    m_device->select(FluoChannel::GFP, 40);
    ASSERT_TRUE(m_controller->waitHolding());
    // The source has not answered the selection: the switch-off is queued behind it, and a
    // selection behind both is confirmed only once the switch-off has completed.
    EXPECT_EQ(m_device->channelStates(), FluoChannelStateArray{});
    m_device->switchOff();
    m_device->select(FluoChannel::DAPI, 5);
    m_controller->release();
    ASSERT_TRUE(waitForStates({{{true, 5}, {false, 0}, {false, 0}}}))
        << ::testing::PrintToString(m_controller->commands());
    // Held past its 150 ms on a busy machine, the selection may have been written twice.
    auto commands = m_controller->commands();
    commands.erase(std::unique(commands.begin(), commands.end()), commands.end());
    EXPECT_EQ(commands, (std::vector<std::string>{"CSS?", selectB40, "CSF", "CSSASF005BXF000CXF000"}));
    // The report CB040F belonged to the switch-off, which completed at its first try.
    EXPECT_FALSE(m_log.contains("message CB040F"));
    EXPECT_FALSE(m_log.contains("Command 'CSF' timed out"));
    EXPECT_EQ(m_losses, 0);
    EXPECT_EQ(m_initialised, 1);
}

TEST_F(LedSource, AnIntensityAboveTheRangeIsSentAs199WithAWarning)
{
    startDevice();
    m_device->select(FluoChannel::GFP, 250);
    ASSERT_TRUE(waitForStates({{{false, 0}, {true, 199}, {false, 0}}}));
    EXPECT_EQ(m_controller->commands().back(), "CSSAXF000BSF199CXF000");
    EXPECT_TRUE(m_log.contains("Intensity 250 is outside 0..199, using 199", spdlog::level::warn));
    m_device->select(FluoChannel::GFP, -3);
    ASSERT_TRUE(waitForStates({{{false, 0}, {true, 0}, {false, 0}}}));
    EXPECT_EQ(m_controller->commands().back(), "CSSAXF000BSF000CXF000");
}

TEST_F(LedSource, LostStatusLinesGiveThreeResendsThenALossAndAReconnection)
{
    startDevice();
    ASSERT_EQ(m_portsCreated, 1);
    m_controller->dropStatusLines = true;
    m_device->select(FluoChannel::GFP, 40);
    ASSERT_TRUE(processEventsUntil([this] { return m_losses > 0; }));
    EXPECT_EQ(m_controller->count("CSSAXF000BSF040CXF000"), 4);
    EXPECT_TRUE(m_log.contains("Command resent 4 times, still no proper answer"));
    try {
        m_device->switchOff();
        ADD_FAILURE() << "no exception";
    } catch (const Disconnection& lost) {
        EXPECT_EQ(lost.moduleType(), ModuleType::Fluo);
    }
    // The life cycle disconnects and connects again, to a light source that answers again.
    m_controller->dropStatusLines = false;
    ASSERT_TRUE(processEventsUntil([this] { return m_disconnected > 0 && m_device->isReady(); }));
    EXPECT_EQ(m_portsCreated, 2);
    EXPECT_EQ(m_initialised, 2);
    EXPECT_EQ(m_device->channelStates(), FluoChannelStateArray{});
}

TEST(LedSourceSerial, AcceptsTheLightSourcesPortInAnyCase)
{
    const FluoCoolLEDSerial serial;
    EXPECT_TRUE(serial.acceptsPort({47, L"CoolLED USB Virtual Serial Port A", L"Bus does not matter"}));
    EXPECT_TRUE(serial.acceptsPort({3, L"coolled usb virtual serial port a (COM3)", L""}));
    EXPECT_FALSE(serial.acceptsPort({3, L"CoolLED USB Virtual Serial Port", L""}));
    EXPECT_FALSE(serial.acceptsPort({99, L"USB Serial Port", L"USB Serial Port"}));
    EXPECT_EQ(serial.name(), "Fluo CoolLED");
}

TEST(LedSourceLines, StatusLinesOffReportsAndSetCommands)
{
    EXPECT_EQ(parseFluoStatusLine("CSSASN040BXF000CXF199"),
              (FluoChannelStateArray{{{true, 40}, {false, 0}, {false, 199}}}));
    for (const std::string line : {"CSSASN040BXF000", "CSSASN200BXF000CXF000", "CSSASN040BXF000CXF000 ",
                                   "xCSSASN040BXF000CXF000", "CSSAQN040BXF000CXF000", "CSS?"}) {
        SCOPED_TRACE(line);
        EXPECT_FALSE(parseFluoStatusLine(line));
    }
    EXPECT_EQ(parseFluoChannelOffReport("CC050F"), 'C');
    EXPECT_FALSE(parseFluoChannelOffReport("CC050"));
    EXPECT_FALSE(parseFluoChannelOffReport("CC0500F"));
    EXPECT_EQ(fluoSelectCommand({{{false, 0}, {false, 0}, {true, 5}}}), "CSSAXF000BXF000CSF005");
    EXPECT_EQ(fluoSelectCommand({{{true, 100}, {false, 0}, {false, 0}}}), "CSSASF100BXF000CXF000");
}

// The configuration in force after construction, by what the setting holds.
TEST(LedSourceSettings, TheStoredConfigurationDecidesTheMapping)
{
    struct Case
    {
        std::optional<QString> stored;
        std::string configuration; // empty: construction fails
        std::optional<QString> storedAfter;
    };
    const Case cases[] = {
        {std::nullopt, "dapi_fitc_tritc", std::nullopt},
        {QString("dapi_fitc_cy5"), "dapi_fitc_cy5", QString("dapi_fitc_cy5")},
        {QString("FITC / TRITC / Cy5"), "fitc_tritc_cy5", QString("FITC / TRITC / Cy5")},
        {QString("fitc tritc"), "", QString("fitc tritc")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.value_or("(nothing)").toStdString());
        test::IsolatedSettings settings;
        if (c.stored)
            QSettings().setValue(SETTING, *c.stored);
        if (c.configuration.empty()) {
            test::LogCapture log;
            try {
                FluoCoolLED device(std::make_unique<FluoCoolLEDSerial>());
                ADD_FAILURE() << "no exception";
            } catch (const zv::RuntimeError& error) {
                EXPECT_STREQ(error.what(), "Unknown fluo filter configuration \"fitc tritc\".");
            }
            EXPECT_TRUE(log.contains("Unknown fluo filter configuration \"fitc tritc\".", spdlog::level::err));
        } else {
            FluoCoolLED device(std::make_unique<FluoCoolLEDSerial>());
            EXPECT_EQ(device.configurationName(), c.configuration);
        }
        const QVariant after = QSettings().value(SETTING);
        EXPECT_EQ(after.isValid(), c.storedAfter.has_value());
        if (c.storedAfter) {
            EXPECT_EQ(after.toString(), *c.storedAfter);
        }
    }
}

TEST(LedSourceSettings, SetConfigurationTakesKeysOnlyAndPersistsOnRequest)
{
    test::IsolatedSettings settings;
    FluoCoolLED device(std::make_unique<FluoCoolLEDSerial>());
    EXPECT_EQ(device.availableConfigurations().size(), 3u);
    test::LogCapture log;
    EXPECT_FALSE(device.setConfiguration("DAPI / FITC / Cy5", true));
    EXPECT_TRUE(log.contains("Unknown fluo filter configuration \"DAPI / FITC / Cy5\".", spdlog::level::err));
    EXPECT_EQ(device.configurationName(), "dapi_fitc_tritc");
    EXPECT_FALSE(QSettings().contains(SETTING));

    EXPECT_TRUE(device.setConfiguration("fitc_tritc_cy5", false));
    EXPECT_FALSE(QSettings().contains(SETTING));
    EXPECT_TRUE(device.setConfiguration("dapi_fitc_cy5", true));
    EXPECT_EQ(QSettings().value(SETTING).toString(), "dapi_fitc_cy5");
    EXPECT_EQ(device.channels(), (std::vector<FluoChannel>{FluoChannel::DAPI, FluoChannel::GFP, FluoChannel::RFP}));
    EXPECT_EQ(device.channelStates(), FluoChannelStateArray{});
    // Not ready: nothing can be sent.
    EXPECT_THROW(device.switchOff(), Disconnection);
}

} // namespace
} // namespace zv::devices
