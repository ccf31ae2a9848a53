#include "LogindSleepInhibitor.h"

#include <logging/Logger.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>

namespace zv {

bool LogindSleepInhibitor::acquire()
{
    auto log = logger::getLogger("Foundation");
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        log->info("{}:{} No system bus to ask logind for a sleep inhibitor: {}", ZV_HERE,
                  bus.lastError().message().toStdString());
        return false;
    }
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                                       "org.freedesktop.login1.Manager", "Inhibit");
    const QString who =
        QCoreApplication::applicationName().isEmpty() ? QStringLiteral("Quorbel") : QCoreApplication::applicationName();
    call << QStringLiteral("sleep:idle") << who << QStringLiteral("Keeping the microscope workstation awake")
         << QStringLiteral("block");
    const QDBusReply<QDBusUnixFileDescriptor> reply = bus.call(call, QDBus::Block, 5000);
    if (!reply.isValid() || !reply.value().isValid()) {
        log->info("{}:{} logind refused the sleep inhibitor: {}", ZV_HERE, reply.error().message().toStdString());
        return false;
    }
    m_inhibitor = reply.value();
    return true;
}

void LogindSleepInhibitor::release()
{
    // Closing our copy of the descriptor ends the inhibitor.
    m_inhibitor = QDBusUnixFileDescriptor();
}

} // namespace zv
