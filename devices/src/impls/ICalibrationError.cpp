#include "devices/impls/ICalibrationError.h"

#include "devices/UserErrors.h"

namespace zv::devices {

ZVError CalibrationInterrupted::userError() const
{
    return UnexpectedDeviceError("");
}

std::string CalibrationInterrupted::description() const
{
    return "CalibrationInterrupted";
}

ZVError CalibrationTm1LimitError::userError() const
{
    return IlluminationBeamLost();
}

std::string CalibrationTm1LimitError::description() const
{
    return "ZVCalibK7::run: Error, TM1 limits exceeded.";
}

ZVError CalibrationTmAuxLimitError::userError() const
{
    return ReferenceBeamLost();
}

std::string CalibrationTmAuxLimitError::description() const
{
    return "Reached Aux MEMS limits, can not continue process.";
}

ZVError CalibrationConnectionLostError::userError() const
{
    return ControlDisconnection();
}

std::string CalibrationConnectionLostError::description() const
{
    return "Calibration aborted due to lost connection.";
}

} // namespace zv::devices
