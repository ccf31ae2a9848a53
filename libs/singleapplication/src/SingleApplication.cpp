/*
 * Elects one primary among the instances that share a key and lets the later ones announce
 * themselves to it. The constructor does the work: it derives the key, tries the lock file, and
 * the outcome fixes the role for the object's lifetime. A primary then listens on a local socket
 * named by the key and turns what it receives into instanceStarted. A secondary writes its data to
 * that socket, then either carries on or ends the process.
 */
#include "singleapplication/SingleApplication.h"

#include <logging/Logger.h>

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>

#include <cstdlib>
#include <unistd.h>

namespace {

auto logger()
{
    return zv::logger::getLogger("Application");
}

QString userName()
{
    // Without USER the numeric user id stands in, so the key still differs between users.
    const QByteArray user = qgetenv("USER");
    return user.isEmpty() ? QString::number(::getuid()) : QString::fromLocal8Bit(user);
}

// A short name: local socket paths are limited to about a hundred bytes.
QString keyFor(const QString& application, SingleApplication::Mode mode, const QByteArray& userData)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(application.toUtf8());
    hash.addData(QByteArrayView("\n"));
    if (mode == SingleApplication::Mode::User)
        hash.addData(userName().toUtf8());
    // The separators are hashed even when no user name is, so a user-wide key and a wider one
    // never hash the same text: "app\nann\nx" against "app\n\nx". As userData is hashed too,
    // instances find each other only when they pass the same bytes.
    hash.addData(QByteArrayView("\n"));
    hash.addData(userData);
    return QStringLiteral("zv-single-") + QString::fromLatin1(hash.result().toHex().left(24));
}

} // namespace

struct SingleApplication::Pimpl
{
    QString key;
    std::unique_ptr<QLockFile> lock;
    QLocalServer* server = nullptr;
    bool primary = false;
};

SingleApplication::SingleApplication(int& argc, char** argv, bool allowSecondary, Mode mode, int timeoutMs,
                                     const QByteArray& userData)
    : QApplication(argc, argv), m_d(std::make_unique<Pimpl>())
{
    m_d->key = keyFor(applicationName(), mode, userData);
    const QString folder =
        mode == Mode::User ? QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) : QDir::tempPath();
    m_d->lock = std::make_unique<QLockFile>(
        QDir(folder.isEmpty() ? QDir::tempPath() : folder).filePath(m_d->key + QStringLiteral(".lock")));
    // The lock stays ours as long as this process runs: only a dead holder makes it stale.
    m_d->lock->setStaleLockTime(0);
    // Waits up to timeoutMs for the holder to let go, so a secondary's constructor can block that
    // long before it even connects.
    m_d->primary = m_d->lock->tryLock(timeoutMs);

    if (m_d->primary) {
        m_d->server = new QLocalServer(this);
        // Must stay behind the lock: run by a secondary, this would remove the running primary's
        // socket.
        QLocalServer::removeServer(m_d->key); // a socket left by a primary that died
        m_d->server->setSocketOptions(mode == Mode::User ? QLocalServer::UserAccessOption
                                                         : QLocalServer::WorldAccessOption);
        // A failure here is only logged: the instance stays primary through its lock, but later
        // ones cannot reach it.
        if (!m_d->server->listen(m_d->key))
            logger()->warn("The primary instance cannot listen for later instances: {}",
                           m_d->server->errorString().toStdString());
        connect(m_d->server, &QLocalServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, hence the loop.
            while (QLocalSocket* socket = m_d->server->nextPendingConnection()) {
                connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
                connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                    const QByteArray data = socket->readAll();
                    logger()->info("A secondary instance started");
                    Q_EMIT instanceStarted(data);
                    socket->disconnectFromServer();
                });
            }
        });
        logger()->info("This instance of {} is the primary instance", applicationName().toStdString());
        return;
    }

    logger()->info("This instance of {} is a secondary instance (primary process {})", applicationName().toStdString(),
                   [&] {
                       qint64 pid = 0;
                       QString host, application;
                       return m_d->lock->getLockInfo(&pid, &host, &application) ? pid : qint64{0};
                   }());
    QLocalSocket socket;
    socket.connectToServer(m_d->key);
    if (socket.waitForConnected(timeoutMs)) {
        // Empty data goes out as one space, because writing no bytes would never raise readyRead
        // in the primary.
        socket.write(userData.isEmpty() ? QByteArray(" ") : userData);
        socket.waitForBytesWritten(timeoutMs);
        socket.disconnectFromServer();
    }
    if (!allowSecondary) {
        logger()->info("Secondary instances are not allowed: this one ends");
        zv::logger::flush();
        std::exit(0);
    }
}

SingleApplication::~SingleApplication()
{
    // Closing comes before unlocking: the next primary may listen under the same key as soon as
    // the lock is free.
    if (m_d->server)
        m_d->server->close();
    if (m_d->primary)
        m_d->lock->unlock();
}

bool SingleApplication::isPrimary() const
{
    return m_d->primary;
}

bool SingleApplication::isSecondary() const
{
    return !m_d->primary;
}

QString SingleApplication::instanceKey() const
{
    return m_d->key;
}
