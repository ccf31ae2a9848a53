/*
 * Takes one serial device from a refused open, through ready, to recovery after a loss. The test
 * and the mock port share a controller: the test flips its flag to let the open succeed, later
 * signals a loss through it from a second thread, and pumps the event loop until the expected
 * state shows. The device is wired to the state machine before the machine starts. The
 * reconnection delay and the port registration outlive the test body, so they are reset at the
 * end.
 */
#include <hardware/DeviceLifeCycle.h>
#include <hardware/serial/MockSerialPortController.h>
#include <hardware/serial/SerialPortEnumerator.h>
#include <hardware/testing/EventLoop.h>
#include <hardware/testing/PortSettings.h>
#include <hardware/testing/ScriptedEmulatorPort.h>
#include <hardware/testing/ScriptedSerialDevice.h>

#include <testsupport/LogCapture.h>

#include <zvtools/TState.h>

#include <gtest/gtest.h>

#include <thread>

namespace zv::devices {
namespace {

using namespace std::chrono_literals;
using testing::processEventsUntil;

constexpr int PORT = 72;

class RefusingController : public MockSerialPortController
{
public:
    bool canOpen() override { return opening; }
    std::atomic<bool> opening{false};
};

// A serial device over the emulated port, driven by its life cycle on this thread's event loop:
// it connects once the port opens, reaches ready, and comes back after a loss signalled from
// another thread.
TEST(SerialDeviceLifeCycle, ConnectsRetriesAndReconnectsAfterALoss)
{
    testing::PortSettings settings;
    auto controller = std::make_shared<RefusingController>();
    SerialPortEnumerator::instance().registerMockPort(
        {PORT, L"Scripted", L""},
        [controller](const SerialPortOptions&, const LineHandler& lines, const LossHandler& loss) {
            // The factory and the ports it makes share one controller, so flipping the flag in the
            // test also reaches later open attempts.
            return std::make_unique<testing::ScriptedEmulatorPort>(controller, nullptr, lines, loss);
        });
    useShortReconnectionDelayForTesting(10ms);
    zv::test::LogCapture log;
    {
        testing::ScriptedSerialDevice device(PORT, testing::ledSourceOptions());
        int readySignals = 0;
        QObject::connect(&device, &GenericDevice::ready, [&] { ++readySignals; });
        TraceableStateMachine machine("machine");
        // Owned by the machine through Qt's parent link, so it is not deleted here.
        auto* running = new TraceableState("running", QState::ParallelStates, &machine);
        connectDeviceToStateMachine(device, "fluo", *running);
        machine.setInitialState(running);
        machine.start();

        // The log line proves that at least one open was refused before the flag is flipped.
        ASSERT_TRUE(processEventsUntil([&] { return log.contains("Cannot open a port for Scripted"); }));
        EXPECT_FALSE(device.isReady());
        controller->opening = true;
        ASSERT_TRUE(processEventsUntil([&] { return device.isReady(); }));
        EXPECT_EQ(readySignals, 1);

        // The join ensures that disconnect() has returned, and no events are processed before the
        // next check, so a reconnection driven by this loop cannot hide the loss.
        std::thread([controller] { controller->disconnect(); }).join();
        EXPECT_FALSE(device.isReady());
        ASSERT_TRUE(processEventsUntil([&] { return readySignals == 2; }));
        EXPECT_TRUE(device.isReady());
        EXPECT_GE(device.preparedDisconnections(), 2);
        machine.stop();
    }
    useShortReconnectionDelayForTesting(3000ms);
    SerialPortEnumerator::instance().unregisterAllMockPorts();
}

} // namespace
} // namespace zv::devices
