#pragma once

// The page's side of the channel tests: a node process running Qt's client script over the ws
// package that scripts/setup installs (ZV_WEBPANEL_PEER_DIR in the environment overrides the
// folder), its output taken line by line while this thread serves its events.

#include <testsupport/PeerProcess.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSocketNotifier>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
        : m_peer(argvOf(script, arguments),
                 {{"NODE_PATH", (peerDir() + QStringLiteral("/node_modules")).toStdString()}})
    {
        if (m_peer.outputHandle() >= 0) {
            m_notifier = std::make_unique<QSocketNotifier>(m_peer.outputHandle(), QSocketNotifier::Read);
            QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { take(); });
        }
    }
    ~NodePeer()
    {
        m_notifier.reset();
        m_peer.kill();
    }

    void send(const QString& line) { m_peer.write((line + QStringLiteral("\n")).toStdString()); }

    /// The first line from index on that starts with prefix (waiting for it); index moves past it.
    std::optional<QString> next(const QString& prefix)
    {
        std::optional<QString> found;
        serveUntil([&] {
            take();
            for (; m_read < m_lines.size(); ++m_read) {
                if (m_lines[m_read].startsWith(prefix)) {
                    found = m_lines[m_read++];
                    return true;
                }
            }
            return !m_notifier && m_peer.finished();
        });
        if (!found)
            ADD_FAILURE() << "no line starting with " << prefix.toStdString() << "; output: " << output();
        return found;
    }

    bool finished()
    {
        return serveUntil([&] {
            take();
            // The output ends with the peer: only then is it reaped.
            return !m_notifier && m_peer.finished();
        });
    }
    std::string output() const { return m_lines.join(QStringLiteral("\n")).toStdString(); }
    const QStringList& lines() const { return m_lines; }

    std::function<void(const QString&)> onLine;

private:
    static std::vector<std::string> argvOf(const QString& script, const QStringList& arguments)
    {
        std::vector<std::string> argv{"node", script.toStdString(), ZV_QWEBCHANNEL_JS};
        for (const QString& argument : arguments)
            argv.push_back(argument.toStdString());
        return argv;
    }

    /// Takes the whole lines that have arrived; the notifier goes once the output has ended.
    void take()
    {
        if (m_notifier)
            m_notifier->setEnabled(false);
        m_peer.readAvailable();
        while (const auto line = m_peer.nextLine(std::chrono::milliseconds(0))) {
            m_lines.push_back(QString::fromStdString(*line));
            if (onLine)
                onLine(m_lines.back());
        }
        if (m_peer.outputHandle() < 0)
            m_notifier.reset();
        else if (m_notifier)
            m_notifier->setEnabled(true);
    }

    zv::test::PeerProcess m_peer;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QStringList m_lines;
    qsizetype m_read = 0;
};

} // namespace zv::webpanel::test
