/*
 * Drives a device against a scripted port and checks how transactions complete, are resent, time
 * out or end in a loss. The fixture registers a port factory, starts the device on it and keeps a
 * plain pointer to the port, so that tests can compare the commands written with the replies noted
 * in each transaction's record. Losses are counted under a mutex, because they may be signalled
 * from another thread. Tests therefore wait for a record, a message or a loss before they assert.
 * The last test checks the text of the exception on its own.
 */
#include <hardware/Disconnection.h>
#include <hardware/serial/MockSerialPortController.h>
#include <hardware/serial/SerialPortEnumerator.h>
#include <hardware/testing/PortSettings.h>
#include <hardware/testing/ScriptedEmulatorPort.h>
#include <hardware/testing/ScriptedSerialDevice.h>
#include <hardware/testing/ScriptedTransaction.h>

#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>

#include <logging/Logger.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>

namespace zv::devices {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedEmulatorPort;
using testing::ScriptedSerialDevice;
using testing::ScriptedTransaction;
using Result = TransactionResult;

constexpr int PORT = 70;

// The scripted instrument as a port of the computer: nothing tells the device it is emulated.
class ComputerPort : public ScriptedEmulatorPort
{
public:
    using ScriptedEmulatorPort::ScriptedEmulatorPort;
    bool emulated() const override { return false; }
};

// Transactions of one device talking to a scripted instrument behind the emulated port.
class SerialDeviceOverEmulatedPort : public ::testing::Test
{
protected:
    // The device is destroyed here, not by the implicit member destruction. The loss mutex,
    // condition variable and counter are declared after it and would otherwise go first, while a
    // late loss signal could still call notifyLoss().
    ~SerialDeviceOverEmulatedPort() override
    {
        m_device.reset();
        SerialPortEnumerator::instance().unregisterAllMockPorts();
    }

    // Registers the port, then builds and starts the device, which gets its port from that
    // registration. The script maps a command to the lines the instrument answers; a command
    // without an entry stays unanswered. The two sets name the commands on which the port throws
    // and the lines on which the message handler throws.
    void startDevice(ScriptedEmulatorPort::Script script, std::set<std::string> emulatorThrowsOn = {},
                     ScriptedSerialDevice::SynchroniseFactory synchronise = {},
                     std::set<std::string> handlerThrowsOn = {})
    {
        SerialPortEnumerator::instance().registerMockPort(
            {PORT, L"Scripted", L""}, [this, script, emulatorThrowsOn](
                                          const SerialPortOptions&, const LineHandler& lines, const LossHandler& loss) {
                std::unique_ptr<ScriptedEmulatorPort> port;
                // Read when the port is opened, not when the factory is registered, so a test has
                // to set the flag before it calls startDevice().
                if (m_computerPort)
                    port = std::make_unique<ComputerPort>(m_controller, nullptr, lines, loss, script, emulatorThrowsOn);
                else
                    port = std::make_unique<ScriptedEmulatorPort>(m_controller, nullptr, lines, loss, script,
                                                                  emulatorThrowsOn);
                // Ownership passes to the caller and this pointer only observes. It is replaced at
                // each open, so after a restart it refers to the new port, and it must not be used
                // once the device has closed the port.
                m_port = port.get();
                return port;
            });
        m_device = std::make_unique<ScriptedSerialDevice>(PORT, testing::controlUnitOptions(), synchronise,
                                                          SerialVerbosityArgument::Timings, handlerThrowsOn);
        QObject::connect(
            m_device.get(), &GenericDevice::connectionLost, m_device.get(), [this] { notifyLoss(); },
            Qt::DirectConnection);
        QObject::connect(m_device.get(), &GenericDevice::connectionFailed, [this] { m_failed = true; });
        m_device->setReadyCheck([] { return true; });
        m_device->start();
        ASSERT_FALSE(m_failed);
        ASSERT_EQ(m_device->portNumber(), PORT);
    }

