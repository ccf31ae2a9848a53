/*
 * Runs the control device's connection cycle over a pseudo-terminal, with the emulated unit living
 * in a child process. A state machine drives connecting, disconnecting and retrying, while the
 * test processes events until the expected signals, counts or log lines have arrived. Killing the
 * child plays the part of a unit that is lost.
 */
#include "ControlUnitTestbed.h"
#include "SerialPeerProcess.h"

#include <hardware/DeviceEvents.h>
#include <hardware/DeviceLifeCycle.h>
#include <hardware/control/ZVControl.h>
#include <hardware/control/ZVControlInfoStore.h>
#include <hardware/control/ZVControlSerial.h>
#include <hardware/serial/MockSerialPort.h>
#include <hardware/testing/EventLoop.h>
#include <hardware/testing/PortSettings.h>

#include <definitions/microscope/Configuration.h>
#include <definitions/sarnik/appsettings.h>
#include <testsupport/LogCapture.h>
#include <zvtools/TState.h>

#include <gtest/gtest.h>

namespace zv::devices {
namespace {

using namespace std::chrono_literals;
using testing::processEventsUntil;

constexpr int PTY_PORT = 49;

// The control unit's serial device as it is, but on the pseudo-terminal's port number.
class PtyControlSerial : public ZVControlSerial
{
public:
    using ZVControlSerial::ZVControlSerial;
    // Limits the search to the mapped pseudo-terminal, so that a real serial port on the machine
    // running the test is not taken for the control unit.
    bool acceptsPort(const SerialPortInfo& port) const override { return port.portNumber == PTY_PORT; }
};

// The emulated unit in a child process behind a pseudo-terminal, reached through the real port.
TEST(ControlOverPty, TheConnectionCycleRunsOnTheWireAndAKilledUnitIsALoss)
{
    testing::PortSettings ports;
    testing::SerialPeerProcess peer("control");
    ports.mapPort(PTY_PORT, peer.terminalPath());
    peer.start();
    useShortReconnectionDelayForTesting(10ms);
    test::LogCapture log;
    testing::HardwareLogLevel trace(spdlog::level::trace); // the transmissions are traced
    {
        ZVControl device(
            [](ZVControlInfoStore& info, const TriggerParams& trigger) {
                return std::make_unique<PtyControlSerial>(info, trigger, 100ms, 100ms,
                                                          SerialVerbosityArgument::Transmissions);
            },
            appConfig::AcquisitionConfig{}, acceptAllZvModels);
        std::vector<std::pair<std::string, bool>> connections;
        // Plain integers suffice for configured and losses because their queued connections run
        // the increments on this thread. They therefore advance only while events are being
        // processed.
        int configured = 0;
        int losses = 0;
        int disconnected = 0;
        QObject::connect(&device.events(), &ZVControlDeviceEvents::connectedToDevice,
                         [&](const QString& serial, bool compatible) {
                             connections.emplace_back(serial.toStdString(), compatible);
                         });
        // Emitted on the worker and the port's I/O thread: counted on this thread, queued.
        QObject::connect(&device.serial(), &GenericDevice::configured, &device.events(), [&] { ++configured; });
        QObject::connect(&device.serial(), &GenericDevice::connectionLost, &device.events(), [&] { ++losses; });
        QObject::connect(&device.events(), &DeviceEvents::disconnected, [&] { ++disconnected; });

        TraceableStateMachine machine("machine");
        auto* running = new TraceableState("running", QState::ParallelStates, &machine);
        connectDeviceToStateMachine(device.serial(), "control", *running);
        machine.setInitialState(running);
        // Starting is asynchronous: the machine enters its states only once the event loop runs in
        // the wait below.
        machine.start();

        ASSERT_TRUE(processEventsUntil([&] { return !connections.empty(); }, 10s));
        EXPECT_EQ(connections, (std::vector<std::pair<std::string, bool>>{{mockSerialNumber(), true}}));
        EXPECT_EQ(device.info().model, ZvModel::ZVK2);
        Configuration configuration;
        configuration.serial = mockSerialNumber();
        device.applyConfiguration(configuration);
        // The ready state and the queued count can change at different moments, so the wait asks
        // for both before the count is checked to be exactly one.
        ASSERT_TRUE(processEventsUntil([&] { return device.isReady() && configured > 0; }, 10s));
        EXPECT_EQ(configured, 1);
        // Commands and the keep-alive ping cross the wire and are answered.
        device.setWhiteLight(true);
        device.synchronise(2s);
        // The two absence checks below follow the ping, so they cover a stretch in which traffic
        // has really crossed the wire.
        ASSERT_TRUE(processEventsUntil([&] { return log.contains("Now receiving ZV_PING"); }, 10s));
        EXPECT_FALSE(log.contains("Missing reply"));
        EXPECT_FALSE(log.contains("synchronisation timed out"));

        // The unit's process dies: the loss, then the life cycle disconnects and tries again.
        peer.kill();
        ASSERT_TRUE(processEventsUntil([&] { return losses > 0 && disconnected > 0; }, 10s));
        EXPECT_FALSE(device.isReady());
        // The message shows that the life cycle made another attempt after the loss, which finds
        // no port to open now that the peer is dead.
        ASSERT_TRUE(processEventsUntil([&] { return log.contains("Cannot open a port for ZV Control"); }, 10s));
        machine.stop();
    }
    // By now the block has destroyed the machine and the device, so the longer delay cannot affect
    // their retries.
    useShortReconnectionDelayForTesting(3000ms);
    const auto outcome = peer.outcome();
    // A child that had ended by itself would also look like a loss; ending by SIGKILL shows that
    // the kill was the cause.
    EXPECT_FALSE(outcome.exited);
    EXPECT_EQ(outcome.signal, SIGKILL);
}

} // namespace
} // namespace zv::devices
