#include "ControlUnitRecorder.h"

#include <hardware/control/ZVControlMockPort.h>

#include <definitions/ZvModel.h>
#include <foundation/VersionNumber.h>
#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace zv::devices {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The host's side of the emulated port: every line the unit sends, with its arrival time.
class HostSide
{
public:
    void receive(const std::string& line)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_lines.push_back({line, Clock::now()});
        }
        m_changed.notify_all();
    }

    std::vector<std::string> lines() const
    {
        const std::lock_guard lock(m_mutex);
        std::vector<std::string> result;
        for (const auto& entry : m_lines)
            result.push_back(entry.first);
        return result;
    }

    std::vector<Clock::time_point> timesOf(const std::string& line) const
    {
        const std::lock_guard lock(m_mutex);
        std::vector<Clock::time_point> times;
        for (const auto& entry : m_lines) {
            if (entry.first == line)
                times.push_back(entry.second);
        }
        return times;
    }

    std::size_t count(const std::string& line) const { return timesOf(line).size(); }

    bool waitForCount(const std::string& line, std::size_t times, std::chrono::milliseconds timeout = 5s) const
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] {
            return static_cast<std::size_t>(std::count_if(m_lines.begin(), m_lines.end(),
                                                          [&](const auto& entry) { return entry.first == line; }))
                   >= times;
        });
    }

    bool waitForSize(std::size_t size, std::chrono::milliseconds timeout = 5s) const
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return m_lines.size() >= size; });
    }

    void clear()
    {
        const std::lock_guard lock(m_mutex);
        m_lines.clear();
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<std::pair<std::string, Clock::time_point>> m_lines;
};

class EmulatedUnit
{
public:
    explicit EmulatedUnit(ZvModel model = ZvModel::ZVK2)
        : port(
            controller, nullptr, [this](const std::string& line) { host.receive(line); }, [this] { ++losses; }, model)
    {
    }

    /// The lines the unit answers to command: a ping follows it, and replies keep their order, so
    /// everything before the ping's answer is the command's.
    std::vector<std::string> answer(const std::string& command)
    {
        host.clear();
        EXPECT_TRUE(port.write(command)) << command;
        EXPECT_TRUE(port.write("PINGHOST"));
        EXPECT_TRUE(host.waitForCount("ZV_PING", command == "PINGHOST" ? 2 : 1, 2s));
        auto lines = host.lines();
        if (!lines.empty())
            lines.pop_back();
        return lines;
    }

    std::shared_ptr<testing::RecordingController> controller = std::make_shared<testing::RecordingController>();
    HostSide host;
    std::atomic<int> losses{0};
    ZVControlMockPort port;
};

TEST(ControlEmulator, OpeningReportsParkedArmAndPathThenReadyAfterFiveMilliseconds)
{
    EmulatedUnit unit;
    EXPECT_EQ(unit.port.description(), "Fake ZVControl");
    const auto opened = Clock::now();
    ASSERT_TRUE(unit.port.open());
    ASSERT_TRUE(unit.host.waitForCount("READY", 1));
    EXPECT_EQ(unit.host.lines(), (std::vector<std::string>{"PK", "PK2", "READY"}));
    EXPECT_GE(unit.host.timesOf("READY").front() - opened, 5ms);
}

TEST(ControlEmulator, AClosedControllerOpensNothing)
{
    struct Refusing : testing::RecordingController
    {
        bool canOpen() override { return false; }
    };
    HostSide host;
    ZVControlMockPort port(
        std::make_shared<Refusing>(), nullptr, [&](const std::string& line) { host.receive(line); }, [] {},
        ZvModel::ZV09);
    EXPECT_FALSE(port.open());
    EXPECT_FALSE(host.waitForSize(1, 50ms));
}

