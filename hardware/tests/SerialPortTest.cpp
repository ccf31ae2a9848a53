/*
 * Runs a real SerialPort against the far end of a pseudo-terminal and checks line cutting,
 * writing, loss reports, failed opens and the write queue. The fixture maps a port number to the
 * peer's terminal, and openPort wires the port to a Received object. That object is filled from
 * the port's I/O thread, so a test sends through the peer, waits on Received and only then
 * compares.
 */
#include <hardware/serial/SerialPort.h>
#include <hardware/testing/PortSettings.h>
#include <hardware/testing/PtyPeer.h>
#include <hardware/testing/ScriptedSerialDevice.h>

#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace zv::devices {
namespace {

using namespace std::chrono_literals;
using testing::PtyPeer;

constexpr int PORT = 7;

// What the port hands to its owner, from the port's I/O thread.
class Received
{
public:
    // The handler keeps a pointer to this object, which therefore has to outlive the port. In the
    // tests it does: the ports are locals and this is a fixture member.
    LineHandler lineHandler()
    {
        return [this](const std::string& line) {
            const std::lock_guard lock(m_mutex);
            m_lines.push_back(line);
            m_changed.notify_all();
        };
    }
    LossHandler lossHandler()
    {
        return [this] {
            const std::lock_guard lock(m_mutex);
            ++m_losses;
            m_changed.notify_all();
        };
    }
    // Counts the lines since construction, not since the last wait, and gives false after five
    // seconds.
    bool waitForLines(std::size_t count)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 5s, [&] { return m_lines.size() >= count; });
    }
    bool waitForLoss()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 5s, [&] { return m_losses > 0; });
    }
    // Returns a copy taken under the lock, so the caller can compare it while the I/O thread goes
    // on adding.
    std::vector<std::string> lines() const
    {
        const std::lock_guard lock(m_mutex);
        return m_lines;
    }
    int losses() const
    {
        const std::lock_guard lock(m_mutex);
        return m_losses;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;
    int m_losses = 0;
};

class SerialPortOverPty : public ::testing::Test
{
protected:
    SerialPortOverPty() { m_settings.mapPort(PORT, m_peer.slavePath()); }

    // A failed open is noted without ending the test; the port is returned all the same.
    std::unique_ptr<SerialPort> openPort(const SerialPortOptions& options = testing::controlUnitOptions())
    {
        auto port = std::make_unique<SerialPort>(PORT, options, m_received.lineHandler(), m_received.lossHandler());
        EXPECT_TRUE(port->open());
        return port;
    }

    testing::PortSettings m_settings;
    PtyPeer m_peer;
    Received m_received;
};

TEST_F(SerialPortOverPty, CutsReceivedBytesIntoLines)
{
    const auto port = openPort();
    m_peer.send("OK\r\n");
    ASSERT_TRUE(m_received.waitForLines(1));
    m_peer.send("\r\n");       // a bare line end gives nothing
    m_peer.send("A\r\nB\r\n"); // two lines in one chunk
    m_peer.send("SPL\r");      // a terminator split across reads
    m_peer.send("\nEND\r\n");
    // Five in total: OK from before, A and B from one chunk, SPL joined from two sends, and END.
    // An empty line wrongly reported for the bare line end would spoil the comparison below.
    ASSERT_TRUE(m_received.waitForLines(5));
    EXPECT_EQ(m_received.lines(), (std::vector<std::string>{"OK", "A", "B", "SPL", "END"}));
    EXPECT_EQ(m_received.losses(), 0);
}

TEST_F(SerialPortOverPty, WritesLinesWithTheSendTerminator)
{
    const auto port = openPort();
    EXPECT_TRUE(port->write("PS"));
    EXPECT_TRUE(port->write("")); // nothing is written
    EXPECT_TRUE(port->write("G,1,2"));
    EXPECT_EQ(m_peer.nextLine(), "PS");
    EXPECT_EQ(m_peer.nextLine(), "G,1,2");
    // The raw bytes show what nextLine cannot: a single line feed ends each line, and the empty
    // write, although it returned true, left no bare one between the two.
    EXPECT_EQ(m_peer.received(), "PS\nG,1,2\n");
}

