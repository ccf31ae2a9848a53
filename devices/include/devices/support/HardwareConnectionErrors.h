#pragma once

// The lost devices a calibration step reports: a Disconnection of the control unit, the
// fluorescence module or the stage is turned into one of these (the camera's is
// CameraConnectionError of the camera driver), so that it crosses the step's error transition as
// an exception with the user record to show.

#include <hardware/camera/CameraErrors.h>

#include <string>

namespace zv::devices {

/// The control unit was lost during a calibration step.
class ControlConnectionError : public IHardwareError
{
public:
    ControlConnectionError() : IHardwareError("") {}
    explicit ControlConnectionError(const std::string& message) : IHardwareError(message) {}
    ControlConnectionError(const ControlConnectionError& other) = default;

    void raise() const override { throw *this; }
    ControlConnectionError* clone() const override { return new ControlConnectionError(*this); }
    ZVError userError() const override;
    std::string errorName() const override { return "ControlConnectionError"; }
    bool keepAsPendingError() const override { return false; }
};

/// The fluorescence module was lost during a calibration step.
class FluoConnectionError : public IHardwareError
{
public:
    FluoConnectionError() : IHardwareError("") {}
    explicit FluoConnectionError(const std::string& message) : IHardwareError(message) {}
    FluoConnectionError(const FluoConnectionError& other) = default;

    void raise() const override { throw *this; }
    FluoConnectionError* clone() const override { return new FluoConnectionError(*this); }
    ZVError userError() const override;
    std::string errorName() const override { return "FluoConnectionError"; }
    bool keepAsPendingError() const override { return false; }
};

/// The stage was lost during a calibration step.
class StageConnectionError : public IHardwareError
{
public:
    StageConnectionError() : IHardwareError("") {}
    explicit StageConnectionError(const std::string& message) : IHardwareError(message) {}
    StageConnectionError(const StageConnectionError& other) = default;

    void raise() const override { throw *this; }
    StageConnectionError* clone() const override { return new StageConnectionError(*this); }
    ZVError userError() const override;
    std::string errorName() const override { return "StageConnectionError"; }
    bool keepAsPendingError() const override { return false; }
};

} // namespace zv::devices
