/*
 * Checks the control commands at two levels. Most tests build a transaction directly and compare
 * its line, timeout and verdicts on replies. The fixture further down sends commands through a
 * serial device to a scripted unit on an emulated port, where the verdicts decide whether a line
 * is finished, passed on as a message or followed by "RESET". The device destroys the transactions
 * there, so a shared record carries the verdicts back to the test. The last tests translate the
 * ids in mirror failure lines.
 */
#include <hardware/control/ControlCommands.h>
#include <hardware/control/ReplyHandler.h>
#include <hardware/serial/MockSerialPortController.h>
#include <hardware/serial/SerialPortEnumerator.h>
#include <hardware/testing/PortSettings.h>
#include <hardware/testing/ScriptedEmulatorPort.h>
#include <hardware/testing/ScriptedSerialDevice.h>

#include <testsupport/Expect.h>

#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace zv::devices {
namespace {

using namespace std::chrono_literals;
using Result = TransactionResult;
using test::expectLoggedThrow;

struct Golden
{
    std::string name;
    // Builds the transaction only when its row is checked, so an exception from a constructor
    // appears under that row's trace.
    std::function<std::unique_ptr<SerialTransaction>()> make;
    std::string line;
    std::int64_t timeoutMs;
    bool optional = true;
};

std::string repeatEntry(std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += " 1 2";
    return text;
}

TEST(ControlCommands, GoldenLines)
{
    // The first number swaps the axes; the other two are signs applied to the incoming x and y
    // before the swap. With {1, 1, -1} the pair 10, 20 becomes 10, -20 and goes out as "-20 10".
    const MemsAxisMapping plain{0, 1, 1};
    // In floating point 0 times -1 is a negative zero, printed as "-0.00000"; the expected lines
    // keep that sign.
    const MemsAxisMapping flipY{0, 1, -1};
    const MemsAxisMapping swapped{1, 1, -1};
    const MemsAxisMapping negX{0, -1, 1};
    const FourierCoefficients order0{0, {1.5}, {-2}, {}, {}};
    // The line starts with the order plus one, then takes one value from each list per step: 1 4 7
    // 9, then 2 5 8 10, and 3 6 last, since the latter two lists are one shorter.
    const FourierCoefficients order2{2, {1, 2, 3}, {4, 5, 6}, {7, 8}, {9, 10}};
    // The first value gets the offset added, 10 + 5 = 15 in the "opd position" row. The three
    // pairs after it each go through their own mapping: with plain, negX and swapped, 1 2, 3 4 and
    // 5 6 become 1 2, -3 4 and -6 5.
    const OpdPosition entry{10, 1, 2, 3, 4, 5, 6};
    const std::vector<Golden> table = {
        {"trigger",
         [] {
             return std::make_unique<SetTrigger>(TriggerParams{1000, -5, 20});
         },
         "TRG 1000 -5 20", 150},
        {"white on", [] { return std::make_unique<SetWhiteLight>(true); }, "WL 1", 150},
        {"white off", [] { return std::make_unique<SetWhiteLight>(false); }, "WL 0", 150},
        {"fluo on", [] { return std::make_unique<SetFluo>(true); }, "FLUO START", 150},
        {"fluo off", [] { return std::make_unique<SetFluo>(false); }, "FLUO STOP", 150},
        {"fluo trigger", [] { return std::make_unique<SetFluoTrigger>(500, 200); }, "FLUO TRG 500 200", 150},
        {"fluo burst", [] { return std::make_unique<StartFluoBurst>(18446744073709551615ULL); },
         "FLUO BURST 18446744073709551615", 150},
        {"arm", [] { return std::make_unique<ArmMoveTo>(3200); }, "MOT HOME 1 3200", 150},
        {"rotate", [] { return std::make_unique<SetArmRotating>(-6710); }, "MOT FREE 1 -6710", 150},
        {"full turn", [] { return std::make_unique<SetFullTurnPosition>(12); }, "FT SET 12", 150},
        {"park", [] { return std::make_unique<SetParkPosition>(40); }, "PK SET 40", 150},
        {"laser off", [] { return std::make_unique<SetLaser>(0); }, "LSR 0", 150},
        {"laser ri", [] { return std::make_unique<SetLaser>(1); }, "LSR RI 1", 150},
        {"laser af", [] { return std::make_unique<SetLaser>(2); }, "LSR AF 1", 150},
        {"ri res", [] { return std::make_unique<SetLaserIntensity>(7, false, 1); }, "LSR RI RES SET 7", 150},
        {"ri tmp", [] { return std::make_unique<SetLaserIntensity>(7, true, 1); }, "LSR RI RES TMP SET 7", 150},
        {"af res", [] { return std::make_unique<SetLaserIntensity>(8, false, 2); }, "LSR AF RES SET 8", 150},
        {"af tmp", [] { return std::make_unique<SetLaserIntensity>(8, true, 2); }, "LSR AF RES TMP SET 8", 150},
        {"modulation", [] { return std::make_unique<SetLaserModulation>(3); }, "LSR RI MOD SET 3", 150},
        {"main minus zero", [&] { return std::make_unique<SetMainMems>(flipY, 0.5, 0); }, "MEMS XY 0.50000 -0.00000",
         150},
        {"main swapped", [&] { return std::make_unique<SetMainMems>(swapped, 0.5, 0); }, "MEMS XY -0.00000 0.50000",
         150},
        {"main no reply", [&] { return std::make_unique<SetMainMemsNoReply>(plain, -1.25, 2); },
         "MEMS XY -1.25000 2.00000", 0},
        {"aux", [&] { return std::make_unique<SetAuxMems>(plain, 2, 10, -20); }, "MEMS AUX 2 10 -20", 150},
        {"aux mapped", [&] { return std::make_unique<SetAuxMems>(negX, 3, 10, -20); }, "MEMS AUX 3 -10 -20", 150},
        {"aux no reply", [&] { return std::make_unique<SetAuxMemsNoReply>(swapped, 1, 10, 20); }, "MEMS AUX 1 -20 10",
         0},
        {"fourier order 0", [&] { return std::make_unique<SetFourier>(order0, plain); }, "MEMS FOU 1 1.50000 -2.00000",
         200},
        {"fourier order 2", [&] { return std::make_unique<SetFourier>(order2, plain); },
         "MEMS FOU 3 1.00000 4.00000 7.00000 9.00000 2.00000 5.00000 8.00000 10.00000 3.00000 6.00000", 200},
        {"fourier reset", [] { return std::make_unique<ResetFourier>(); }, "MEMS FOU 0", 150},
        {"obstructed", [] { return std::make_unique<SetObstructedPos>(0, -3, 4); }, "MEMS OBST 1 -3 4", 0},
        {"object set", [] { return std::make_unique<SetObjectBeam>(true); }, "MEMS BM SET OBJ", 0},
        {"object clear", [] { return std::make_unique<SetObjectBeam>(false); }, "MEMS BM CLE OBJ", 0},
        {"reference set", [] { return std::make_unique<SetReferenceBeam>(true); }, "MEMS BM SET REF", 0},
        {"reference clear", [] { return std::make_unique<SetReferenceBeam>(false); }, "MEMS BM CLE REF", 0},
        {"opd move", [] { return std::make_unique<OpdMoveTo>(100, -40); }, "MOT HOME 2 60", 150},
        {"opd position", [&] { return std::make_unique<OpdMoveToPosition>(plain, negX, swapped, entry, 5); },
         "OPD MV 15 1 2 -3 4 -6 5 END", 150},
        {"lut empty", [&] { return std::make_unique<SetOpdLUT>(plain, plain, plain, std::vector<OpdPosition>{}, 0); },
         "OPD LUT CLEAR", 200 + 7},
        {"lut one", [&] { return std::make_unique<SetOpdLUT>(plain, plain, plain, std::vector{entry}, 0); },
         "OPD LUT CLEAR", 200 + 7},
        {"lut two",
         [&] {
             // Two entries are sent with SET, while none or a single one gives CLEAR. The offset 1
             // turns each 10 into 11. The line has 11 + 2 * 15 + 4 = 45 characters, which take
             // 23.4 ms, rounded up to 24.
             return std::make_unique<SetOpdLUT>(plain, plain, plain, std::vector{entry, entry}, 1);
         },
         "OPD LUT SET 11 1 2 3 4 5 6 11 1 2 3 4 5 6 END", 200 + 24},
        {"trajectory one",
         [] {
             return std::make_unique<SetOpdTrajectory>(std::vector<OpdTrajectoryPoint>{{1, 2}});
         },
         "OPD TRA CLEAR", 200 + 7},
        {"trajectory two",
         [] {
             // The same rule as for the table: one point gives CLEAR, two give SET. 23 characters
             // take 11.98 ms, hence 12 on top of 200.
             return std::make_unique<SetOpdTrajectory>(std::vector<OpdTrajectoryPoint>{{1, 2}, {1, 2}});
         },
         "OPD TRA SET" + repeatEntry(2) + " END", 200 + 12},
        {"erev", [] { return std::make_unique<SetERev>(1, -2, 3); }, "EREV SET 1 -2 3", 0},
        {"serial", [] { return std::make_unique<SetSerial>(1, 2, 3, 4, 5, 6, 7, 8); }, "SN SET 1 2 3 4 5 6 7 8BSN", 0},
        {"raw", [] { return std::make_unique<SendRaw>("ZVMODEL SET ZVK4"); }, "ZVMODEL SET ZVK4", 0},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        auto transaction = row.make();
        EXPECT_EQ(transaction->command(), row.line);
        EXPECT_EQ(transaction->timeout(), std::chrono::milliseconds(row.timeoutMs));
        EXPECT_EQ(transaction->maxResends(), 3);
        EXPECT_TRUE(transaction->replyOptional());
    }
}

TEST(ControlCommands, LongLinesWaitAtLeastTheirOwnTransmission)
{
    // 10 bits per character at 19200 baud: 1000 characters take 520.8 ms on the wire.
    EXPECT_EQ(longLineTimeoutMs(0), 200);
    // The timeout is 200 ms plus the sending time rounded up to whole milliseconds: 520.8 becomes
    // 521.
    EXPECT_EQ(longLineTimeoutMs(1000), 721);
    EXPECT_EQ(longLineTimeoutMs(1001), 722);
    // 48 characters take exactly 25 ms, so nothing is rounded; one more takes 25.52 ms and costs a
    // full millisecond.
    EXPECT_EQ(longLineTimeoutMs(48), 225);
    EXPECT_EQ(longLineTimeoutMs(49), 226);

    const std::vector<OpdTrajectoryPoint> points(100, {1000, 20});
    SetOpdTrajectory trajectory(points);
    const auto length = trajectory.command().size();
    // 11 for "OPD TRA SET", 8 for each " 1000 20" and 4 for " END" make 815 characters, so the
    // timeout is 200 + 425 = 625 ms.
    EXPECT_EQ(length, 11 + 100 * 8 + 4);
    EXPECT_EQ(trajectory.timeout(), std::chrono::milliseconds(longLineTimeoutMs(length)));
}

// SetLaser takes 0, 1 and 2, where 0 switches off. SetLaserIntensity takes only 1 and 2, as "off"
// has no intensity to set.
TEST(ControlCommands, UnknownLaserTypesThrowBeforeAnythingIsBuilt)
{
    expectLoggedThrow<zv::LogicError>([] { SetLaser(3); }, "Unknown laser type: 3");
    expectLoggedThrow<zv::LogicError>([] { SetLaser(-1); }, "Unknown laser type: -1");
    expectLoggedThrow<zv::LogicError>([] { SetLaserIntensity(1, false, 0); }, "Unknown laser type: 0");
    expectLoggedThrow<zv::LogicError>([] { SetLaserIntensity(1, true, 3); }, "Unknown laser type: 3");
}

// Order 2 needs three values in the first two lists and two in the others; the third list here has
// only one.
TEST(ControlCommands, FourierCoefficientsShorterThanTheirOrderAreRefused)
{
    const FourierCoefficients shortC{2, {1, 2, 3}, {4, 5, 6}, {7}, {9, 10}};
    EXPECT_THROW(SetFourier(shortC, MemsAxisMapping{}), zv::InvalidArgument);
}

// "OK" must match exactly, so a trailing space or lower case is no acknowledgement. "ERROR" is
// only a prefix: whatever follows it, as in "ERRORS", the verdict is still Resend.
TEST(ControlCommands, AcknowledgementRule)
{
    struct Case
    {
        std::string line;
        Result verdict;
    };
    const std::vector<Case> cases = {
        {"OK", Result::Done},       {"OK ", Result::NotMine},     {"ok", Result::NotMine},
        {"ERROR", Result::Resend},  {"ERROR 12", Result::Resend}, {"ERRORS", Result::Resend},
        {"Error", Result::NotMine}, {"ERRO", Result::NotMine},    {"", Result::NotMine},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Each line needs a fresh transaction, because an error reply changes the command it will
        // send next.
        SetWhiteLight transaction(true);
        EXPECT_EQ(transaction.onReply(c.line), c.verdict);
        // After an error the resend writes "RESET" in place of the command; other replies leave
        // the line as it was.
        EXPECT_EQ(transaction.command(), c.verdict == Result::Resend ? "RESET" : "WL 1");
        EXPECT_EQ(transaction.onTimeout(), Result::Resend);
    }
    // The reset still expects the command's own acknowledgement.
    SetLaser off(0);
    EXPECT_EQ(off.onReply("LSRon"), Result::NotMine);
    EXPECT_EQ(off.onReply("OK"), Result::NotMine);
    EXPECT_EQ(off.onReply("ERROR"), Result::Resend);
    EXPECT_EQ(off.command(), "RESET");
    EXPECT_EQ(off.onReply("LSRoff"), Result::Done);
    SetLaser on(1);
    EXPECT_EQ(on.onReply("LSRoff"), Result::NotMine);
    EXPECT_EQ(on.onReply("LSRon"), Result::Done);
}

// This command awaits nothing, so a reply or a timeout reaching it is a programming error and
// throws std::logic_error instead of returning a verdict.
TEST(ControlCommands, NoReplyGuardsRaise)
{
    SetObjectBeam beam(true);
    try {
        beam.onReply("OK");
        FAIL() << "no exception";
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "Shouldn't receive any response but got (OK)");
    }
    try {
        beam.onTimeout();
        FAIL() << "no exception";
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "Shouldn't time out");
    }
}

