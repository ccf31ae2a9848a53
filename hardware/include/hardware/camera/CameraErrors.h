#pragma once

#include <zvtools/Exception.h>
#include <zvtools/ZVError.h>

#include <string>

namespace zv::devices {

/// The user error record of a camera that cannot be reached.
struct CameraNotFound : ZVError
{
    CameraNotFound();
    CameraNotFound(const CameraNotFound&) = default;
    CameraNotFound(CameraNotFound&&) = default;
};

/// A hardware failure with the user error record the microscope layer shows for it.
class IHardwareError : public zv::Exception
{
public:
    explicit IHardwareError(const std::string& message) : zv::Exception(message) {}
    IHardwareError(const IHardwareError& other) = default;

    void raise() const override = 0;
    IHardwareError* clone() const override = 0;
    virtual ZVError userError() const = 0;
    virtual std::string errorName() const = 0;
    /// Whether the microscope keeps the record as its pending error.
    virtual bool keepAsPendingError() const = 0;
    /// The fixed text the calibration's error report logs.
    virtual std::string description() const { return errorName(); }
    /// Whether the calibration reports the failure as a lost connection.
    virtual bool isConnectionLost() const { return false; }
};

/// No camera, or the camera could not be created or opened.
class CameraConnectionError : public IHardwareError
{
public:
    explicit CameraConnectionError(const std::string& message) : IHardwareError(message) {}
    CameraConnectionError(const CameraConnectionError& other) = default;

    void raise() const override { throw *this; }
    CameraConnectionError* clone() const override { return new CameraConnectionError(*this); }
    ZVError userError() const override;
    std::string errorName() const override { return "CameraConnectionError"; }
    bool keepAsPendingError() const override { return false; }
};

/// The camera sits on a USB 2 port, where it cannot run.
class CameraUSB2Error : public zv::Exception
{
public:
    explicit CameraUSB2Error(const std::string& message) : zv::Exception(message) {}
    CameraUSB2Error(const CameraUSB2Error& other) = default;

    void raise() const override { throw *this; }
    CameraUSB2Error* clone() const override { return new CameraUSB2Error(*this); }
};

} // namespace zv::devices
