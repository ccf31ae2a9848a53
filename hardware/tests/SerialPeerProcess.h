#pragma once

// The program zv_serial_peer run as a child process: an emulated instrument on the far end of a
// pseudo-terminal, for the wire-level tests. The terminal is reached through a link whose path is
// known before the peer starts, so that the port settings (the environment) are made before the
// child is spawned and never change while another thread spawns it. start returns once the
// terminal exists.

#include <testsupport/PeerProcess.h>
#include <testsupport/TemporaryDir.h>
#include <testsupport/WaitForFile.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace zv::devices::testing {

class SerialPeerProcess
{
public:
    explicit SerialPeerProcess(std::string instrument) : m_instrument(std::move(instrument))
    {
        const auto control = m_folder.path() / "control";
        if (::mkfifo(control.c_str(), 0600) != 0)
            throw std::runtime_error("mkfifo failed");
    }

    /// The link to the terminal's slave side (there once start returned).
    std::string terminalPath() const { return (m_folder.path() / "tty").string(); }

    void start()
    {
        m_peer = std::make_unique<zv::test::PeerProcess>(
            std::vector<std::string>{ZV_SERIAL_PEER, m_instrument, m_folder.path().string()});
        const auto slave = zv::test::waitForFile(m_folder.path() / "slave", std::chrono::seconds(20));
        if (!slave) {
            hangUp();
            throw std::runtime_error("the serial peer did not start: " + outcome().output);
        }
        m_slavePath = *slave;
    }

    ~SerialPeerProcess()
    {
        hangUp();
        if (m_peer)
            m_peer->wait();
    }

    SerialPeerProcess(const SerialPeerProcess&) = delete;
    SerialPeerProcess& operator=(const SerialPeerProcess&) = delete;

    const std::string& slavePath() const { return m_slavePath; }

    /// Closes the terminal as an unplugged instrument would; the peer then ends.
    void hangUp()
    {
        if (m_hungUp)
            return;
        m_hungUp = true;
        const int fd = ::open((m_folder.path() / "control").c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
            [[maybe_unused]] const auto written = ::write(fd, "hangup\n", 7);
            ::close(fd);
        }
    }

    /// Kills the peer as a crash or a pulled cable would: its terminal closes with it.
    void kill()
    {
        if (m_peer) {
            m_hungUp = true;
            m_peer->kill();
        }
    }

    /// Waits for the peer's end (after hangUp or kill).
    zv::test::ChildOutcome outcome()
    {
        if (!m_peer)
            return {};
        zv::test::ChildOutcome ended = m_peer->wait();
        return ended;
    }

private:
    std::string m_instrument;
    zv::test::TemporaryDir m_folder;
    std::unique_ptr<zv::test::PeerProcess> m_peer;
    std::string m_slavePath;
    bool m_hungUp = false;
};

} // namespace zv::devices::testing