TEST(ControlEmulator, EveryCommandOfTheDriverHasItsAnswer)
{
    const auto& firmware = VersionNumber::firmwareVersion;
    const std::string version = std::to_string(firmware.value(VersionNumber::Major)) + "."
                                + std::to_string(firmware.value(VersionNumber::Minor)) + "."
                                + std::to_string(firmware.value(VersionNumber::Patch));
    const std::vector<std::pair<std::string, std::vector<std::string>>> table{
        {"HS ABCD", {"HS ABCD"}},
        {"REQWM",
         {"WBEG", "FW " + version, "EV 02", "LR 126", "LM 127", "SN MO-CK-MO-CK-MO-CK-MO-CK", "CM ZV-K2", "WEND"}},
        {"PINGHOST", {"ZV_PING"}},
        {"MEMS OBST 1 2 3", {}},
        {"MEMS OBST 1 -2 -3", {}},
        {"MEMS BM SET OBJ", {}},
        {"WL BURST", {}},
        {"EREV SET 2 0 -1", {}},
        {"SN SET 1 2 3 4 5 6 7 -8BSN", {}},
        {"ZVMODEL SET ZV-K2", {}},
        {"PK SET 200", {"OK"}},
        {"WL 1", {"OK"}},
        {"FLUO TRG 10 5", {"OK"}},
        {"FT SET 12", {"OK"}},
        {"MEMS FOU 2 1 2 3 4", {"OK"}},
        {"MEMS XY 1.00000 2.00000", {"OK"}},
        {"MEMS AUX 2 -5 7", {"OK"}},
        {"MEMS AUX 4 -5 7", {"OK"}},
        {"MEMS AUX 5 1 2", {"OK"}},
        {"OPD TRA SET 1 2 END", {"OK"}},
        {"OPD LUT CLEAR", {"OK"}},
        {"LSR RI RES SET 120", {"OK"}},
        {"LSR RI RES TMP SET 120", {"OK"}},
        {"LSR RI MOD SET 127", {"OK"}},
        {"LSR AF RES SET 100", {"OK"}},
        {"TRG 20000 -600 400", {"OK"}},
        {"RESET", {"OK"}},
        {"MOT HOME 2 -12", {"OK", "PK2"}},
        {"OPD MV 1 2 END", {"OK", "PK2"}},
        {"LSR 0", {"LSRoff"}},
        {"LSR RI 1", {"LSRon"}},
        {"LSR AF 1", {"LSRon"}},
    };
    EmulatedUnit unit(ZvModel::ZVK2);
    ASSERT_TRUE(unit.port.open());
    ASSERT_TRUE(unit.host.waitForCount("READY", 1));
    for (const auto& [command, replies] : table) {
        SCOPED_TRACE(command);
        EXPECT_EQ(unit.answer(command), replies);
    }
    EXPECT_EQ(unit.losses, 0);
}

TEST(ControlEmulator, AnUnknownLineFailsTheWriteWithoutAnException)
{
    // Rows of the autofocus models are unknown to the others.
    for (const auto& [model, line] :
         std::vector<std::pair<ZvModel, std::string>>{{ZvModel::ZVK2, "BOGUS"},
                                                      {ZvModel::ZVK2, "MEMS OBST 1 2"},
                                                      {ZvModel::ZV09, "MEMS AUX 4 1 2"},
                                                      {ZvModel::ZV09, "LSR AF 1"},
                                                      {ZvModel::ZV09, "LSR AF RES SET 3"}}) {
        SCOPED_TRACE(line);
        test::LogCapture log;
        EmulatedUnit unit(model);
        ASSERT_TRUE(unit.port.open());
        ASSERT_TRUE(unit.host.waitForCount("READY", 1));
        bool written = true;
        EXPECT_NO_THROW(written = unit.port.write(line));
        EXPECT_FALSE(written);
        EXPECT_TRUE(log.contains("Missing reply for request [" + line + "]", spdlog::level::critical));
        EXPECT_FALSE(unit.host.waitForSize(4, 20ms));
    }
}

