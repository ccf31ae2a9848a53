/*
 * Exchanges a PING with a device over a pseudo-terminal, hangs up the peer, and checks that the
 * loss is reported and that sends are refused until the device starts again. The loss handler and
 * the test thread share a counter guarded by a mutex and a condition variable. Recovery needs a
 * disconnect, a new peer mapped to the same port number and another start, in that order.
 */
#include <hardware/Disconnection.h>
#include <hardware/serial/SerialPortEnumerator.h>
#include <hardware/testing/PortSettings.h>
#include <hardware/testing/PtyPeer.h>
#include <hardware/testing/ScriptedSerialDevice.h>
#include <hardware/testing/ScriptedTransaction.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace zv::devices {
namespace {

using namespace std::chrono_literals;
using testing::PtyPeer;
using testing::ScriptedTransaction;

constexpr int PORT = 71;

// The control unit's side of the line: answers PING with OK.
std::string unit(const std::string& line)
{
    return line == "PING" ? "OK\r\n" : "";
}

TEST(SerialDeviceOverPty, APeerThatHangsUpIsALossUntilTheDeviceStartsAgain)
{
    testing::PortSettings settings;
    auto peer = std::make_unique<PtyPeer>("\n", unit);
    settings.mapPort(PORT, peer->slavePath());
    testing::ScriptedSerialDevice device(PORT, testing::controlUnitOptions());
    std::mutex mutex;
    std::condition_variable changed;
    int losses = 0;
    // A direct connection runs the handler on whichever thread emits the signal, with no event
    // loop needed here, which is why the counter is locked.
    QObject::connect(
        &device, &GenericDevice::connectionLost, &device,
        [&] {
            const std::lock_guard lock(mutex);
            ++losses;
            changed.notify_all();
        },
        Qt::DirectConnection);
    device.setReadyCheck([] { return true; });

    const auto ping = [&device] {
        auto record = std::make_shared<ScriptedTransaction::Record>();
        device.send(
            std::make_unique<ScriptedTransaction>(
                ScriptedTransaction::Script{.command = "PING", .onLine = {{"OK", TransactionResult::Done}}}, record),
            false);
        // Waits for destruction as well as the single reply, so the transaction is finished when
        // ping returns.
        return record->waitFor([](const auto& r) { return r.destroyed && r.replies.size() == 1; });
    };

    device.start();
    ASSERT_EQ(device.portNumber(), PORT);
    ASSERT_TRUE(ping());

    peer->hangUp();
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return losses > 0; }));
    }
    EXPECT_FALSE(device.isReady());
    try {
        ping();
        ADD_FAILURE() << "no exception";
    } catch (const Disconnection& lost) {
        EXPECT_EQ(lost.moduleType(), ModuleType::Control);
    }

    // The life cycle closes the lost link and connects again, here to a unit that came back.
    device.disconnectDevice();
    // The new peer is built before the assignment destroys the old one, so its slave path differs
    // and has to be mapped again.
    peer = std::make_unique<PtyPeer>("\n", unit);
    settings.mapPort(PORT, peer->slavePath());
    device.start();
    EXPECT_TRUE(device.isReady());
    EXPECT_TRUE(ping());
}

} // namespace
} // namespace zv::devices
