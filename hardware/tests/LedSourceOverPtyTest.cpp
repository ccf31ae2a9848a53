#include "SerialPeerProcess.h"

#include <hardware/DeviceLifeCycle.h>
#include <hardware/fluo/FluoCoolLED.h>
#include <hardware/fluo/FluoCoolLEDSerial.h>
#include <hardware/testing/EventLoop.h>
#include <hardware/testing/PortSettings.h>

#include <testsupport/IsolatedSettings.h>
#include <testsupport/LogCapture.h>
#include <zvtools/TState.h>

#include <gtest/gtest.h>

namespace zv::devices {
namespace {

using namespace std::chrono_literals;
using testing::processEventsUntil;

constexpr int PTY_PORT = 48;

// The driver as it is, but on the pseudo-terminal's port number.
class PtyLedSerial : public FluoCoolLEDSerial
{
public:
    using FluoCoolLEDSerial::FluoCoolLEDSerial;
    bool acceptsPort(const SerialPortInfo& port) const override { return port.portNumber == PTY_PORT; }
};

// The light source in a child process behind a pseudo-terminal, reached through the real port.
TEST(LedSourceOverPty, TheTranscriptRunsOnTheWireAndAHangUpIsALoss)
{
    test::IsolatedSettings settings;
    testing::PortSettings ports;
    testing::SerialPeerProcess peer("led");
    ports.mapPort(PTY_PORT, peer.terminalPath());
    peer.start();
    useShortReconnectionDelayForTesting(10ms);
    test::LogCapture log;
    {
        auto serial = std::make_unique<PtyLedSerial>(SerialVerbosityArgument::Transmissions);
        PtyLedSerial* raw = serial.get();
        TraceableStateMachine machine("machine");
        auto* running = new TraceableState("running", QState::ParallelStates, &machine);
        connectDeviceToStateMachine(*raw, "fluo", *running);
        machine.setInitialState(running);
        int losses = 0;
        int disconnected = 0;
        // Emitted on the port's I/O thread: counted on this thread, queued.
        QObject::connect(raw, &GenericDevice::connectionLost, raw, [&] { ++losses; });
        FluoCoolLED device(std::move(serial));
        QObject::connect(device.events(), &DeviceEvents::disconnected, [&] { ++disconnected; });
        machine.start();
        ASSERT_TRUE(processEventsUntil([&] { return device.isReady(); }));
        // The greeting's lines are logged on the port's thread: on a loaded machine possibly after ready.
        EXPECT_TRUE(processEventsUntil(
            [&] { return log.contains("Unexpected Cool LED message CoolLED precisExcite", spdlog::level::warn); }));
        EXPECT_TRUE(processEventsUntil([&] {
            return log.contains("Unexpected Cool LED message Hello, pleased to meet you.", spdlog::level::warn);
        }));

        ASSERT_TRUE(device.setConfiguration("fitc_tritc_cy5", false));
        device.select(FluoChannel::GFP, 40);
        ASSERT_TRUE(processEventsUntil([&] {
            return device.channelStates() == FluoChannelStateArray{{{true, 40}, {false, 0}, {false, 0}}};
        }));
        ASSERT_TRUE(device.setConfiguration("dapi_fitc_cy5", false));
        device.select(FluoChannel::RFP, 50);
        ASSERT_TRUE(processEventsUntil([&] {
            return device.channelStates() == FluoChannelStateArray{{{false, 0}, {false, 0}, {true, 50}}};
        }));
        device.switchOff();
        device.select(FluoChannel::DAPI, 250);
        ASSERT_TRUE(processEventsUntil([&] {
            return device.channelStates() == FluoChannelStateArray{{{true, 199}, {false, 0}, {false, 0}}};
        }));
        EXPECT_FALSE(log.contains("message CC050F"));
        EXPECT_FALSE(log.contains("Resending"));

        // Unplugged: the loss, then the life cycle disconnects and tries to connect again.
        peer.hangUp();
        ASSERT_TRUE(processEventsUntil([&] { return losses > 0 && disconnected > 0; }));
        EXPECT_FALSE(device.isReady());
        ASSERT_TRUE(processEventsUntil([&] { return log.contains("Cannot open a port for Fluo CoolLED"); }));
        machine.stop();
    }
    useShortReconnectionDelayForTesting(3000ms);
    const auto outcome = peer.outcome();
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
}

} // namespace
} // namespace zv::devices
