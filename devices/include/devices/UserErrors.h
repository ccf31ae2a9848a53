/*
 * Gives each failure its own C++ type over the common base ZVError, so the code that meets a
 * failure picks a type and the constructor fills in the base. The types add no data members of
 * their own, so a record can be handed to whatever takes a ZVError, such as the error signals or
 * the list of connection errors. Copying one into a plain ZVError keeps the content of the base
 * and loses only the record's type.
 */
#pragma once

// The user error records of the microscope hardware and its calibration: one record per failure,
// each filling its ZVError with fixed texts. Device and calibration code constructs the matching
// record and passes it on; it never composes user texts itself. Every record has type Error and
// the one action Ok.

#include <zvtools/ZVError.h>

#include <string>

namespace zv::devices {

struct IlluminationBeamLost : ZVError
{
    IlluminationBeamLost();
    IlluminationBeamLost(const IlluminationBeamLost&) = default;
    // Declaring a move constructor deletes the implicit copy assignment, here and in the records
    // below: a record can be constructed, copied and moved, but not assigned to another of its
    // type.
    IlluminationBeamLost(IlluminationBeamLost&&) = default;
};

struct LaserSpotLost : ZVError
{
    LaserSpotLost();
    LaserSpotLost(const LaserSpotLost&) = default;
    LaserSpotLost(LaserSpotLost&&) = default;
};

struct CalibrationBadGain : ZVError
{
    CalibrationBadGain();
    CalibrationBadGain(const CalibrationBadGain&) = default;
    CalibrationBadGain(CalibrationBadGain&&) = default;
};

struct ReferenceBeamLost : ZVError
{
    ReferenceBeamLost();
    ReferenceBeamLost(const ReferenceBeamLost&) = default;
    ReferenceBeamLost(ReferenceBeamLost&&) = default;
};

struct BadSignalError : ZVError
{
    BadSignalError();
    BadSignalError(const BadSignalError&) = default;
    BadSignalError(BadSignalError&&) = default;
};

struct ControlConnectionFailure : ZVError
{
    // Stored in a std::vector<ZVError>, as the microscope implementation keeps its connection
    // errors, the record becomes a plain ZVError, so its type can't be recovered from that list.
    ControlConnectionFailure();
    ControlConnectionFailure(const ControlConnectionFailure&) = default;
    ControlConnectionFailure(ControlConnectionFailure&&) = default;
};

struct CameraUsb2Connection : ZVError
{
    CameraUsb2Connection();
    CameraUsb2Connection(const CameraUsb2Connection&) = default;
    CameraUsb2Connection(CameraUsb2Connection&&) = default;
};

struct ControlTimeout : ZVError
{
    ControlTimeout();
    ControlTimeout(const ControlTimeout&) = default;
    ControlTimeout(ControlTimeout&&) = default;
};

struct ConfigurationMissing : ZVError
{
    // Needs the serial number, so there is no default constructor; explicit keeps a bare string
    // from turning silently into this error.
    explicit ConfigurationMissing(const std::string& serialNumber);
    ConfigurationMissing(const ConfigurationMissing&) = default;
    ConfigurationMissing(ConfigurationMissing&&) = default;
};

struct FirmwareUpdateFailure : ZVError
{
    FirmwareUpdateFailure();
    FirmwareUpdateFailure(const FirmwareUpdateFailure&) = default;
    FirmwareUpdateFailure(FirmwareUpdateFailure&&) = default;
};

struct ControlDisconnection : ZVError
{
    ControlDisconnection();
    ControlDisconnection(const ControlDisconnection&) = default;
    ControlDisconnection(ControlDisconnection&&) = default;
};

struct CameraDisconnection : ZVError
{
    CameraDisconnection();
    CameraDisconnection(const CameraDisconnection&) = default;
    CameraDisconnection(CameraDisconnection&&) = default;
};

struct FluoDisconnection : ZVError
{
    FluoDisconnection();
    FluoDisconnection(const FluoDisconnection&) = default;
    FluoDisconnection(FluoDisconnection&&) = default;
};

struct StageDisconnection : ZVError
{
    StageDisconnection();
    StageDisconnection(const StageDisconnection&) = default;
    StageDisconnection(StageDisconnection&&) = default;
};

struct Tm1GlobalConvergence : ZVError
{
    Tm1GlobalConvergence();
    Tm1GlobalConvergence(const Tm1GlobalConvergence&) = default;
    Tm1GlobalConvergence(Tm1GlobalConvergence&&) = default;
};

struct CalibrationNotConverged : ZVError
{
    CalibrationNotConverged();
    CalibrationNotConverged(const CalibrationNotConverged&) = default;
    CalibrationNotConverged(CalibrationNotConverged&&) = default;
};

struct CameraTimeout : ZVError
{
    CameraTimeout();
    CameraTimeout(const CameraTimeout&) = default;
    CameraTimeout(CameraTimeout&&) = default;
};

// A sibling of CameraTimeout, not derived from it: code that takes a CameraTimeout does not accept
// this record, and only ZVError covers both.
struct CameraImageTimeout : ZVError
{
    CameraImageTimeout();
    CameraImageTimeout(const CameraImageTimeout&) = default;
    CameraImageTimeout(CameraImageTimeout&&) = default;
};

struct ScanningHeadTimeout : ZVError
{
    ScanningHeadTimeout();
    ScanningHeadTimeout(const ScanningHeadTimeout&) = default;
    ScanningHeadTimeout(ScanningHeadTimeout&&) = default;
};

struct UnexpectedDeviceError : ZVError
{
    // The text comes from the caller, so two records of this type can differ, unlike those built
    // without arguments. As with the serial number above, explicit rules out an implicit
    // conversion from a string.
    explicit UnexpectedDeviceError(const std::string& detail);
    UnexpectedDeviceError(const UnexpectedDeviceError&) = default;
    UnexpectedDeviceError(UnexpectedDeviceError&&) = default;
};

} // namespace zv::devices
