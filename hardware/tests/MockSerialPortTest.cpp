/*
 * Drives an emulated serial port from the host's side and checks what comes back, with a
 * controller whose verdicts each test chooses. A command goes through write and the controller's
 * command filter to the script; a reply line passes the reply filter and reaches the handlers of
 * Host on the port's worker thread. Host therefore guards its data with a mutex, and tests wait on
 * its condition variable before they look. Destroying the port ends the worker, after which
 * nothing more can arrive.
 */
#include <hardware/serial/MockSerialPortController.h>
#include <hardware/testing/ScriptedEmulatorPort.h>

#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <future>
#include <thread>

namespace zv::devices {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedEmulatorPort;

// A controller whose answers a test sets.
class SteeredController : public MockSerialPortController
{
public:
    bool canOpen() override { return openAllowed; }
    void portClosed() override { ++closed; }
    int filterCommand(const std::string&) override { return commandVerdict; }
    // 2 reports a lost connection to the host, 1 drops the line and 0 lets it through.
    int filterReply(const std::string& line) override { return line == "CUT" ? 2 : line == "DROP" ? 1 : 0; }

    std::atomic<bool> openAllowed{true};
    std::atomic<int> commandVerdict{0};
    std::atomic<int> closed{0};
};

// What the host side receives, on which thread.
struct Host
{
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;
    // Grows together with lines under the mutex, so threads[i] is the thread that delivered
    // lines[i].
    std::vector<std::thread::id> threads;
    int disconnections = 0;

    // The handler holds this, so a Host must outlive the port it is given to.
    LineHandler lineHandler()
    {
        return [this](const std::string& line) {
            const std::lock_guard lock(mutex);
            lines.push_back(line);
            threads.push_back(std::this_thread::get_id());
            changed.notify_all();
        };
    }
    LossHandler disconnection()
    {
        return [this] {
            const std::lock_guard lock(mutex);
            ++disconnections;
            changed.notify_all();
        };
    }
    // Gives up with false after 5 s. It returns as soon as count lines are there, so it cannot
    // show that no further line follows.
    bool waitFor(std::size_t count)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 5s, [&] { return lines.size() >= count; });
    }
};

class EmulatedPort : public ::testing::Test
{
protected:
    std::unique_ptr<ScriptedEmulatorPort> makePort(ScriptedEmulatorPort::Script script = {})
    {
        return std::make_unique<ScriptedEmulatorPort>(m_controller, nullptr, m_host.lineHandler(),
                                                      m_host.disconnection(), std::move(script));
    }

    std::shared_ptr<SteeredController> m_controller = std::make_shared<SteeredController>();
    Host m_host;
};

TEST_F(EmulatedPort, DeliversReplyLinesInOrderOnItsWorkerThread)
{
    auto port = makePort({{"WELCOME", {"ZV", "", "FW 1.6", "CM ZV-K5"}}});
    ASSERT_TRUE(port->open());
    ASSERT_TRUE(port->write("WELCOME"));
    ASSERT_TRUE(m_host.waitFor(3));
    port.reset(); // nothing more comes: the empty line was never delivered
    EXPECT_EQ(m_host.lines, (std::vector<std::string>{"ZV", "FW 1.6", "CM ZV-K5"}));
    EXPECT_NE(m_host.threads[0], std::this_thread::get_id());
    EXPECT_EQ(m_host.threads[0], m_host.threads[1]);
    EXPECT_EQ(m_host.threads[1], m_host.threads[2]);
}

