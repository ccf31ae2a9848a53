#pragma once

// The errors a calibration step raises: each tells the user record to show, a fixed description
// and whether it stands for a lost connection. The message given at construction is the thrown
// text; raise throws a copy and clone returns one on the heap, so errors cross state transitions
// as shared pointers.

#include <zvtools/Exception.h>
#include <zvtools/ZVError.h>

#include <string>

namespace zv::devices {

class ICalibrationError : public zv::Exception
{
public:
    explicit ICalibrationError(const std::string& message) : zv::Exception(message) {}
    ICalibrationError(const ICalibrationError&) = default;
    ~ICalibrationError() override = default;

    void raise() const override = 0;
    ICalibrationError* clone() const override = 0;

    virtual ZVError userError() const = 0;
    virtual std::string description() const = 0;
    virtual bool isConnectionLoss() const = 0;
};

/// The user or the microscope stopped the calibration.
class CalibrationInterrupted : public ICalibrationError
{
public:
    explicit CalibrationInterrupted(const std::string& message) : ICalibrationError(message) {}
    void raise() const override { throw *this; }
    CalibrationInterrupted* clone() const override { return new CalibrationInterrupted(*this); }
    ZVError userError() const override;
    std::string description() const override;
    bool isConnectionLoss() const override { return false; }
};

/// The main mirror would leave its range.
class CalibrationTm1LimitError : public ICalibrationError
{
public:
    explicit CalibrationTm1LimitError(const std::string& message) : ICalibrationError(message) {}
    void raise() const override { throw *this; }
    CalibrationTm1LimitError* clone() const override { return new CalibrationTm1LimitError(*this); }
    ZVError userError() const override;
    std::string description() const override;
    bool isConnectionLoss() const override { return false; }
};

/// An auxiliary mirror would leave its range.
class CalibrationTmAuxLimitError : public ICalibrationError
{
public:
    explicit CalibrationTmAuxLimitError(const std::string& message) : ICalibrationError(message) {}
    void raise() const override { throw *this; }
    CalibrationTmAuxLimitError* clone() const override { return new CalibrationTmAuxLimitError(*this); }
    ZVError userError() const override;
    std::string description() const override;
    bool isConnectionLoss() const override { return false; }
};

/// The camera or the control unit is gone or not ready.
class CalibrationConnectionLostError : public ICalibrationError
{
public:
    explicit CalibrationConnectionLostError(const std::string& message) : ICalibrationError(message) {}
    void raise() const override { throw *this; }
    CalibrationConnectionLostError* clone() const override { return new CalibrationConnectionLostError(*this); }
    ZVError userError() const override;
    std::string description() const override;
    bool isConnectionLoss() const override { return true; }
};

/// The camera gain could not be set while tuning the laser levels.
class CalibrationCameraBadGainError : public ICalibrationError
{
public:
    explicit CalibrationCameraBadGainError(const std::string& message) : ICalibrationError(message) {}
    void raise() const override { throw *this; }
    CalibrationCameraBadGainError* clone() const override { return new CalibrationCameraBadGainError(*this); }
    ZVError userError() const override;
    std::string description() const override;
    bool isConnectionLoss() const override { return false; }
};

/// The fringes are too poor, or the intensity too low, for the instrument to count as calibrated.
class BadFringeQualityUnrecoverableError : public ICalibrationError
{
public:
    explicit BadFringeQualityUnrecoverableError(const std::string& message) : ICalibrationError(message) {}
    void raise() const override { throw *this; }
    BadFringeQualityUnrecoverableError* clone() const override { return new BadFringeQualityUnrecoverableError(*this); }
    ZVError userError() const override;
    std::string description() const override;
    bool isConnectionLoss() const override { return false; }
};

/// The global TM1 correction did not converge.
class CalibrationTm1GlobalError : public ICalibrationError
{
public:
    explicit CalibrationTm1GlobalError(const std::string& message) : ICalibrationError(message) {}
    void raise() const override { throw *this; }
    CalibrationTm1GlobalError* clone() const override { return new CalibrationTm1GlobalError(*this); }
    ZVError userError() const override;
    std::string description() const override;
    bool isConnectionLoss() const override { return false; }
};

/// The laser spot is not within the objective.
class CalibrationLostSpotError : public ICalibrationError
{
public:
    explicit CalibrationLostSpotError(const std::string& message) : ICalibrationError(message) {}
    void raise() const override { throw *this; }
    CalibrationLostSpotError* clone() const override { return new CalibrationLostSpotError(*this); }
    ZVError userError() const override;
    std::string description() const override;
    bool isConnectionLoss() const override { return false; }
};

} // namespace zv::devices