    // Returns a record shared with the transaction, so it can still be read after the device has
    // destroyed the transaction. Sends are forced by default; a refused one throws Disconnection
    // out of this helper.
    std::shared_ptr<ScriptedTransaction::Record> send(ScriptedTransaction::Script script, bool force = true)
    {
        auto record = std::make_shared<ScriptedTransaction::Record>();
        m_device->send(std::make_unique<ScriptedTransaction>(std::move(script), record), force);
        return record;
    }

    // Destruction ends a transaction, so once this returns true its replies and time-outs no
    // longer change.
    static bool waitDestroyed(const std::shared_ptr<ScriptedTransaction::Record>& record)
    {
        return record->waitFor([](const auto& r) { return r.destroyed; });
    }

    void notifyLoss()
    {
        const std::lock_guard lock(m_lossMutex);
        ++m_losses;
        m_lossChanged.notify_all();
    }

    // The predicate also catches a loss signalled before the call, and the result is false after 5
    // s without one. The counter is not reset here: a test that expects a second loss has to set
    // it to zero first.
    bool waitForLoss()
    {
        std::unique_lock lock(m_lossMutex);
        return m_lossChanged.wait_for(lock, 5s, [this] { return m_losses > 0; });
    }

    // The worker has ended when a forced send is refused.
    bool waitForWorkerEnd()
    {
        // Polls, because a loss is signalled before the worker has ended and forced sends may
        // still be accepted in between. An accepted probe stays with the device, so compare the
        // written commands before calling this.
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < deadline) {
            try {
                send({.command = "PROBE"});
            } catch (const Disconnection&) {
                return true;
            }
            // No predicate: this is a pause of about 10 ms between probes, which a loss
            // notification may cut short.
            std::unique_lock lock(m_lossMutex);
            m_lossChanged.wait_for(lock, 10ms);
        }
        return false;
    }

    testing::PortSettings m_settings;
    bool m_computerPort = false;
    std::shared_ptr<MockSerialPortController> m_controller = std::make_shared<MockSerialPortController>();
    std::atomic<ScriptedEmulatorPort*> m_port{nullptr};
    std::unique_ptr<ScriptedSerialDevice> m_device;
    bool m_failed = false;
    std::mutex m_lossMutex;
    std::condition_variable m_lossChanged;
    int m_losses = 0;
};

TEST_F(SerialDeviceOverEmulatedPort, ADoneReplyCompletesTheTransaction)
{
    startDevice({{"PING", {"OK"}}});
    const auto record = send({.command = "PING", .onLine = {{"OK", Result::Done}}});
    ASSERT_TRUE(waitDestroyed(record));
    EXPECT_EQ(record->replies, std::vector<std::string>{"OK"});
    EXPECT_EQ(m_port.load()->commands(), std::vector<std::string>{"PING"});
    EXPECT_TRUE(m_device->messages().empty());
    EXPECT_NE(m_device->lastSendTime(), std::chrono::steady_clock::time_point{});
}

TEST_F(SerialDeviceOverEmulatedPort, ASettleWaitEndsOnceEveryCommandQueuedBeforeItIsWritten)
{
    startDevice({});
    // The first command holds the queue until the instrument answers it; the second waits behind it.
    const auto slow = send({.command = "SLOW", .timeout = 10s, .onLine = {{"DONE", Result::Done}}});
    send({.command = "AFTER", .timeout = 0ms});
    // SLOW has to be in flight before its answer is scheduled, or DONE could arrive as an
    // unexpected line and leave the command waiting.
    ASSERT_TRUE(m_port.load()->waitForCommands(1, 5s));
    m_port.load()->postDelayed(100, [port = m_port.load()] { port->sendToHost("DONE"); });
    const auto start = std::chrono::steady_clock::now();
    m_device->settleDelays().delay(60s);
    // The answer comes after about 100 ms and the full delay would be 60 s. A bound of 30 s tells
    // the two apart even on a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    EXPECT_EQ(m_port.load()->commands(), (std::vector<std::string>{"SLOW", "AFTER"}));
    EXPECT_EQ(slow->replies, std::vector<std::string>{"DONE"});
    // Nothing queued: the next wait ends at once.
    const auto idle = std::chrono::steady_clock::now();
    m_device->settleDelays().delay(60s);
    EXPECT_LT(std::chrono::steady_clock::now() - idle, 30s);
}

