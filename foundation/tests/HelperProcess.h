#pragma once

// The foundation's test helper program as a real child process of the test, and waiting for a
// process to end with a time limit.

#include <QProcess>
#include <QStringList>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace zv::test {

class HelperProcess
{
public:
    explicit HelperProcess(const QStringList& arguments)
    {
        m_process.start(QString::fromUtf8(ZV_FOUNDATION_TEST_HELPER), arguments);
    }
    ~HelperProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

    /// The next line the helper prints, without its line end; empty when none comes in time.
    std::string readLine(int timeoutMs = 10000)
    {
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(timeoutMs))
                return {};
        }
        return m_process.readLine().trimmed().toStdString();
    }

    int pid() const { return static_cast<int>(m_process.processId()); }
    QProcess& process() { return m_process; }

private:
    QProcess m_process;
};

/// True once the process has ended (or was already gone), false when it still runs at the limit.
inline bool waitForProcessEnd(int pid, std::chrono::milliseconds timeout)
{
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0)
        return true;
    pollfd entry{pidfd, POLLIN, 0};
    const bool ended = ::poll(&entry, 1, static_cast<int>(timeout.count())) > 0;
    ::close(pidfd);
    return ended;
}

} // namespace zv::test
