/*
 * Checks how the host drives a motorised stage over a serial line: first the transactions alone,
 * then the serial device with its worker against emulated ports, and last over a pseudo-terminal
 * to a peer process. A transaction supplies the command text and judges each reply line; its
 * verdict makes the worker go on reading, finish, send again or give up. Emulated ports are
 * registered before the device starts and removed after it is gone. In the device tests, results
 * arrive on other threads through signals and one global position listener, so they are collected
 * under a mutex.
 */
#include "SerialPeerProcess.h"

#include <hardware/Disconnection.h>
#include <hardware/factory/MockStagePortController.h>
#include <hardware/serial/SerialPortEnumerator.h>
#include <hardware/stage/PriorMockPort.h>
#include <hardware/stage/PriorStageSerial.h>
#include <hardware/stage/PriorTransactions.h>
#include <hardware/testing/PortSettings.h>

#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

namespace zv::devices {
namespace {

using namespace std::chrono_literals;
using Result = TransactionResult;

constexpr int STAGE_PORT = 99;
constexpr int SCRIPTED_PORT = 98;
constexpr int PTY_PORT = 97;

Position micrometres(double x, double y, double z)
{
    return Position(Distance(x * 1e-6), Distance(y * 1e-6), Distance(z * 1e-6));
}

TEST(PriorStageWire, CommandTexts)
{
    PriorStageSerial serial;
    MotorisedStageDeviceEvents events;
    struct Row
    {
        std::unique_ptr<SerialTransaction> transaction;
        std::string command;
    };
    // The wire swaps x and y and takes z in tenths of a micrometre: (1500, -2250, 10) becomes "G
    // -2250,1500,100", and a move along Y is sent as GX. Kind 3 sends all three numbers, 2 leaves
    // out z and 4 is relative. Values are rounded to whole units: z -0.05 micrometres is -0.5
    // tenths and goes out as -1, while 12.34 gives 123.
    Row rows[] = {
        {std::make_unique<Movement>(3, micrometres(1500, -2250, 10), serial, events), "G -2250,1500,100"},
        {std::make_unique<Movement>(2, micrometres(1500, -2250, 10), serial, events), "G -2250,1500"},
        {std::make_unique<Movement>(4, micrometres(0, -10, 0), serial, events), "GR -10,0,0"},
        {std::make_unique<Movement>(0, micrometres(1, 2, 3), serial, events), "SIS"},
        {std::make_unique<Movement>(1, Axis::Y, micrometres(1, -500, 3), serial, events), "GX -500"},
        {std::make_unique<Movement>(1, Axis::Z, micrometres(1, 2, -0.05), serial, events), "GZ -1"},
        {std::make_unique<SetAxisValue>(Axis::X, Position(Distance(0.0004), Distance(0.0), Distance(0.0))), "PY 400"},
        {std::make_unique<SetAxisValue>(Axis::Z, Position(Distance(0.0), Distance(0.0), Distance(0.00001234))),
         "PZ 123"},
        {std::make_unique<SetBacklash>(false, true, 25000), "BLSH 1,25000"},
        {std::make_unique<SetBacklash>(true, false, 25000), "BLZH 0"},
        {std::make_unique<SetCurrent>(0, 300, 200, 100), "CURRENT 1 300 200 100"},
        {std::make_unique<SetLimitCommand>(Axis::X, true, true), "SWLC Y"},
        {std::make_unique<SetLimitCommand>(Axis::Y, true, false), "SWLH X"},
        {std::make_unique<SetLimitCommand>(Axis::Z, false, false), "SWLL Z"},
        {std::make_unique<SetOperatingMode>(false), "COMP 0"},
        {std::make_unique<SetOperatingMode>(true), "COMP 1"},
        {std::make_unique<StopMovement>(), "I"},
        {std::make_unique<GetPosition>(false), "P"},
        {std::make_unique<StageInfo>(serial), "?"},
        {std::make_unique<SynchroniseStage>(500ms), "VERSION"},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.command);
        EXPECT_EQ(row.transaction->command(), row.command);
        // Counts the repeats after the first write, so a command can go out up to four times.
        EXPECT_EQ(row.transaction->maxResends(), 3);
    }
    test::LogCapture log;
    // An unknown kind is refused when the transaction is built, before anything can be sent.
    EXPECT_THROW(Movement(7, Position(), serial, events), zv::LogicError);
    EXPECT_TRUE(log.contains("Unexpected movement 7", spdlog::level::err));
    // Kind 2 moves two axes and is refused when only one is named.
    EXPECT_THROW(Movement(2, Axis::X, Position(), serial, events), zv::LogicError);
    EXPECT_TRUE(log.contains("Unsupported request", spdlog::level::err));
    EXPECT_THROW(priorAxisLetter(static_cast<Axis>(3)), zv::LogicError);
    EXPECT_TRUE(log.contains("What axis?", spdlog::level::err));
    EXPECT_EQ(StageInfo(serial).timeout(), 500ms);
    EXPECT_NEAR(parkPosition().coord(Axis::X).count(), -0.033, 1e-12);
}

TEST(PriorStageWire, RepliesAndTheirVerdicts)
{
    std::vector<std::pair<Position, bool>> heard;
    setPositionListener([&](const Position& position, bool final) { heard.emplace_back(position, final); });
    test::LogCapture log;
    GetPosition position(true);
    // The first number is y and the second x, both in micrometres; 56 tenths are 5.6 micrometres
    // of z. The true given to the constructor comes back as the listener's final flag.
    EXPECT_EQ(position.onReply("12,-34,56"), Result::Done);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_NEAR(heard[0].first.coord(Axis::X).count(), -34e-6, 1e-15);
    EXPECT_NEAR(heard[0].first.coord(Axis::Y).count(), 12e-6, 1e-15);
    EXPECT_NEAR(heard[0].first.coord(Axis::Z).count(), 5.6e-6, 1e-15);
    EXPECT_TRUE(heard[0].second);
    // Exactly three whole numbers with nothing around them count as a position; these lines ask
    // for a resend instead and do not reach the listener.
    for (const std::string line : {"12,-34", "12,-34,56 ", " 12,-34,56", "12,-34,5x", "1,2,3,4", ""}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(position.onReply(line), Result::Resend);
        EXPECT_TRUE(log.contains("Did not receive a parseable position: " + line, spdlog::level::err));
    }
    // A number too large to hold is treated like any other malformed line.
    EXPECT_EQ(position.onReply("1" + std::string(400, '0') + ",1,1"), Result::Resend);
    EXPECT_EQ(heard.size(), 1u);
    // The listener is global and refers to heard, so it is emptied before heard goes out of scope.
    setPositionListener({});

    EXPECT_EQ(StopMovement().onReply("R"), Result::Done);
    EXPECT_EQ(StopMovement().onReply("0"), Result::Resend);
    // Text after the leading 0 is tolerated.
    EXPECT_EQ(SetOperatingMode(true).onReply("0 ok"), Result::Done);
    EXPECT_EQ(SetOperatingMode(true).onReply("E,4"), Result::Resend);

    SynchroniseStage synchronise(500ms);
    // A late answer to an earlier command must not end the synchronisation. Of these lines the two
    // accepted ones have three characters and start with a digit; 9999 is too long, and ABC and R
    // do not start with one.
    for (const auto& [line, verdict] : std::map<std::string, Result>{{"999", Result::Done},
                                                                     {"12a", Result::Done},
                                                                     {"ABC", Result::NotMine},
                                                                     {"9999", Result::NotMine},
                                                                     {"R", Result::NotMine}}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(synchronise.onReply(line), verdict);
    }

    std::string serialNumber;
    // Keeps a reference to serialNumber and fills it on reply, so the string must outlive the
    // transaction.
    SerialNumber number(serialNumber);
    EXPECT_EQ(number.onReply("1234567890"), Result::Done);
    EXPECT_EQ(serialNumber, "1234567890");
    EXPECT_EQ(number.onTimeout(), Result::Fail);
    EXPECT_TRUE(log.contains("Motorised stage did not respond with serial number. Is it turned ON?"));
}

TEST(PriorStageWire, StageInfoNeedsBothStages)
{
    PriorStageSerial serial;
    int initialised = 0;
    QObject::connect(&serial, &GenericDevice::initialised, [&] { ++initialised; });
    test::LogCapture log;
    {
        StageInfo info(serial);
        // Lines are gathered until END, and unknown ones such as "noise" are passed over; the
        // verdict on both stages falls only at END.
        EXPECT_EQ(info.onReply("STAGE = XY"), Result::Continue);
        EXPECT_EQ(info.onReply("noise"), Result::Continue);
        EXPECT_EQ(info.onReply("FOCUS = NONE"), Result::Continue);
        EXPECT_EQ(info.onReply("END"), Result::Fail);
        EXPECT_TRUE(log.contains("Motorised stage does not have all stages properly connected (XY=true, Z=false)"));
    }
    {
        StageInfo info(serial);
        info.onReply("STAGE = XY");
        info.onReply("FOCUS = Z");
        EXPECT_EQ(info.onReply("END"), Result::Done);
        // One and not two: the failed attempt above did not announce the device as initialised.
        EXPECT_EQ(initialised, 1);
        EXPECT_EQ(info.onTimeout(), Result::Fail);
    }
    // The third field decides and has to match in full, whatever the second says.
    EXPECT_TRUE(serial.acceptsPort({99, L"Name does not matter!", L"USB Serial Port"}));
    EXPECT_FALSE(serial.acceptsPort({99, L"USB Serial Port", L"USB Serial Port 2"}));
    EXPECT_EQ(serial.name(), "Stage Prior III");
}

// An instrument whose answers to a command change from one time to the next (the last answer
// repeats); every command is recorded.
class SequencedEmulatorPort : public MockSerialPort
{
public:
    using Script = std::map<std::string, std::deque<std::vector<std::string>>>;

