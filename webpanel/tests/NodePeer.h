#pragma once

// The page's side of the channel tests: a node process running Qt's client script over the ws
// package that scripts/setup installs (ZV_WEBPANEL_PEER_DIR in the environment overrides the
// folder), its output taken line by line while this thread serves its events.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

namespace zv::webpanel::test {

inline constexpr int PEER_TIMEOUT_MS = 30000;

/// Waits, serving the event loop, until condition holds; false at the deadline.
inline bool serveUntil(const std::function<bool()>& condition, int timeoutMs = PEER_TIMEOUT_MS)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

inline QString peerDir()
{
    if (const char* dir = std::getenv("ZV_WEBPANEL_PEER_DIR"); dir && *dir)
        return QString::fromLocal8Bit(dir);
    return QStringLiteral(ZV_WEBPANEL_PEER_DIR_DEFAULT);
}

/// A node peer: Qt's client script over ws, one process per test. By default the channel tests' peer
/// script; every line it writes is also handed to onLine, when given, as it arrives.
class NodePeer
{
public:
    explicit NodePeer(const QStringList& arguments, const QString& script = QStringLiteral(ZV_CHANNEL_PEER_SCRIPT))
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("NODE_PATH"), peerDir() + QStringLiteral("/node_modules"));
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&m_process, &QProcess::readyRead, [this] {
            m_buffer += m_process.readAll();
            qsizetype end;
            while ((end = m_buffer.indexOf('\n')) >= 0) {
                m_lines.push_back(QString::fromUtf8(m_buffer.left(end)));
                m_buffer.remove(0, end + 1);
                if (onLine)
                    onLine(m_lines.back());
            }
        });
        m_process.start(QStringLiteral("node"), QStringList{script, QStringLiteral(ZV_QWEBCHANNEL_JS)} + arguments);
    }
    ~NodePeer()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(PEER_TIMEOUT_MS);
        }
    }

    void send(const QString& line) { m_process.write((line + QStringLiteral("\n")).toUtf8()); }

    /// The first line from index on that starts with prefix (waiting for it); index moves past it.
    std::optional<QString> next(const QString& prefix)
    {
        std::optional<QString> found;
        serveUntil([&] {
            for (; m_read < m_lines.size(); ++m_read) {
                if (m_lines[m_read].startsWith(prefix)) {
                    found = m_lines[m_read++];
                    return true;
                }
            }
            return m_process.state() == QProcess::NotRunning && !m_process.bytesAvailable();
        });
        if (!found)
            ADD_FAILURE() << "no line starting with " << prefix.toStdString() << "; output: " << output();
        return found;
    }

    bool finished()
    {
        return serveUntil([&] { return m_process.state() == QProcess::NotRunning; });
    }
    std::string output() const { return m_lines.join(QStringLiteral("\n")).toStdString(); }
    const QStringList& lines() const { return m_lines; }

    std::function<void(const QString&)> onLine;

private:
    QProcess m_process;
    QByteArray m_buffer;
    QStringList m_lines;
    qsizetype m_read = 0;
};

} // namespace zv::webpanel::test
