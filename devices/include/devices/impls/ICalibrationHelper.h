#pragma once

// The calibration helper, one per configured microscope, shared by the calibration procedures and
// the recording states. Created and used on the device thread.
// Skeleton: the configuration it was built with and its hardware abstraction; the calibration
// operations come with the procedures that call them.

#include <definitions/microscope/Configuration.h>

#include <QObject>

#include <memory>
#include <string>

namespace zv::devices {

namespace state {
class HardwareAbstraction;
}

class ICalibrationHelper : public QObject
{
    Q_OBJECT
public:
    ICalibrationHelper() = default;
    ~ICalibrationHelper() override = default;

    virtual const zv::Configuration& config() = 0;
    virtual std::shared_ptr<state::HardwareAbstraction> hardware() = 0;

    /// The well plate of the calibrations that follow (its identifier).
    virtual void setWellplateUuid(const std::string& uuid) { m_wellplateUuid = uuid; }
    const std::string& wellplateUuid() const { return m_wellplateUuid; }

private:
    std::string m_wellplateUuid;
};

} // namespace zv::devices