    SequencedEmulatorPort(std::shared_ptr<MockSerialPortController> controller, const LineHandler& lines,
                          const LossHandler& loss, Script script)
        : MockSerialPort(std::move(controller), nullptr, lines, loss), m_script(std::move(script))
    {
    }
    std::string description() const override { return "Fake Sequenced"; }
    std::vector<std::string> commands() const
    {
        const std::lock_guard lock(m_mutex);
        return m_commands;
    }

protected:
    void handleCommand(const std::string& command) override
    {
        std::vector<std::string> answer;
        {
            const std::lock_guard lock(m_mutex);
            // Recorded before the lookup, so commands left without an answer are counted too.
            m_commands.push_back(command);
            auto found = m_script.find(command);
            // An unknown command gets silence, which the device sees as a timeout.
            if (found == m_script.end() || found->second.empty())
                return;
            // Copied, since pop_front destroys the original, and sent only after the mutex is
            // released.
            answer = found->second.front();
            // The last answer stays: with {"1,2"} and {"1,2,3"} the first request gets the
            // malformed line, and every later one the good one.
            if (found->second.size() > 1)
                found->second.pop_front();
        }
        for (const auto& line : answer)
            sendToHost(line);
    }

private:
    mutable std::mutex m_mutex;
    Script m_script;
    std::vector<std::string> m_commands;
};

// The stage's serial device on a chosen port number.
class NumberedStageSerial : public PriorStageSerial
{
public:
    explicit NumberedStageSerial(int portNumber)
        : PriorStageSerial(SerialVerbosityArgument::Transmissions), m_portNumber(portNumber)
    {
    }
    // The number alone decides, so the device takes the test's port whatever its names are.
    bool acceptsPort(const SerialPortInfo& port) const override { return port.portNumber == m_portNumber; }

private:
    int m_portNumber;
};

// The stage's serial device, its worker and transactions against a scripted controller.
class PriorStageOverScriptedPort : public ::testing::Test
{
protected:
    ~PriorStageOverScriptedPort() override
    {
        // The device goes first: its loss handler uses m_mutex and m_changed, which are declared
        // after m_serial and would be destroyed before it. The enumerator outlives the fixture, so
        // the factory holding this is removed as well.
        m_serial.reset();
        SerialPortEnumerator::instance().unregisterAllMockPorts();
    }

