#pragma once

// The two events that carry the result of an object-store fetch from the worker to the provider's
// thread. Each class has its own event type, registered with Qt once per process.

#include <definitions/microscope/Configuration.h>

#include <QEvent>
#include <QString>

namespace zv {

class ZVConfigurationFoundEvent : public QEvent
{
public:
    explicit ZVConfigurationFoundEvent(Configuration configuration);

    static QEvent::Type eventType();
    const Configuration& configuration() const { return m_configuration; }

private:
    Configuration m_configuration;
};

class ZVConfigurationNotFoundEvent : public QEvent
{
public:
    explicit ZVConfigurationNotFoundEvent(QString deviceSerial);

    static QEvent::Type eventType();
    const QString& deviceSerial() const { return m_deviceSerial; }

private:
    QString m_deviceSerial;
};

} // namespace zv