// The commands on the serial layer's real device, against a scripted unit behind the emulated port.
template <class T>
class Observed : public T
{
public:
    // Shared with the test because the device destroys the transaction while the test still has to
    // read the verdicts.
    struct Record
    {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<Result> verdicts;
        bool destroyed = false;
    };

    template <class... Args>
    explicit Observed(std::shared_ptr<Record> record, Args&&... args)
        : T(std::forward<Args>(args)...), m_record(std::move(record))
    {
    }
    ~Observed() override
    {
        // m_record outlives this body, so the mutex still exists when the lock is released, even
        // if the test has dropped its own pointer.
        const std::lock_guard lock(m_record->mutex);
        m_record->destroyed = true;
        m_record->changed.notify_all();
    }
    Result onReply(const std::string& line) override
    {
        const auto verdict = T::onReply(line);
        const std::lock_guard lock(m_record->mutex);
        m_record->verdicts.push_back(verdict);
        return verdict;
    }

private:
    std::shared_ptr<Record> m_record;
};

// Runs commands through a device on a mock port. A test calls start with its script before send;
// m_port is a plain pointer to a port owned elsewhere and is valid only while that port lives.
class ControlCommandsOverSerialDevice : public ::testing::Test
{
protected:
    static constexpr int PORT = 71;