    void start(SequencedEmulatorPort::Script script)
    {
        SerialPortEnumerator::instance().registerMockPort(
            {SCRIPTED_PORT, L"Scripted", L""},
            [this, script](const SerialPortOptions&, const LineHandler& lines, const LossHandler& loss) {
                auto port = std::make_unique<SequencedEmulatorPort>(m_controller, lines, loss, script);
                // The device owns the port; this pointer is only for reading the recorded commands
                // and is valid as long as the device keeps the port.
                m_port = port.get();
                return port;
            });
        m_serial = std::make_unique<NumberedStageSerial>(SCRIPTED_PORT);
        // The direct connection runs the slot on the thread that reports the loss. A queued call
        // would wait for an event loop, which does not run while the test blocks in waitForLoss.
        QObject::connect(
            m_serial.get(), &GenericDevice::connectionLost, m_serial.get(),
            [this] {
                const std::lock_guard lock(m_mutex);
                ++m_losses;
                m_changed.notify_all();
            },
            Qt::DirectConnection);
        m_serial->setReadyCheck([] { return true; });
        m_serial->start();
        ASSERT_EQ(m_serial->portNumber(), SCRIPTED_PORT);
    }

    bool waitForLoss()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 5s, [this] { return m_losses > 0; });
    }

    long count(const std::string& command) const
    {
        const auto all = m_port.load()->commands();
        return std::count(all.begin(), all.end(), command);
    }

    test::LogCapture m_log;
    testing::PortSettings m_ports;
    std::shared_ptr<MockSerialPortController> m_controller = std::make_shared<MockSerialPortController>();
    std::atomic<SequencedEmulatorPort*> m_port{nullptr};
    std::unique_ptr<NumberedStageSerial> m_serial;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_losses = 0;
};

