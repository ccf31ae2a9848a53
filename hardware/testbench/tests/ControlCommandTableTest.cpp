// Every line the control unit's driver builds is an entry of the unit's command table, the
// emulated unit accepts it with the entry's reply (which the driver's transaction takes as its
// answer), and the optical bench reads it.

#include <hardware/control/ControlCommandTable.h>
#include <hardware/control/ControlCommands.h>
#include <hardware/control/LinkTransactions.h>
#include <hardware/control/ZVControlMockPort.h>
#include <hardware/testbench/BenchControlUnit.h>
#include <hardware/testbench/OpticalBench.h>

#include <definitions/ZvModel.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zv::devices {
namespace {

using namespace std::chrono_literals;
using Result = TransactionResult;

struct DriverLine
{
    std::string name;
    std::function<std::unique_ptr<SerialTransaction>()> make;
};

std::unique_ptr<SerialTransaction> resetAfterError()
{
    // The unit's error turns an acknowledged command into a reset.
    auto transaction = std::make_unique<SetWhiteLight>(true);
    EXPECT_EQ(transaction->onReply("ERROR"), Result::Resend);
    return transaction;
}

std::vector<DriverLine> driverLines()
{
    const MemsAxisMapping plain{0, 1, 1};
    const MemsAxisMapping swapped{1, -1, 1};
    const FourierCoefficients order1{1, {0.5, 1}, {-0.5, 2}, {0.25}, {0.75}};
    const OpdPosition entry{10, 1, 2, 3, 4, 5, 6};
    return {
        {"handshake", [] { return std::make_unique<Handshake>(); }},
        {"synchronise", [] { return std::make_unique<ZVSynchronise>(100, nullptr); }},
        {"ping", [] { return std::make_unique<SendPing>(100); }},
        {"reset", resetAfterError},
        {"trigger",
         [] {
             return std::make_unique<SetTrigger>(TriggerParams{20000, -600, 400});
         }},
        {"white on", [] { return std::make_unique<SetWhiteLight>(true); }},
        {"white off", [] { return std::make_unique<SetWhiteLight>(false); }},
        {"white burst", [] { return std::make_unique<SendRaw>(controlWords(ControlCommandId::WhiteLightBurst)); }},
        {"fluo on", [] { return std::make_unique<SetFluo>(true); }},
        {"fluo off", [] { return std::make_unique<SetFluo>(false); }},
        {"fluo trigger", [] { return std::make_unique<SetFluoTrigger>(500, 200); }},
        {"fluo burst", [] { return std::make_unique<StartFluoBurst>(3); }},
        {"arm home", [] { return std::make_unique<ArmMoveTo>(800); }},
        {"arm free", [] { return std::make_unique<SetArmRotating>(-300); }},
        {"arm stop", [] { return std::make_unique<SetArmRotating>(0); }},
        {"full turn", [] { return std::make_unique<SetFullTurnPosition>(12); }},
        {"park", [] { return std::make_unique<SetParkPosition>(40); }},
        {"laser off", [] { return std::make_unique<SetLaser>(LaserOff); }},
        {"laser ri", [] { return std::make_unique<SetLaser>(LaserRI); }},
        {"laser af", [] { return std::make_unique<SetLaser>(LaserAF); }},
        {"ri resistance", [] { return std::make_unique<SetLaserIntensity>(120, false, LaserRI); }},
        {"ri resistance tmp", [] { return std::make_unique<SetLaserIntensity>(121, true, LaserRI); }},
        {"af resistance", [] { return std::make_unique<SetLaserIntensity>(90, false, LaserAF); }},
        {"af resistance tmp", [] { return std::make_unique<SetLaserIntensity>(91, true, LaserAF); }},
        {"modulation", [] { return std::make_unique<SetLaserModulation>(127); }},
        {"main", [=] { return std::make_unique<SetMainMems>(plain, 0.125, -0.25); }},
        {"main no reply", [=] { return std::make_unique<SetMainMemsNoReply>(swapped, 0.5, 0.75); }},
        {"aux", [=] { return std::make_unique<SetAuxMems>(plain, 2, 10, -20); }},
        {"aux no reply", [=] { return std::make_unique<SetAuxMemsNoReply>(swapped, 1, 10, 20); }},
        {"aux autofocus", [=] { return std::make_unique<SetAuxMems>(plain, 5, 3, 4); }},
        {"fourier", [=] { return std::make_unique<SetFourier>(order1, plain); }},
        {"fourier reset", [] { return std::make_unique<ResetFourier>(); }},
        {"obstructed", [] { return std::make_unique<SetObstructedPos>(0, -3, 4); }},
        {"object", [] { return std::make_unique<SetObjectBeam>(false); }},
        {"reference", [] { return std::make_unique<SetReferenceBeam>(true); }},
        {"opd home", [] { return std::make_unique<OpdMoveTo>(100, -40); }},
        {"opd move", [=] { return std::make_unique<OpdMoveToPosition>(plain, swapped, plain, entry, 5); }},
        {"lut clear", [=] { return std::make_unique<SetOpdLUT>(plain, plain, plain, std::vector<OpdPosition>{}, 0); }},
        {"lut set",
         [=] {
             return std::make_unique<SetOpdLUT>(plain, plain, plain, std::vector{entry, entry}, 1);
         }},
        {"trajectory clear", [] { return std::make_unique<SetOpdTrajectory>(std::vector<OpdTrajectoryPoint>{}); }},
        {"trajectory set",
         [] {
             return std::make_unique<SetOpdTrajectory>(std::vector<OpdTrajectoryPoint>{{0, 0}, {1600, 1}});
         }},
        {"revision", [] { return std::make_unique<SetERev>(2, 0, -1); }},
        {"serial", [] { return std::make_unique<SetSerial>(1, 2, 3, 4, 5, 6, 7, -8); }},
        {"model", [] { return std::make_unique<SendRaw>(controlWords(ControlCommandId::Model) + " ZV-K2"); }},
    };
}

// The emulated unit of a model, with the bench behind it; the host side collects what it answers.
class EmulatedUnit
{
public:
    explicit EmulatedUnit(ZvModel model)
        : bench(std::make_shared<bench::OpticalBench>()),
          port(
              std::make_shared<bench::BenchControlUnit>(bench), nullptr,
              [this](const std::string& line) { receive(line); }, [] {}, model)
    {
    }