TEST_F(SerialPortOverPty, AnOverlongLineWithoutTerminatorIsALoss)
{
    zv::test::LogCapture log;
    const auto port = openPort();
    // 65537 bytes, one more than 64 KiB, with no terminator. The port reports a loss instead of
    // handing over a partial line.
    m_peer.send(std::string(64 * 1024 + 1, 'x'));
    ASSERT_TRUE(m_received.waitForLoss());
    EXPECT_TRUE(log.contains("without a line end", spdlog::level::err));
    EXPECT_TRUE(m_received.lines().empty());
}

TEST_F(SerialPortOverPty, APeerThatHangsUpIsALoss)
{
    // Declared before the port and so destroyed after it, which keeps the capture in place while
    // the I/O thread may still log.
    zv::test::LogCapture log;
    const auto port = openPort();
    m_peer.hangUp();
    ASSERT_TRUE(m_received.waitForLoss());
    EXPECT_TRUE(log.contains("SerialPort::listen", spdlog::level::err));
}

TEST_F(SerialPortOverPty, OpensOnceAndNotWithoutADevicePath)
{
    zv::test::LogCapture log;
    SerialPort unopened(PORT, testing::controlUnitOptions(), m_received.lineHandler(), m_received.lossHandler());
    EXPECT_FALSE(unopened.write("X"));
    auto port = openPort();
    EXPECT_FALSE(port->open());
    EXPECT_TRUE(log.contains("port is already opened...", spdlog::level::err));

    // No path is mapped to this number, so open fails before there is a device to try.
    SerialPort unknown(12345, testing::controlUnitOptions(), m_received.lineHandler(), m_received.lossHandler());
    EXPECT_FALSE(unknown.open());
    EXPECT_TRUE(log.contains("Empty port name!", spdlog::level::err));
    EXPECT_FALSE(unknown.write("X"));

    // A line setting the terminal refuses closes the port again.
    auto oneAndAHalf = testing::controlUnitOptions();
    oneAndAHalf.stopBits = 1;
    SerialPort refused(PORT, oneAndAHalf, m_received.lineHandler(), m_received.lossHandler());
    // The first port has to let go of the terminal before the next open, so that the failure comes
    // from the line setting and not from a terminal in use.
    port.reset();
    EXPECT_FALSE(refused.open());
    EXPECT_TRUE(log.contains("Error configuring serial port: " + m_peer.slavePath(), spdlog::level::err));
    EXPECT_FALSE(refused.write("X"));

    // Here the number does have a path, but nothing exists there; the error then names the path
    // instead of complaining about an empty one.
    m_settings.mapPort(8, (m_settings.folder() / "missing").string());
    SerialPort missing(8, testing::controlUnitOptions(), m_received.lineHandler(), m_received.lossHandler());
    EXPECT_FALSE(missing.open());
    EXPECT_TRUE(log.contains("Error opening serial port: " + (m_settings.folder() / "missing").string()));
}

TEST_F(SerialPortOverPty, WarnsWhenWritesPileUpAndGivesUpTheDrainOnStop)
{
    // Nobody reads from here on, so the first long write cannot finish and later ones stay queued
    // behind it.
    m_peer.stopReading();
    auto port = openPort();
    zv::test::LogCapture log;
    // A line larger than the terminal's buffer stays in flight while nobody reads.
    ASSERT_TRUE(port->write(std::string(1 << 20, 'w')));
    // Ten waiting lines are still tolerated; the megabyte in flight is not counted among them. Q11
    // brings the first warning and Q12 a second, so the warning comes with each write beyond ten,
    // not once.
    for (int queued = 1; queued <= 10; ++queued)
        ASSERT_TRUE(port->write("Q" + std::to_string(queued)));
    EXPECT_FALSE(log.contains("Messages to be sent are piling up"));
    ASSERT_TRUE(port->write("Q11"));
    EXPECT_EQ(log.matching("Messages to be sent are piling up").size(), 1u);
    ASSERT_TRUE(port->write("Q12"));
    EXPECT_EQ(log.matching("Messages to be sent are piling up").size(), 2u);

    const auto before = std::chrono::steady_clock::now();
    // Destroying the port gives the pending writes a limited time. The lower bound shows that it
    // does wait for them, the upper one that a peer which reads nothing cannot block it for good.
    port.reset();
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_GE(took, 450ms);
    EXPECT_LT(took, 5s);
}

} // namespace
} // namespace zv::devices