TEST(ControlEmulator, TheFreeArmReportsFullTurnsUntilStoppedOrPaused)
{
    EmulatedUnit unit;
    std::vector<bool> rotation;
    std::mutex rotationMutex;
    unit.port.setArmRotationCallback([&](bool rotating) {
        const std::lock_guard lock(rotationMutex);
        rotation.push_back(rotating);
    });
    ASSERT_TRUE(unit.port.open());
    ASSERT_TRUE(unit.host.waitForCount("READY", 1));

    unit.host.clear();
    // Ticks go out every 3 ms from the command on: the sixth cannot arrive before 15 ms have passed
    // (delivery times alone can bunch on a loaded machine, so they are measured from the command).
    const auto commanded = Clock::now();
    ASSERT_TRUE(unit.port.write("MOT FREE 1 5"));
    ASSERT_TRUE(unit.host.waitForCount("POS FND", 6));
    const auto ticks = unit.host.timesOf("POS FND");
    EXPECT_GE(ticks[5] - commanded, 5 * 3ms);
    EXPECT_EQ(unit.host.lines().front(), "OK");

    unit.port.setFullTurnPaused(true);
    // Ticks already on their way may still arrive (two at most on a loaded machine), no more.
    const auto paused = unit.host.count("POS FND");
    EXPECT_FALSE(unit.host.waitForCount("POS FND", paused + 3, 30ms));
    unit.port.setFullTurnPaused(false);
    ASSERT_TRUE(unit.host.waitForCount("POS FND", paused + 4));

    // Home: "OK", "PK", and the ticks end.
    unit.host.clear();
    ASSERT_TRUE(unit.port.write("MOT HOME 1 100"));
    ASSERT_TRUE(unit.host.waitForCount("PK", 1));
    const auto afterHome = unit.host.count("POS FND");
    EXPECT_FALSE(unit.host.waitForCount("POS FND", afterHome + 3, 30ms));
    // After "OK" the next line that is no tick is "PK".
    std::vector<std::string> answered;
    for (const auto& line : unit.host.lines()) {
        if (line != "POS FND")
            answered.push_back(line);
    }
    EXPECT_EQ(answered, (std::vector<std::string>{"OK", "PK"}));

    // A zero speed stops it as well.
    ASSERT_TRUE(unit.port.write("MOT FREE 1 7"));
    ASSERT_TRUE(unit.host.waitForCount("POS FND", afterHome + 3));
    ASSERT_TRUE(unit.port.write("MOT FREE 1 0"));
    unit.host.clear();
    EXPECT_FALSE(unit.host.waitForCount("POS FND", 3, 30ms));

    const std::lock_guard lock(rotationMutex);
    EXPECT_EQ(rotation, (std::vector<bool>{true, false, true, false}));
}

TEST(ControlEmulator, PositionFoundCanBeSentByHand)
{
    EmulatedUnit unit;
    ASSERT_TRUE(unit.port.open());
    ASSERT_TRUE(unit.host.waitForCount("READY", 1));
    unit.port.sendPositionFound();
    EXPECT_TRUE(unit.host.waitForCount("POS FND", 1));
}

TEST(ControlEmulator, OneDestructionCallbackAtATime)
{
    int calls = 0;
    {
        EmulatedUnit unit;
        unit.port.setDestructionCallback([&] { ++calls; });
        test::LogCapture log;
        EXPECT_THROW(unit.port.setDestructionCallback([&] { calls += 10; }), zv::LogicError);
        EXPECT_TRUE(log.contains("Multiple destuction callbacks not supported", spdlog::level::err));
    }
    EXPECT_EQ(calls, 1);
    {
        EmulatedUnit unit;
        unit.port.setDestructionCallback([&] { calls += 100; });
        unit.port.setDestructionCallback(nullptr);
    }
    EXPECT_EQ(calls, 1);
}

} // namespace
} // namespace zv::devices