TEST_F(PriorStageOverScriptedPort, AStopNeverAcknowledgedEndsInALoss)
{
    // "X" is not the acknowledgement "R", so each try asks for a resend: one write and three
    // repeats make the four counted below.
    start({{"I", {{"X"}}}});
    m_serial->send(std::make_unique<StopMovement>(), false);
    ASSERT_TRUE(waitForLoss());
    EXPECT_EQ(count("I"), 4);
    EXPECT_TRUE(m_log.contains("Command resent 4 times, still no proper answer"));
    // Once the link is lost, send throws in the calling thread; the exception is caught by hand to
    // look at its module type.
    try {
        m_serial->send(std::make_unique<StopMovement>(), false);
        ADD_FAILURE() << "no exception";
    } catch (const Disconnection& lost) {
        EXPECT_EQ(lost.moduleType(), ModuleType::Stage);
    }
}

TEST_F(PriorStageOverScriptedPort, AResentCommandIsFollowedBySynchronisation)
{
    // The first "P" is answered with too few numbers and is sent again. Since a late answer could
    // still be on its way, "VERSION" follows: its replies 12345 and ABC are skipped, and 999 ends
    // the synchronisation.
    start({{"P", {{"1,2"}, {"1,2,3"}}}, {"VERSION", {{"12345", "ABC", "999"}}}});
    std::mutex mutex;
    std::condition_variable heard;
    std::vector<Position> positions;
    setPositionListener([&](const Position& at, bool) {
        const std::lock_guard lock(mutex);
        positions.push_back(at);
        heard.notify_all();
    });
    m_serial->send(std::make_unique<GetPosition>(false), false);
    m_serial->send(std::make_unique<GetPosition>(false), false);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(heard.wait_for(lock, 5s, [&] { return positions.size() == 2; }));
    }
    setPositionListener({});
    // The second position is asked for only once the synchronisation is over.
    EXPECT_EQ(m_port.load()->commands(), (std::vector<std::string>{"P", "P", "VERSION", "P"}));
    EXPECT_NEAR(positions[0].coord(Axis::X).count(), 2e-6, 1e-15);
    EXPECT_TRUE(m_log.contains("Did not receive a parseable position: 1,2", spdlog::level::err));
    EXPECT_TRUE(m_log.contains("Unexpected prior message 12345", spdlog::level::warn));
    EXPECT_TRUE(m_log.contains("Unexpected prior message ABC", spdlog::level::warn));
    EXPECT_FALSE(m_log.contains("Unexpected prior message 999"));
}