    ~ControlCommandsOverSerialDevice() override
    {
        // The device has to end here and not with the members: m_lost is declared after m_device,
        // so it would be gone while the direct connection could still write to it.
        m_device.reset();
        SerialPortEnumerator::instance().unregisterAllMockPorts();
    }

    void start(testing::ScriptedEmulatorPort::Script script)
    {
        // Registered before the device starts, as the device gets its emulated port from this
        // factory.
        SerialPortEnumerator::instance().registerMockPort(
            {PORT, L"Scripted", L""},
            [this, script](const SerialPortOptions&, const LineHandler& lines, const LossHandler& loss) {
                auto port = std::make_unique<testing::ScriptedEmulatorPort>(m_controller, nullptr, lines, loss, script);
                m_port = port.get();
                return port;
            });
        m_device = std::make_unique<testing::ScriptedSerialDevice>(PORT, testing::controlUnitOptions());
        // Connected before start so that an early loss is seen. The direct connection runs the
        // receiver on the emitting thread, hence the atomic flag.
        QObject::connect(
            m_device.get(), &GenericDevice::connectionLost, m_device.get(), [this] { m_lost = true; },
            Qt::DirectConnection);
        m_device->setReadyCheck([] { return true; });
        m_device->start();
        // A failed ASSERT leaves only start; the calling test goes on.
        ASSERT_EQ(m_device->portNumber(), PORT);
    }