    bool open()
    {
        return port.open() && waitFor([&] { return contains("READY"); });
    }

    /// Writes the line and a ping; everything the unit sends before the ping's answer is the line's.
    std::optional<std::vector<std::string>> answer(const std::string& line)
    {
        clear();
        if (!port.write(line))
            return std::nullopt;
        EXPECT_TRUE(port.write(controlWords(ControlCommandId::Ping)));
        // The line may be a ping itself: the marker's answer is the ping answered after its own.
        const std::size_t pings = line == controlWords(ControlCommandId::Ping) ? 2 : 1;
        if (!waitFor([&] { return std::count(m_lines.begin(), m_lines.end(), "ZV_PING") >= static_cast<long>(pings); }))
            return std::nullopt;
        const std::lock_guard lock(m_mutex);
        auto lines = m_lines;
        lines.pop_back();
        return lines;
    }

    std::shared_ptr<bench::OpticalBench> bench;
    ZVControlMockPort port;

private:
    void receive(const std::string& line)
    {
        // The turning arm's full turns are the unit's own news, no answer to a line.
        if (line == "POS FND")
            return;
        {
            const std::lock_guard lock(m_mutex);
            m_lines.push_back(line);
        }
        m_changed.notify_all();
    }
    bool contains(const std::string& line) const
    {
        return std::find(m_lines.begin(), m_lines.end(), line) != m_lines.end();
    }
    void clear()
    {
        const std::lock_guard lock(m_mutex);
        m_lines.clear();
    }
    bool waitFor(const std::function<bool()>& condition)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 5s, condition);
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;
};

