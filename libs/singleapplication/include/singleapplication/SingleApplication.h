#pragma once

// The application object of the applications: a QApplication that knows whether it is the
// first instance of its application for this user (the primary) or a later one (a secondary).
//
// The primary holds a lock file named after the application and the user, and listens on a
// local socket of the same name; a secondary that is allowed to run tells the primary it
// started. A lock left by a process that died is taken over. Lives on the main thread.

#include <QApplication>
#include <QByteArray>
#include <QString>

#include <memory>

class SingleApplication : public QApplication
{
    Q_OBJECT

public:
    /// Who shares one primary: the instances of one user, or every instance on this machine.
    enum class Mode
    {
        User,
        System
    };

    /// allowSecondary: whether a later instance runs as a secondary; without it a later
    /// instance ends its process (exit code 0) before the constructor returns.
    /// timeoutMs: how long to wait for the lock and for the primary's socket.
    /// userData: sent to the primary by a secondary and kept in the names of both.
    SingleApplication(int& argc, char** argv, bool allowSecondary = false, Mode mode = Mode::User, int timeoutMs = 1000,
                      const QByteArray& userData = {});
    ~SingleApplication() override;

    bool isPrimary() const;
    bool isSecondary() const;

    /// The name of the lock and of the primary's socket (application, mode's scope, user data).
    QString instanceKey() const;

Q_SIGNALS:
    /// In the primary: a secondary instance started (its user data).
    void instanceStarted(const QByteArray& userData);

private:
    struct Pimpl;
    std::unique_ptr<Pimpl> m_d;
};
