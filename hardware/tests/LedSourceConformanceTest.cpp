// What every LED light source promises the layers above it, run against the stub those layers
// test with and against the light source on the emulated port.

#include <hardware/DeviceLifeCycle.h>
#include <hardware/Disconnection.h>
#include <hardware/fluo/CoolLEDMockPort.h>
#include <hardware/fluo/FluoCoolLED.h>
#include <hardware/fluo/FluoCoolLEDSerial.h>
#include <hardware/serial/MockSerialPortController.h>
#include <hardware/serial/SerialPortEnumerator.h>
#include <hardware/testing/EventLoop.h>
#include <hardware/testing/LedSourceStub.h>
#include <hardware/testing/PortSettings.h>

#include <definitions/fluo/FluoParameters.h>
#include <testsupport/IsolatedSettings.h>
#include <zvtools/TState.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace zv::devices {
namespace {

using namespace std::chrono_literals;
using testing::processEventsUntil;

class LedSourceUnderTest
{
public:
    virtual ~LedSourceUnderTest() = default;
    virtual IFluoDevice& device() = 0;
    /// A light source that is not ready (never connected).
    virtual void makeNotReady() = 0;
    /// Ready to take commands.
    virtual bool makeReady() = 0;
    /// Waits until the LED channels stand as states says.
    virtual bool waitForStates(const FluoChannelStateArray& states) = 0;
};

class StubUnderTest : public LedSourceUnderTest
{
public:
    IFluoDevice& device() override { return m_stub; }
    void makeNotReady() override { m_stub.ready = false; }
    bool makeReady() override { return m_stub.ready; }
    bool waitForStates(const FluoChannelStateArray& states) override { return m_stub.states == states; }

private:
    testing::LedSourceStub m_stub;
};

// The light source on its serial device and life cycle, behind the emulated port, driven on this
// thread's event loop.
class EmulatedUnderTest : public LedSourceUnderTest
{
public:
    static constexpr int PORT = 47;

    EmulatedUnderTest()
    {
        SerialPortEnumerator::instance().registerMockPort(
            {PORT, L"CoolLED USB Virtual Serial Port A", L"Bus does not matter"},
            [controller = m_controller](const SerialPortOptions&, const LineHandler& lines, const LossHandler& loss) {
                return std::make_unique<CoolLEDMockPort>(controller, nullptr, lines, loss);
            });
        auto serial = std::make_unique<FluoCoolLEDSerial>();
        m_serial = serial.get();
        m_source = std::make_unique<FluoCoolLED>(std::move(serial));
    }
    ~EmulatedUnderTest() override
    {
        if (m_machine)
            m_machine->stop();
        m_source.reset();
        m_machine.reset();
        SerialPortEnumerator::instance().unregisterAllMockPorts();
    }
    IFluoDevice& device() override { return *m_source; }
    void makeNotReady() override {}
    bool makeReady() override
    {
        m_machine = std::make_unique<TraceableStateMachine>("machine");
        auto* running = new TraceableState("running", QState::ParallelStates, m_machine.get());
        connectDeviceToStateMachine(*m_serial, "fluo", *running);
        m_machine->setInitialState(running);
        m_machine->start();
        return processEventsUntil([this] { return m_source->isReady(); });
    }
    bool waitForStates(const FluoChannelStateArray& states) override
    {
        return processEventsUntil([&] { return m_source->channelStates() == states; });
    }

private:
    test::IsolatedSettings m_settings;
    testing::PortSettings m_ports;
    std::shared_ptr<MockSerialPortController> m_controller = std::make_shared<MockSerialPortController>();
    FluoCoolLEDSerial* m_serial = nullptr;
    std::unique_ptr<TraceableStateMachine> m_machine;
    std::unique_ptr<FluoCoolLED> m_source;
};

struct Implementation
{
    const char* name;
    std::function<std::unique_ptr<LedSourceUnderTest>()> make;
};

class LedSourceConformance : public ::testing::TestWithParam<Implementation>
{
protected:
    std::unique_ptr<LedSourceUnderTest> m_source = GetParam().make();

    static FluoParameters parametersOf(FluoChannel channel, int intensity)
    {
        return FluoParameters(channel, 1, FluoParameters::Seconds(0.01), 0, intensity, DistanceMicrometres(0));
    }
};

TEST_P(LedSourceConformance, SelectingOrSwitchingOffASourceThatIsNotReadyThrowsDisconnection)
{
    m_source->makeNotReady();
    EXPECT_FALSE(m_source->device().isReady());
    const std::function<void()> commands[] = {
        [&] { m_source->device().select(parametersOf(FluoChannel::GFP, 40)); },
        [&] { m_source->device().switchOff(); },
    };
    for (const auto& command : commands) {
        try {
            command();
            ADD_FAILURE() << "no exception";
        } catch (const Disconnection& lost) {
            EXPECT_EQ(lost.moduleType(), ModuleType::Fluo);
        }
    }
}

TEST_P(LedSourceConformance, EachConfigurationIsAKeyWithTheChannelsItsLedsServe)
{
    auto& source = m_source->device();
    const auto configurations = source.availableConfigurations();
    ASSERT_GE(configurations.size(), 2u);
    for (const auto& [key, channels] : configurations) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(source.setConfiguration(key, false));
        EXPECT_EQ(source.configurationName(), key);
        EXPECT_EQ(source.channels(), channels);
        EXPECT_EQ(channels.size(), 3u);
    }
    const auto before = source.configurationName();
    EXPECT_FALSE(source.setConfiguration("no such configuration", false));
    EXPECT_EQ(source.configurationName(), before);
}

TEST_P(LedSourceConformance, ASelectionLightsTheLedsServingItsChannelAndASwitchOffKeepsIt)
{
    ASSERT_TRUE(m_source->makeReady());
    auto& source = m_source->device();
    for (const auto& [key, channels] : source.availableConfigurations()) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(source.setConfiguration(key, false));
        int intensity = 30;
        for (const auto channel : channels) {
            intensity += 10;
            FluoChannelStateArray expected{};
            for (std::size_t led = 0; led < expected.size(); ++led) {
                if (channels[led] == channel)
                    expected[led] = {true, intensity};
            }
            source.select(parametersOf(channel, intensity));
            EXPECT_TRUE(m_source->waitForStates(expected)) << static_cast<int>(channel);
            // The LEDs go out; the selection stands, and the next one follows the switch-off.
            source.switchOff();
            EXPECT_TRUE(m_source->waitForStates(expected)) << static_cast<int>(channel);
        }
        // Nothing serves an invalid channel: nothing is selected when the configuration changes.
        source.select(parametersOf(FluoChannel::INVALID, 0));
        EXPECT_TRUE(m_source->waitForStates({}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    LedSources, LedSourceConformance,
    ::testing::Values(Implementation{"Stub", [] { return std::make_unique<StubUnderTest>(); }},
                      Implementation{"EmulatedSource", [] { return std::make_unique<EmulatedUnderTest>(); }}),
    [](const ::testing::TestParamInfo<Implementation>& info) { return std::string(info.param.name); });

} // namespace
} // namespace zv::devices
