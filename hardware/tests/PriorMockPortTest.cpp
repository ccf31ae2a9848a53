/*
 * Writes command lines to an emulated stage controller through its port and checks both the reply
 * lines and what became of the stage object behind it. In the fixture, ask sends a command and
 * waits until the port's line handler has stored the answer. The clock stands still until a test
 * moves it, except where the reply delay is measured. On the wire the first number is the stage's
 * y and the second its x, both in micrometres, and z is in tenths of a micrometre.
 */
#include <hardware/factory/MockStagePortController.h>
#include <hardware/stage/PriorMockPort.h>

#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>

namespace zv::devices {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Steady time that moves only when the test says so, or follows the real clock.
class TestClock
{
public:
    Clock::time_point now() const
    {
        return m_real ? Clock::now() : Clock::time_point(std::chrono::nanoseconds(m_nanoseconds.load()));
    }
    void advance(std::chrono::nanoseconds step) { m_nanoseconds += step.count(); }
    // One way only: from here on advance no longer changes what now returns.
    void followRealTime() { m_real = true; }
    MockStagePortController::Clock function()
    {
        return [this] { return now(); };
    }

private:
    std::atomic<bool> m_real{false};
    std::atomic<std::int64_t> m_nanoseconds{std::chrono::nanoseconds(1h).count()};
};

double micrometres(const Distance& distance)
{
    return distance.count() * 1e6;
}

// The emulated stage controller spoken to directly through its port, as the serial device would.
class PriorEmulator : public ::testing::Test
{
protected:
    PriorEmulator()
    {
        m_port = std::make_unique<PriorMockPort>(
            m_stage, nullptr,
            [this](const std::string& line) {
                const std::lock_guard lock(m_mutex);
                m_lines.push_back(line);
                m_times.push_back(m_clock.now());
                m_changed.notify_all();
            },
            [] {});
        EXPECT_TRUE(m_port->open());
    }

    /// Writes command and returns the count lines it answers.
    std::vector<std::string> ask(const std::string& command, std::size_t count = 1)
    {
        std::unique_lock lock(m_mutex);
        const std::size_t before = m_lines.size();
        // Released for the write, since the line handler needs the same mutex to store the answer.
        lock.unlock();
        EXPECT_TRUE(m_port->write(command));
        lock.lock();
        EXPECT_TRUE(m_changed.wait_for(lock, 5s, [&] { return m_lines.size() >= before + count; }));
        // Hands back everything since the write, so a surplus line already there also fails the
        // comparison; after a timeout the result is short or empty.
        return {m_lines.begin() + static_cast<std::ptrdiff_t>(before), m_lines.end()};
    }