TEST_F(SerialDeviceOverEmulatedPort, ASettleWaitOnAPortOfTheComputerLastsItsDuration)
{
    m_computerPort = true;
    startDevice({});
    send({.command = "AFTER", .timeout = 0ms});
    ASSERT_TRUE(m_port.load()->waitForCommands(1, 5s));
    const auto start = std::chrono::steady_clock::now();
    // AFTER is already written and expects no reply, so an emulated port would let this wait end
    // early. Here the full 80 ms have to pass.
    m_device->settleDelays().delay(80ms);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 80ms);
}

TEST_F(SerialDeviceOverEmulatedPort, ASettleWaitBehindAnUnansweredCommandEndsAtItsDuration)
{
    startDevice({});
    send({.command = "SILENT", .timeout = 20s, .onTimeout = Result::Fail});
    // Stuck behind SILENT, which holds the queue for up to 20 s. The 150 ms wait thus ends by its
    // duration, and the 10 s bound below shows that it did not last until SILENT timed out.
    send({.command = "NEVER", .timeout = 0ms});
    ASSERT_TRUE(m_port.load()->waitForCommands(1, 5s));
    const auto start = std::chrono::steady_clock::now();
    m_device->settleDelays().delay(150ms);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 150ms);
    EXPECT_LT(waited, 10s);
    EXPECT_EQ(m_port.load()->commands(), std::vector<std::string>{"SILENT"});
}

TEST_F(SerialDeviceOverEmulatedPort, ContinueRestartsTheReplyDeadline)
{
    startDevice({});
    constexpr auto timeout = 300ms;
    // Taken before the send, so the time measured from here can only be longer than the time since
    // the actual write.
    const auto written = std::chrono::steady_clock::now();
    const auto record = send(
        {.command = "LONG", .timeout = timeout, .onLine = {{"MORE", Result::Continue}}, .onTimeout = Result::Done});
    m_port.load()->postDelayed(150, [port = m_port.load()] { port->sendToHost("MORE"); });
    ASSERT_TRUE(waitDestroyed(record));
    ASSERT_EQ(record->replies.size(), 1u);
    EXPECT_EQ(record->timeouts, 1);
    EXPECT_GE(record->timeoutTime - record->replyTimes[0], timeout);
    // MORE arrives 150 ms after the write at the earliest and starts a new 300 ms, so the time-out
    // falls at 450 ms or later. Without the restart it would come at about 300 ms.
    EXPECT_GE(record->timeoutTime - written, timeout + 150ms);
}

TEST_F(SerialDeviceOverEmulatedPort, UnexpectedLinesGoToTheMessageHandler)
{
    startDevice({{"MOVE", {"PK", "OK"}}});
    m_controller->inject("IDLE"); // nothing in flight
    // Waiting here keeps IDLE out of the next transaction, which would otherwise record it as a
    // reply if it were handled after MOVE was sent.
    ASSERT_TRUE(m_device->waitForMessages(1));
    const auto record = send({.command = "MOVE", .onLine = {{"OK", Result::Done}}});
    ASSERT_TRUE(waitDestroyed(record));
    // The transaction sees both lines, but PK has no verdict in its script, so it also goes to the
    // message handler. OK completes the transaction and does not.
    EXPECT_EQ(record->replies, (std::vector<std::string>{"PK", "OK"}));
    EXPECT_EQ(m_device->messages(), (std::vector<std::string>{"IDLE", "PK"}));
}