TEST(ControlCommandTable, EveryDriverLineIsAnEntryTheEmulatorAnswersAndTheBenchReads)
{
    EmulatedUnit unit(ZvModel::ZVK2);
    ASSERT_TRUE(hasHardwareAutofocus(ZvModel::ZVK2));
    ASSERT_TRUE(unit.open());
    std::set<ControlCommandId> reached;
    for (const auto& row : driverLines()) {
        SCOPED_TRACE(row.name);
        auto transaction = row.make();
        const std::string line = transaction->command();
        SCOPED_TRACE(line);
        const auto* entry = matchControlCommand(line);
        ASSERT_NE(entry, nullptr);
        reached.insert(entry->id);
        // The bench reads it by the same command.
        const auto* byWords = controlCommandByWords(line);
        ASSERT_NE(byWords, nullptr);
        EXPECT_EQ(byWords->id, entry->id);
        EXPECT_TRUE(unit.bench->applyControlCommand(line));

        const auto answer = unit.answer(line);
        ASSERT_TRUE(answer.has_value());
        std::vector<std::string> expected = controlReplyLines(entry->reply);
        if (entry->reply == ControlReply::Echo)
            expected = {line};
        EXPECT_EQ(*answer, expected);
        // A transaction that waits for an answer takes the unit's first line as its own.
        if (transaction->timeout() > 0ms) {
            ASSERT_FALSE(answer->empty());
            EXPECT_EQ(transaction->onReply(answer->front()), Result::Done);
        } else {
            EXPECT_TRUE(transaction->replyOptional());
        }
    }
    // The welcome request is the one entry reached through the link's own test (its transaction
    // needs the whole unit); every other entry is a line the driver builds.
    for (const auto& entry : controlCommandTable()) {
        if (entry.id != ControlCommandId::Welcome) {
            EXPECT_TRUE(reached.contains(entry.id)) << entry.words;
        }
    }
}

TEST(ControlCommandTable, TheWelcomeRequestIsAnsweredByTheWholeBlock)
{
    EmulatedUnit unit(ZvModel::ZVK2);
    ASSERT_TRUE(unit.open());
    const auto answer = unit.answer(controlWords(ControlCommandId::Welcome));
    ASSERT_TRUE(answer.has_value());
    ASSERT_GE(answer->size(), 2u);
    EXPECT_EQ(answer->front(), "WBEG");
    EXPECT_EQ(answer->back(), "WEND");
}

TEST(ControlCommandTable, AModelWithoutTheAutofocusRefusesOnlyItsLines)
{
    EmulatedUnit unit(ZvModel::ZV09);
    ASSERT_FALSE(hasHardwareAutofocus(ZvModel::ZV09));
    ASSERT_TRUE(unit.open());
    for (const auto& row : driverLines()) {
        const std::string line = row.make()->command();
        SCOPED_TRACE(line);
        const auto* entry = matchControlCommand(line);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(matchControlCommand(line, false) == nullptr, entry->autofocusOnly);
        EXPECT_EQ(unit.answer(line).has_value(), !entry->autofocusOnly);
    }
}

TEST(ControlCommandTable, TheBenchLeavesLinesOfNoCommandAlone)
{
    bench::OpticalBench bench;
    const auto before = bench.state();
    for (const char* line : {"BOGUS 1 2", "", "WLX 1", "LSR 0 1", "MEMS", "MOT FREE 11 3"}) {
        SCOPED_TRACE(line);
        EXPECT_FALSE(bench.applyControlCommand(line));
    }
    EXPECT_EQ(bench.state().armRotating, before.armRotating);
    EXPECT_EQ(bench.state().whiteLight, before.whiteLight);
    EXPECT_EQ(bench.state().laserOn, before.laserOn);
}

} // namespace
} // namespace zv::devices