TEST_F(PriorStageOverScriptedPort, ALostRelativeMoveIsNeverResentAndEndsInALoss)
{
    // The empty script leaves the move unanswered. Sending it again could shift the stage twice if
    // only the answer was lost, so the device waits four times without a repeat and then declares
    // the link lost.
    start({});
    MotorisedStageDeviceEvents events;
    m_serial->send(std::make_unique<Movement>(4, micrometres(0, -10, 0), *m_serial, events), false);
    ASSERT_TRUE(waitForLoss());
    EXPECT_EQ(m_port.load()->commands(), std::vector<std::string>{"GR -10,0,0"});
    EXPECT_TRUE(m_log.contains("Relative move 'GR -10,0,0' left without answer 4 times", spdlog::level::err));
    EXPECT_THROW(m_serial->send(std::make_unique<StopMovement>(), false), Disconnection);
}

// Steady time that moves only when the test says so.
class ManualClock
{
public:
    MockStagePortController::Clock function()
    {
        return [this] { return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(m_nanoseconds.load())); };
    }
    void advance(std::chrono::nanoseconds step) { m_nanoseconds += step.count(); }

private:
    std::atomic<std::int64_t> m_nanoseconds{std::chrono::nanoseconds(1h).count()};
};

// What a stage device hears from its serial device: initialisation, move starts and positions.
class StageListener
{
public:
    explicit StageListener(PriorStageSerial& serial)
    {
        QObject::connect(
            &serial, &GenericDevice::initialised, &serial, [this] { note([this] { ++initialised; }); },
            Qt::DirectConnection);
        QObject::connect(
            &serial, &GenericDevice::connectionLost, &serial, [this] { note([this] { ++losses; }); },
            Qt::DirectConnection);
        QObject::connect(
            &events, &MotorisedStageDeviceEvents::translationStarted, &events, [this] { note([this] { ++moves; }); },
            Qt::DirectConnection);
        // There is one listener for the whole process, so two StageListeners at a time would take
        // it from each other.
        setPositionListener([this](const Position& at, bool final) {
            note([&] {
                positions.push_back(at);
                finals.push_back(final);
            });
        });
    }
    ~StageListener() { setPositionListener({}); }

    // The condition is evaluated with the mutex held, so it may read the counters and vectors
    // directly but must not lock the mutex itself.
    bool waitFor(const std::function<bool()>& condition)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, condition);
    }

    MotorisedStageDeviceEvents events;
    std::mutex mutex;
    std::condition_variable changed;
    int initialised = 0;
    int losses = 0;
    int moves = 0;
    // positions[i] and finals[i] describe the same report.
    std::vector<Position> positions;
    std::vector<bool> finals;

private:
    void note(const std::function<void()>& change)
    {
        const std::lock_guard lock(mutex);
        change();
        changed.notify_all();
    }
};