TEST_F(SerialDeviceOverEmulatedPort, ResendsThreeTimesThenDeclaresTheConnectionLost)
{
    const auto hardwareLog = logger::getLogger("Hardware");
    const auto level = hardwareLog->level();
    hardwareLog->set_level(spdlog::level::trace); // resends are traced
    zv::test::LogCapture log;
    startDevice({{"CMD", {"ERR"}}});
    const auto record = send({.command = "CMD", .onLine = {{"ERR", Result::Resend}}});
    ASSERT_TRUE(waitForLoss());
    ASSERT_TRUE(waitDestroyed(record));
    // One first write and three resends: the fourth ERR is answered with the loss instead of
    // another write.
    EXPECT_EQ(m_port.load()->commands(), std::vector<std::string>(4, "CMD"));
    EXPECT_EQ(log.matching("Resending CMD").size(), 3u);
    EXPECT_TRUE(log.contains("Command resent 4 times, still no proper answer", spdlog::level::err));
    EXPECT_TRUE(log.contains("Device has been marked as disconnected", spdlog::level::err));
    ASSERT_TRUE(m_device->waitForMessages(4)); // each rejected line is offered to the handler too
    EXPECT_EQ(m_device->messages(), std::vector<std::string>(4, "ERR"));

    // Lost: a send that is not forced is refused with the module of the device.
    try {
        send({.command = "AFTER"}, false);
        ADD_FAILURE() << "no exception";
    } catch (const Disconnection& lost) {
        EXPECT_EQ(lost.moduleType(), ModuleType::Control);
    }
    EXPECT_TRUE(waitForWorkerEnd());
    // The logger is shared by name with other tests, so its level is put back.
    hardwareLog->set_level(level);
}

TEST_F(SerialDeviceOverEmulatedPort, ASynchronisationFollowsAResentCommandThatSucceeds)
{
    for (const bool withFactory : {true, false}) {
        SCOPED_TRACE(withFactory ? "with a synchronise factory" : "without");
        zv::test::LogCapture log;
        auto syncRecord = std::make_shared<ScriptedTransaction::Record>();
        ScriptedSerialDevice::SynchroniseFactory factory;
        if (withFactory)
            factory = [syncRecord] {
                return std::make_unique<ScriptedTransaction>(
                    ScriptedTransaction::Script{.command = "SYNC", .onLine = {{"SYNCED", Result::Done}}}, syncRecord);
            };
        startDevice({{"CMD", {"R"}}, {"SYNC", {"SYNCED"}}, {"NEXT", {"OK"}}}, {}, factory);
        // The verdicts apply to the replies in turn: the first R asks for a resend, the second
        // completes the command. CMD is therefore written twice.
        const auto first = send({.command = "CMD", .verdicts = {Result::Resend, Result::Done}});
        // Queued without waiting for CMD, yet SYNC has to be written before it: the
        // synchronisation goes ahead of commands already in the queue.
        const auto next = send({.command = "NEXT", .onLine = {{"OK", Result::Done}}});
        ASSERT_TRUE(waitDestroyed(next));
        if (withFactory) {
            EXPECT_EQ(m_port.load()->commands(), (std::vector<std::string>{"CMD", "CMD", "SYNC", "NEXT"}));
            EXPECT_TRUE(log.contains("Sychronisation after resending...", spdlog::level::debug));
            EXPECT_EQ(syncRecord->replies, std::vector<std::string>{"SYNCED"});
        } else {
            EXPECT_EQ(m_port.load()->commands(), (std::vector<std::string>{"CMD", "CMD", "NEXT"}));
            EXPECT_FALSE(log.contains("Sychronisation after resending..."));
        }
        // The next round registers the same port number again, so the device and the registration
        // are removed first.
        m_device.reset();
        SerialPortEnumerator::instance().unregisterAllMockPorts();
    }
}

TEST_F(SerialDeviceOverEmulatedPort, WriteOnlyAndOptionalRepliesAreNotWaitedFor)
{
    startDevice({{"ACKED", {"OK"}}, {"NEXT", {"DONE"}}});
    // A time-out of 0: written and forgotten; the next one follows without any line.
    const auto fire = send({.command = "FIRE", .timeout = 0ms});
    const auto next = send({.command = "NEXT", .onLine = {{"DONE", Result::Done}}});
    ASSERT_TRUE(waitDestroyed(next));
    // No wait is needed: the queue is worked in order, so FIRE was finished before NEXT.
    EXPECT_TRUE(fire->destroyed);
    EXPECT_TRUE(fire->replies.empty());

    // Skipping optional replies: the reply reaches the message handler instead.
    m_device->setSkipOptionalReplies(true);
    EXPECT_TRUE(m_device->skipOptionalReplies());
    const auto optional = send({.command = "ACKED", .replyOptional = true, .onLine = {{"OK", Result::Done}}});
    ASSERT_TRUE(waitDestroyed(optional));
    ASSERT_TRUE(m_device->waitForMessages(1));
    EXPECT_EQ(m_device->messages(), std::vector<std::string>{"OK"});
    EXPECT_TRUE(optional->replies.empty());
    EXPECT_EQ(m_port.load()->commands(), (std::vector<std::string>{"FIRE", "NEXT", "ACKED"}));
    EXPECT_TRUE(m_device->isQueueEmpty());
}