    template <class T, class... Args>
    std::shared_ptr<typename Observed<T>::Record> send(Args&&... args)
    {
        auto record = std::make_shared<typename Observed<T>::Record>();
        m_device->send(std::make_unique<Observed<T>>(record, std::forward<Args>(args)...), true);
        return record;
    }

    // The flag is set under the mutex after the last verdict, so once this returns true the
    // verdicts can be read without locking.
    template <class R>
    static bool waitDestroyed(const std::shared_ptr<R>& record)
    {
        std::unique_lock lock(record->mutex);
        return record->changed.wait_for(lock, 5s, [&] { return record->destroyed; });
    }

    testing::PortSettings m_settings;
    std::shared_ptr<MockSerialPortController> m_controller = std::make_shared<MockSerialPortController>();
    std::atomic<testing::ScriptedEmulatorPort*> m_port{nullptr};
    std::unique_ptr<testing::ScriptedSerialDevice> m_device;
    std::atomic<bool> m_lost{false};
};

// "WL 1" is not written again after the reset: the "OK" to "RESET" completes the transaction.
TEST_F(ControlCommandsOverSerialDevice, ErrorResetsAndTheResetIsAcknowledged)
{
    start({{"WL 1", {"ERROR 12"}}, {"RESET", {"OK"}}});
    const auto record = send<SetWhiteLight>(true);
    ASSERT_TRUE(waitDestroyed(record));
    EXPECT_EQ(m_port.load()->commands(), (std::vector<std::string>{"WL 1", "RESET"}));
    EXPECT_EQ(record->verdicts, (std::vector<Result>{Result::Resend, Result::Done}));
    EXPECT_FALSE(m_lost);
}

