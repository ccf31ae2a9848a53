#pragma once

// The microscope's information signals: the control unit's firmware update and the configuration
// file's signature. Has no parent and stays on the thread that built the microscope; the
// microscope implementation emits the firmware signals (on a failed update firmwareUpdating(false)
// first, then firmwareUpdateFailed); the web interface listens to unsignedConfigFile.

#include <zvtools/ZVError.h>

#include <QObject>

namespace zv::devices {

class MorvaneInfo : public QObject
{
    Q_OBJECT
public:
    MorvaneInfo();
    ~MorvaneInfo() override;

signals:
    void firmwareUpdating(bool isUpdating) const;
    void firmwareUpdateFailed(const ZVError& error) const;
    void unsignedConfigFile() const;
};

} // namespace zv::devices