TEST_F(SerialDeviceOverEmulatedPort, AThrowingMessageHandlerIsLoggedAndTheQueueGoesOn)
{
    zv::test::LogCapture log;
    // The last argument makes the message handler throw on exactly the line injected below.
    startDevice({{"PING", {"OK"}}}, {}, {}, {"MEMS err 118: 1, 2, 3"});
    m_controller->inject("MEMS err 118: 1, 2, 3");
    // The line counts as a message although its handler throws, so this wait ends and PING is sent
    // after the exception.
    ASSERT_TRUE(m_device->waitForMessages(1));
    const auto record = send({.command = "PING", .onLine = {{"OK", Result::Done}}});
    ASSERT_TRUE(waitDestroyed(record));
    EXPECT_EQ(record->replies, std::vector<std::string>{"OK"});
    EXPECT_TRUE(log.contains("cannot handle MEMS err 118: 1, 2, 3", spdlog::level::err));
    EXPECT_EQ(m_losses, 0);
}

TEST_F(SerialDeviceOverEmulatedPort, AThrowingTransactionMarksTheDeviceDisconnected)
{
    zv::test::LogCapture log;
    startDevice({{"PING", {"MEMS err 118: 1, 2, 3"}}});
    // Without the throw, any line would complete this transaction. The exception alone causes the
    // loss, whereas one from the message handler leaves the link up.
    const auto record = send({.command = "PING", .otherLines = Result::Done, .throwOnReply = true});
    ASSERT_TRUE(waitForLoss());
    EXPECT_TRUE(log.contains("MEMS err 118: 1, 2, 3", spdlog::level::err));
    EXPECT_TRUE(log.contains("Device has been marked as disconnected", spdlog::level::err));
    EXPECT_TRUE(waitForWorkerEnd());
    EXPECT_TRUE(waitDestroyed(record));
}

TEST_F(SerialDeviceOverEmulatedPort, AFailedWriteIsALoss)
{
    zv::test::LogCapture log;
    startDevice({}, {"BAD"});
    // The port throws while writing, which leaves two log entries: an error naming the emulated
    // instrument and a warning naming the command that was not sent.
    send({.command = "BAD"});
    ASSERT_TRUE(waitForLoss());
    EXPECT_TRUE(log.contains("Fake Scripted cannot handle \"BAD\": unsupported command BAD", spdlog::level::err));
    EXPECT_TRUE(log.contains("Failed to send command BAD", spdlog::level::warn));
    EXPECT_TRUE(waitForWorkerEnd());
}

TEST_F(SerialDeviceOverEmulatedPort, ATimedOutCommandIsLoggedAndJudgedByTheTransaction)
{
    zv::test::LogCapture log;
    startDevice({});
    // Nothing answers SILENT, so after 50 ms the transaction is asked for a verdict, and Fail
    // turns the time-out into the loss awaited below.
    const auto record = send({.command = "SILENT", .timeout = 50ms, .onTimeout = Result::Fail});
    ASSERT_TRUE(waitForLoss());
    EXPECT_EQ(record->timeouts, 1);
    EXPECT_TRUE(log.contains("Command 'SILENT' timed out after ~50 ms", spdlog::level::warn));
}

