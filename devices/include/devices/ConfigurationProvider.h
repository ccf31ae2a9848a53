#pragma once

// The source of the microscope configuration. The owner connects to both signals, then calls or
// invokes configurationRequested with the instrument's serial number; each request is answered
// by exactly one of the two signals, either before configurationRequested returns or later from
// the provider's own thread, so receivers must not assume either. A delivered configuration is
// complete (members absent from the source keep their defaults) and carries the outcome of its
// signature check. The provider lives on the thread that created it and stays usable after an
// answer. A provider that cannot deliver logs the reason and answers configurationNotFound; no
// exception leaves the slot.

#include <definitions/microscope/Configuration.h>

#include <QObject>
#include <QString>

class ConfigurationProvider : public QObject
{
    Q_OBJECT

public:
    /// Parentless.
    ConfigurationProvider();
    ~ConfigurationProvider() override;

signals:
    void configurationFound(zv::Configuration configuration);
    void configurationNotFound(QString deviceSerial);

public slots:
    virtual void configurationRequested(QString deviceSerial) = 0;
};
