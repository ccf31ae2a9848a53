#include "devices/support/ICalibrationError.h"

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

ZVError CalibrationCameraBadGainError::userError() const
{
    return CalibrationBadGain();
}

std::string CalibrationCameraBadGainError::description() const
{
    return "ZVCalibK7::run: Error, could not set camera gain";
}

ZVError BadFringeQualityUnrecoverableError::userError() const
{
    return BadSignalError();
}

std::string BadFringeQualityUnrecoverableError::description() const
{
    return "BadFringeQualityUnrecoverableError";
}

ZVError CalibrationTm1GlobalError::userError() const
{
    return Tm1GlobalConvergence();
}

std::string CalibrationTm1GlobalError::description() const
{
    return "ZVCalibK7::run: Error, TM1 Global error.";
}

ZVError CalibrationLostSpotError::userError() const
{
    return LaserSpotLost();
}

std::string CalibrationLostSpotError::description() const
{
    return "ZVCalibK7::run: Error, TM1 lost spot.";
}

} // namespace zv::devices