TEST_F(SerialDeviceOverEmulatedPort, AClosedDeviceRefusesTransactionsAndStartsAgain)
{
    startDevice({{"PING", {"OK"}}});
    m_device->disconnectDevice();
    // A closed device reports -1 as its port number, and even a forced send is refused until
    // start() opens a port again.
    EXPECT_EQ(m_device->portNumber(), -1);
    EXPECT_EQ(m_device->preparedDisconnections(), 1);
    EXPECT_THROW(send({.command = "PING"}), Disconnection);
    m_device->start();
    const auto record = send({.command = "PING", .onLine = {{"OK", Result::Done}}});
    EXPECT_TRUE(waitDestroyed(record));
}

// Each case pairs an instrument script with a transaction that fails in its own way, and gives the
// cause expected in the log after the module name. Every case gets a fresh device.
TEST_F(SerialDeviceOverEmulatedPort, ALossNamesTheDeviceAndItsCause)
{
    struct Case
    {
        const char* name;
        ScriptedEmulatorPort::Script unit;
        ScriptedTransaction::Script transaction;
        std::string cause;
    };
    // Longer than a message quotes: of the 300 characters the first 80 appear, followed by three
    // dots.
    const std::string longLine(300, 'y');
    const std::vector<Case> cases{
        {"a refusing line",
         {{"ASK", {"NO"}}},
         {.command = "ASK", .onLine = {{"NO", Result::Fail}}},
         "\"ASK\" failed on the line \"NO\""},
        {"a long refusing line",
         {{"ASK", {longLine}}},
         {.command = "ASK", .otherLines = Result::Fail},
         "\"ASK\" failed on the line \"" + longLine.substr(0, 80) + "...\""},
        {"silence",
         {},
         {.command = "SILENT", .timeout = 50ms, .onTimeout = Result::Fail},
         "\"SILENT\" timed out after 50 ms"},
        {"resends",
         {{"CMD", {"ERR"}}},
         {.command = "CMD", .onLine = {{"ERR", Result::Resend}}},
         "\"CMD\" resent 3 times without a proper answer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zv::test::LogCapture log;
        // Cleared before the device starts, or waitForLoss() would return at once on the loss of
        // the previous case.
        m_losses = 0;
        startDevice(c.unit);
        send(c.transaction);
        ASSERT_TRUE(waitForLoss());
        EXPECT_TRUE(log.contains("Device has been marked as disconnected: Control unit disconnected: " + c.cause,
                                 spdlog::level::err));
        // An unforced send is refused as soon as the loss is declared. A forced one is refused
        // once the worker has ended, with a different text, so the wait has to stand between the
        // two checks.
        EXPECT_EQ(zv::test::messageOf<Disconnection>([&] { send({.command = "AFTER"}, false); }),
                  "Control unit disconnected: not ready for \"AFTER\"");
        ASSERT_TRUE(waitForWorkerEnd());
        EXPECT_EQ(zv::test::messageOf<Disconnection>([&] { send({.command = "FORCED"}); }),
                  "Control unit disconnected: the link is down, \"FORCED\" not sent");
        m_device.reset();
        SerialPortEnumerator::instance().unregisterAllMockPorts();
    }
}

TEST(Disconnection, NamesTheModule)
{
    const std::vector<std::pair<ModuleType, std::string>> names{{ModuleType::Control, "Control unit"},
                                                                {ModuleType::Fluo, "Fluorescence light source"},
                                                                {ModuleType::Camera, "Camera"},
                                                                {ModuleType::Stage, "Stage"},
                                                                {static_cast<ModuleType>(7), "Module 7"}};
    // The value 7 has no name of its own and shows the fallback, which prints the number: "Module
    // 7 disconnected: unplugged".
    for (const auto& [module, name] : names) {
        const Disconnection lost(module, "unplugged");
        EXPECT_EQ(lost.moduleType(), module);
        EXPECT_EQ(std::string(lost.what()), name + " disconnected: unplugged");
        const Disconnection copy = lost;
        // Compares the characters, not the pointers: a copied exception has to carry the same
        // text, wherever it is stored.
        EXPECT_STREQ(copy.what(), lost.what());
    }
}

} // namespace
} // namespace zv::devices