TEST_F(ControlCommandsOverSerialDevice, NearMissAcknowledgementGoesToTheHandlerAndTheCommandIsResent)
{
    // "LSR 0" is answered with two near misses: the reply for switching on, and an "OK" with a
    // trailing space. Neither acknowledges it, so both arrive as messages, in that order.
    start({{"LSR 0", {"LSRon", "OK "}}});
    const auto record = send<SetLaser>(0);
    ASSERT_TRUE(m_device->waitForMessages(2));
    EXPECT_EQ(m_device->messages()[0], "LSRon");
    EXPECT_EQ(m_device->messages()[1], "OK ");
    // Never acknowledged: written again after each 150 ms, then the unit counts as lost.
    ASSERT_TRUE(waitDestroyed(record));
    const auto commands = m_port.load()->commands();
    ASSERT_GE(commands.size(), 2u);
    EXPECT_EQ(commands[0], "LSR 0");
    EXPECT_EQ(commands[1], "LSR 0");
}

TEST_F(ControlCommandsOverSerialDevice, NoReplyCommandIsWrittenAndForgotten)
{
    // The empty script answers nothing, so the transaction must end without a reply.
    start({});
    const auto record = send<SetSerial>(1, 2, 3, 4, 5, 6, 7, 8);
    ASSERT_TRUE(waitDestroyed(record));
    // The transaction may be released before the port's writing thread has handed the line over.
    ASSERT_TRUE(m_port.load()->waitForCommands(1, 5s));
    EXPECT_EQ(m_port.load()->commands(), (std::vector<std::string>{"SN SET 1 2 3 4 5 6 7 8BSN"}));
    EXPECT_TRUE(record->verdicts.empty());
}

} // namespace
} // namespace zv::devices

namespace zv::devices {
namespace {

TEST(ControlCommands, MirrorFailureNumbers)
{
    // 113 to 117 map to 1 to 5, an offset of 112, while 127 stands apart as 0.
    const std::vector<std::pair<std::string, int>> known = {{"113", 1}, {"114", 2}, {"115", 3},
                                                            {"116", 4}, {"117", 5}, {"127", 0}};
    for (const auto& [wire, mirror] : known) {
        SCOPED_TRACE(wire);
        EXPECT_EQ(memsMirrorFromWireId(wire), mirror);
    }
    // 112 and 118 lie just outside the run, and 112 would give 0 by the offset. 99999999999
    // exceeds a 32-bit int, yet must end in the same error with the id quoted unchanged.
    for (const std::string wire : {"118", "112", "0", "99999999999", "-113"}) {
        SCOPED_TRACE(wire);
        test::expectLoggedThrow<zv::RuntimeError>([&] { memsMirrorFromWireId(wire); },
                                                  "Unknown MEMS id (" + wire + ").");
    }
}

// The pattern accepts digits of any value, so an unknown id such as 118 passes it and is refused
// only by memsMirrorFromWireId.
TEST(ControlCommands, MirrorFailureLineMatchesItsPattern)
{
    const std::regex pattern("^MEMS err (\\d+): (\\d+), (\\d+), (\\d+)$");
    std::smatch match;
    // match holds iterators into the string, so the line has to be a named object that outlives
    // the reads of match.
    const std::string line = "MEMS err 118: 1, 2, 3";
    ASSERT_TRUE(std::regex_match(line, match, pattern));
    EXPECT_THROW(memsMirrorFromWireId(match[1].str()), zv::RuntimeError);
    const std::string known = "MEMS err 127: 1, 2, 3";
    ASSERT_TRUE(std::regex_match(known, match, pattern));
    EXPECT_EQ(memsMirrorFromWireId(match[1].str()), 0);
}

} // namespace
} // namespace zv::devices