TEST(PriorStageOverEmulatedPort, AMoveIsPolledUntilItEndsAndReportsItsFinalPosition)
{
    testing::PortSettings ports;
    ManualClock clock;
    auto stage = std::make_shared<MockStagePortController>(Distance(0.01), 1ms, clock.function());
    // The factory shares ownership of the stage, which then lives at least as long as the
    // registration.
    SerialPortEnumerator::instance().registerMockPort(
        {STAGE_PORT, L"Name does not matter!", L"USB Serial Port"},
        [stage](const SerialPortOptions&, const LineHandler& lines, const LossHandler& loss) {
            return std::make_unique<PriorMockPort>(stage, nullptr, lines, loss);
        });
    {
        PriorStageSerial serial;
        StageListener heard(serial);
        serial.setReadyCheck([] { return true; });
        serial.start();
        ASSERT_EQ(serial.portNumber(), STAGE_PORT);
        serial.send(std::make_unique<StageInfo>(serial), true);
        ASSERT_TRUE(heard.waitFor([&] { return heard.initialised == 1; }));

        serial.send(std::make_unique<Movement>(2, micrometres(-200, -100, 0), serial, heard.events), false);
        ASSERT_TRUE(heard.waitFor([&] { return heard.moves == 1; }));
        // The stage needs 20 ms of its clock: the polls go on until the clock gets there.
        clock.advance(1s);
        ASSERT_TRUE(heard.waitFor([&] { return !heard.positions.empty(); }));
        // By the time the final position is reported, the chain of polls has ended.
        EXPECT_FALSE(movementPollRunning());
        EXPECT_TRUE(heard.finals[0]);
        EXPECT_NEAR(heard.positions[0].coord(Axis::X).count(), -200e-6, 1e-12);
        EXPECT_NEAR(heard.positions[0].coord(Axis::Y).count(), -100e-6, 1e-12);
    }
    SerialPortEnumerator::instance().unregisterAllMockPorts();
}

TEST(PriorStageOverPty, TheMoveRunsOnTheWireAndAHangUpIsALoss)
{
    testing::PortSettings ports;
    testing::SerialPeerProcess peer("stage");
    // Links the number to the peer's terminal; this has to be in place before serial.start looks
    // for its port.
    ports.mapPort(PTY_PORT, peer.terminalPath());
    peer.start();
    {
        NumberedStageSerial serial(PTY_PORT);
        StageListener heard(serial);
        serial.setReadyCheck([] { return true; });
        serial.start();
        ASSERT_EQ(serial.portNumber(), PTY_PORT);
        serial.send(std::make_unique<StageInfo>(serial), true);
        ASSERT_TRUE(heard.waitFor([&] { return heard.initialised == 1; }));
        serial.send(std::make_unique<SetBacklash>(false, true, 25000), false);
        serial.send(std::make_unique<Movement>(3, micrometres(-100, -50, -2.5), serial, heard.events), false);
        ASSERT_TRUE(heard.waitFor([&] { return !heard.positions.empty(); }));
        EXPECT_EQ(heard.moves, 1);
        EXPECT_NEAR(heard.positions[0].coord(Axis::X).count(), -100e-6, 1e-12);
        EXPECT_NEAR(heard.positions[0].coord(Axis::Y).count(), -50e-6, 1e-12);
        EXPECT_NEAR(heard.positions[0].coord(Axis::Z).count(), -2.5e-6, 1e-12);

        // Unplugged in the middle of a poll chain: the chain ends with the link.
        serial.send(std::make_unique<Movement>(3, micrometres(-30000, -50, -2.5), serial, heard.events), false);
        // The count goes on from the first move, so 2 means that this one has started.
        ASSERT_TRUE(heard.waitFor([&] { return heard.moves == 2; }));
        peer.hangUp();
        ASSERT_TRUE(heard.waitFor([&] { return heard.losses > 0; }));
        serial.disconnectDevice();
        EXPECT_FALSE(movementPollRunning());
        // Sending is still refused after disconnectDevice, with the exception that a loss gives.
        EXPECT_THROW(serial.send(std::make_unique<StopMovement>(), false), Disconnection);
    }
    // Asked for after the device is gone; the peer's own output is shown if it ended with an
    // error.
    const auto outcome = peer.outcome();
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
}

} // namespace
} // namespace zv::devices