    TestClock m_clock;
    std::shared_ptr<MockStagePortController> m_stage =
        std::make_shared<MockStagePortController>(Distance(0.01), 0ms, m_clock.function());
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;
    std::vector<Clock::time_point> m_times;
    // Declared last and so destroyed first, while the mutex and vectors used by its handler still
    // exist.
    std::unique_ptr<PriorMockPort> m_port;
};

TEST_F(PriorEmulator, EveryCommandOfTheTableGetsItsReply)
{
    EXPECT_EQ(m_port->description(), "Fake Prior");
    struct Row
    {
        std::string command;
        std::vector<std::string> replies;
    };
    // "$" comes before "G": the clock stands still, so after that move it would answer "1".
    const Row rows[] = {
        {"SERIAL", {"1234567890"}},
        {"VERSION", {"999"}},
        {"?", {"STAGE = XY", "FOCUS = Z", "END"}},
        {"$", {"0"}},
        {"P", {"0,0,0"}},
        {"G -100,-200", {"R"}},
        {"SIS", {"R"}},
        {"VS 1,2", {"R"}},
        {"I", {"R"}},
        {"SWLC Y", {"0"}},
        {"PY 400", {"0"}},
        {"BLSH 1,25000", {"0"}},
        {"COMP 0", {"0"}},
        {"CURRENT 1 300 200 100", {"0"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.command);
        EXPECT_EQ(ask(row.command, row.replies.size()), row.replies);
    }
}

TEST_F(PriorEmulator, MovesFollowTheAxisExchangeAndUnits)
{
    EXPECT_EQ(ask("G -100,-200"), std::vector<std::string>{"R"});
    Position target = m_stage->targetPosition();
    EXPECT_NEAR(micrometres(target.coord(Axis::X)), -200, 1e-6);
    EXPECT_NEAR(micrometres(target.coord(Axis::Y)), -100, 1e-6);
    EXPECT_NEAR(micrometres(target.coord(Axis::Z)), 0, 1e-6);
    EXPECT_EQ(ask("$"), std::vector<std::string>{"1"});
    // The longer way, 200 micrometres, takes 20 ms at 10 mm per second.
    m_clock.advance(1s);
    EXPECT_EQ(ask("$"), std::vector<std::string>{"0"});
    EXPECT_EQ(ask("P"), std::vector<std::string>{"-100,-200,0"});

    ask("G -100,-200,-50");
    EXPECT_NEAR(micrometres(m_stage->targetPosition().coord(Axis::Z)), -5, 1e-6);
    // The clock stands still during these four moves, so the stage itself is still at z 0. The z
    // target of -5 survives the relative and the single-axis moves because they build on the last
    // target, not on the position reached.
    ask("GR -10,0,0");
    EXPECT_NEAR(micrometres(m_stage->targetPosition().coord(Axis::Y)), -110, 1e-6);
    ask("GX -500");
    EXPECT_NEAR(micrometres(m_stage->targetPosition().coord(Axis::Y)), -500, 1e-6);
    ask("GY -500");
    target = m_stage->targetPosition();
    EXPECT_NEAR(micrometres(target.coord(Axis::X)), -500, 1e-6);
    EXPECT_NEAR(micrometres(target.coord(Axis::Z)), -5, 1e-6);

    m_clock.advance(1s);
    m_stage->startMovement(Position(Distance(-0.001), Distance(-0.002), Distance(-0.0003)));
    m_clock.advance(1s);
    EXPECT_EQ(ask("PY 400"), std::vector<std::string>{"0"});
    // The first number is y, -2 mm or -2000 micrometres; the last is z, -0.3 mm or -3000 tenths.
    // The "PY 400" just before does not shift the reading.
    EXPECT_EQ(ask("P"), std::vector<std::string>{"-2000,-1000,-3000"});
    // Fewer than two numbers are refused without reading a missing one.
    EXPECT_EQ(ask("G 5"), std::vector<std::string>{"E"});
}

TEST_F(PriorEmulator, AnUnknownCommandFailsTheWrite)
{
    // Known names fail as well when the case, the arguments or the length is wrong.
    for (const std::string& command :
         std::vector<std::string>{"serial", "PY -400", "G", "CURRENT 4 1 2 3", std::string(300, 'P')}) {
        SCOPED_TRACE(command.substr(0, 20));
        test::LogCapture log;
        EXPECT_FALSE(m_port->write(command));
        EXPECT_TRUE(log.contains("message " + command + " didn't match any supported command!", spdlog::level::err));
    }
}

TEST(PriorEmulatorLag, RepliesComeNoSoonerThanTheCommandLag)
{
    TestClock clock;
    // The manual clock would give the write and the reply the same time, so the delay has to be
    // measured with the real one.
    clock.followRealTime();
    auto stage = std::make_shared<MockStagePortController>(Distance(0.01), 30ms, clock.function());
    std::mutex mutex;
    std::condition_variable arrived;
    std::optional<Clock::time_point> replyTime;
    PriorMockPort port(
        stage, nullptr,
        [&](const std::string&) {
            const std::lock_guard lock(mutex);
            replyTime = clock.now();
            arrived.notify_all();
        },
        [] {});
    ASSERT_TRUE(port.open());
    const auto written = clock.now();
    ASSERT_TRUE(port.write("SERIAL"));
    std::unique_lock lock(mutex);
    ASSERT_TRUE(arrived.wait_for(lock, 5s, [&] { return replyTime.has_value(); }));
    EXPECT_GE(*replyTime - written, 30ms);
}

} // namespace
} // namespace zv::devices