TEST_F(EmulatedPort, WritesFollowTheController)
{
    auto port = makePort({{"GO", {"OK"}}});
    EXPECT_FALSE(port->write("GO")); // not open yet
    EXPECT_TRUE(port->commands().empty());
    m_controller->openAllowed = false;
    EXPECT_FALSE(port->open());
    EXPECT_FALSE(m_controller->isOpen());
    m_controller->openAllowed = true;
    ASSERT_TRUE(port->open());
    EXPECT_TRUE(m_controller->isOpen());

    struct Case
    {
        int verdict;
        bool written;
        bool handled;
    };
    // Verdict 1 reports success although the command never reaches the script; 2 and -1 both fail
    // the write. The count is compared with the one before, as the port keeps the commands of
    // earlier rows.
    for (const Case c : {Case{0, true, true}, Case{1, true, false}, Case{2, false, false}, Case{-1, false, false}}) {
        SCOPED_TRACE(c.verdict);
        m_controller->commandVerdict = c.verdict;
        const auto before = port->commands().size();
        EXPECT_EQ(port->write("GO"), c.written);
        EXPECT_EQ(port->commands().size(), before + (c.handled ? 1 : 0));
    }
}

TEST_F(EmulatedPort, AnEmulatorThatThrowsFailsTheWrite)
{
    // Commands in the last set make the emulator throw; the exception ends inside write, which
    // logs its text and returns false.
    auto port =
        std::make_unique<ScriptedEmulatorPort>(m_controller, nullptr, m_host.lineHandler(), m_host.disconnection(),
                                               ScriptedEmulatorPort::Script{}, std::set<std::string>{"XYZ"});
    ASSERT_TRUE(port->open());
    zv::test::LogCapture log;
    EXPECT_FALSE(port->write("XYZ"));
    EXPECT_TRUE(log.contains("Fake Scripted cannot handle \"XYZ\": unsupported command XYZ", spdlog::level::err));
}

TEST_F(EmulatedPort, TheReplyFilterDropsOrCutsTheConnection)
{
    MockSerialPort* opened = nullptr;
    ScriptedEmulatorPort port(
        m_controller, [&](MockSerialPort& self) { opened = &self; }, m_host.lineHandler(), m_host.disconnection());
    ASSERT_TRUE(port.open());
    EXPECT_EQ(opened, &port);
    // The first CUT does not keep KEEP from arriving: four injected lines give one delivered line
    // and two losses.
    for (const char* line : {"DROP", "CUT", "KEEP", "CUT"})
        ASSERT_TRUE(m_controller->inject(line));
    ASSERT_TRUE(m_host.waitFor(1));
    const std::lock_guard lock(m_host.mutex);
    EXPECT_EQ(m_host.lines, std::vector<std::string>{"KEEP"});
    EXPECT_EQ(m_host.disconnections, 2);
}

TEST_F(EmulatedPort, KeepsOneDelayedTaskAndStopsPromptly)
{
    auto port = makePort();
    std::atomic<int> first{0};
    std::promise<std::chrono::steady_clock::time_point> second;
    const auto posted = std::chrono::steady_clock::now();
    port->postDelayed(200, [&] { ++first; });
    // Replaces the task still waiting: the first was due at 200 ms, yet it has not run when this
    // one runs after 500 ms.
    port->postDelayed(500, [&] { second.set_value(std::chrono::steady_clock::now()); });
    auto ran = second.get_future();
    ASSERT_EQ(ran.wait_for(5s), std::future_status::ready);
    EXPECT_GE(ran.get() - posted, 500ms);
    EXPECT_EQ(first, 0);

    std::atomic<bool> pendingRan{false};
    // A minute is far beyond the 2 s allowed below, so a destructor that waited for its pending
    // task would fail the test.
    port->postDelayed(60000, [&] { pendingRan = true; });
    const auto before = std::chrono::steady_clock::now();
    port.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
    EXPECT_FALSE(pendingRan);
    // Closing is reported once on destruction, even though this test did not open the port.
    EXPECT_EQ(m_controller->closed, 1);
    EXPECT_FALSE(m_controller->isOpen());
    EXPECT_FALSE(m_controller->inject("LATE"));
}

TEST_F(EmulatedPort, RequiresADisconnectionFunction)
{
    // Caught by hand instead of with EXPECT_THROW, because the message is checked too.
    try {
        ScriptedEmulatorPort port(m_controller, nullptr, m_host.lineHandler(), nullptr);
        ADD_FAILURE() << "no exception";
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "Please provide a disconnection function (even empty)");
    }
}

} // namespace
} // namespace zv::devices
