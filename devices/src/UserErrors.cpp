/*
 * Defines the errors shown to the microscope's user, as ZVError subclasses whose constructors do
 * nothing but pass fixed texts to the base. Each has the Error level, three texts in a fixed order
 * and a single Ok choice. ConfigurationMissing and UnexpectedDeviceError also take a text from the
 * caller; the others need no arguments. Texts used by several errors are constants at the top, so
 * a change to one reaches each class that uses it.
 */
#include "devices/UserErrors.h"

namespace zv::devices {

namespace {

// Shared by IlluminationBeamLost and LaserSpotLost. Adjacent literals are joined as they stand, so
// the space at the end of the first piece is needed between "of" and "petri".
const char* const beamPathReasons =
    "Possible reasons:- Mounting medium too thick.- Object intersecting with Illumination beam.- Vertical wall of "
    "petri dish in the illumination beam path.- Thick optical interfaces (thick glass or plastic plates)";
// Shared by ControlDisconnection and FluoDisconnection, whose messages then differ in their codes
// alone.
const char* const controlLost = "Communication with the microscope was lost. Please make sure the microscope is "
                                "switched on and that the USB 2.0 cable from the back is connected to your computer.";
// Used with unexpectedAction by the three timeouts and UnexpectedDeviceError; the last text is
// what tells those errors apart.
const char* const unexpectedProblem = "Unexpected device error";
const char* const unexpectedAction = "If the error persists please contact our customer support.";

} // namespace

// The code leads the first text here, as in "err.1.1 Calibration failure", but follows it in
// LaserSpotLost, as in "Calibration failure err.1.2". Code that searches for an error code must
// not assume its position.
IlluminationBeamLost::IlluminationBeamLost()
    : ZVError(ZVError::Error, "err.1.1 Calibration failure",
              "Illumination beam could not be brought into the microscope objective", beamPathReasons, {ZVError::Ok})
{
}

LaserSpotLost::LaserSpotLost()
    : ZVError(ZVError::Error, "Calibration failure err.1.2", "Could not keep the laser into the microscope objective.",
              beamPathReasons, {ZVError::Ok})
{
}

// The third text gives advice here, where the two errors above list possible reasons.
CalibrationBadGain::CalibrationBadGain()
    : ZVError(ZVError::Error, "Calibration failure err.1.3", "Sample may be too absorbant",
              "If this error persists, please contact our customer service.", {ZVError::Ok})
{
}

ReferenceBeamLost::ReferenceBeamLost()
    : ZVError(ZVError::Error, "Calibration failure err.1.4",
              "Reference beam could not be brought into the microscope camera",
              "Please contact Quorbel customer support for assistance", {ZVError::Ok})
{
}

// The empty string holds the place of the third text. The arguments are positional, so leaving it
// out would shift the choices into its slot.
BadSignalError::BadSignalError()
    : ZVError(
        ZVError::Error, "err.2.1 Bad signal",
        "The signal quality is too low for acquisition. Please make sure no absorbant object is in the field of view.",
        "", {ZVError::Ok})
{
}

// Shares its heading with ControlTimeout apart from the code, 3.1 against 3.4: this one asks about
// power and cable, the other about an obstructed arm.
ControlConnectionFailure::ControlConnectionFailure()
    : ZVError(ZVError::Error, "err.3.1 The connection to microscope failed",
              "Please make sure the microscope is switched on and that the USB 2.0 cable from the back is connected to "
              "your computer.",
              "", {ZVError::Ok})
{
}

CameraUsb2Connection::CameraUsb2Connection()
    : ZVError(ZVError::Error, "err.3.3 The connection to the camera failed",
              "The USB 3.0 cable coming from the camera seems to be connected to a USB 2.0 port instead of USB 3.0 "
              "port on your computer. A USB 3.0 port is required.",
              "If you are getting this error while using a USB 3.0 port please make sure your USB 3.0 adaptor drivers "
              "are installed.",
              {ZVError::Ok})
{
}

// Also what Morvane::makeTimeoutError() returns, converted to the base type.
ControlTimeout::ControlTimeout()
    : ZVError(ZVError::Error, "err.3.4 The connection to microscope failed",
              "Communication with the microscope could not be established. Please make sure the microscope rotating "
              "arm is not obstructed in any way. You may try to switch off and back on the microscope.",
              "", {ZVError::Ok})
{
}

// The serial number is inserted as given: "1234" yields "(S/N 1234)", and an empty one yields
// "(S/N )". refusedWithoutSetUp raises this error when no configuration was applied.
ConfigurationMissing::ConfigurationMissing(const std::string& serialNumber)
    : ZVError(ZVError::Error, "err.3.5 Unable to find the configuration for your Morvane",
              "The software was unable to retrieve the configuration for your Morvane (S/N " + serialNumber
                  + "). Check that you have internet connectivity, and then contact Quorbel's support. ",
              "", {ZVError::Ok})
{
}

FirmwareUpdateFailure::FirmwareUpdateFailure()
    : ZVError(ZVError::Error, "err.3.8 The firmware update of the microscope failed",
              "Please contact our customer support", "", {ZVError::Ok})
{
}

ControlDisconnection::ControlDisconnection()
    : ZVError(ZVError::Error, "err.3.9 The connection to microscope was interrupted", controlLost, "", {ZVError::Ok})
{
}

// Has its own text instead of controlLost, because the camera is connected by a USB 3.0 cable and
// the control link by a USB 2.0 one.
CameraDisconnection::CameraDisconnection()
    : ZVError(ZVError::Error, "err.3.10 The connection to camera was interrupted",
              "Communication with the camera was lost. Please make sure the USB 3.0 cable from the camera is connected "
              "to a USB 3 port on your computer",
              "", {ZVError::Ok})
{
}

FluoDisconnection::FluoDisconnection()
    : ZVError(ZVError::Error, "err.3.11 The connection to microscope was interrupted", controlLost, "", {ZVError::Ok})
{
}

StageDisconnection::StageDisconnection()
    : ZVError(ZVError::Error, "err.3.13 The connection to motorised stage was interrupted",
              "Communication with the motorised stage was lost. Please make sure that the motorised stage controller "
              "is switched on, that the two cables from the back are connected to the controller and the USB 2.0 cable "
              "is connected to your computer",
              "", {ZVError::Ok})
{
}

// Lists its own reasons, about medium volume and plate centring, and does not share
// beamPathReasons with the other laser error.
Tm1GlobalConvergence::Tm1GlobalConvergence()
    : ZVError(ZVError::Error, "Calibration failure err.5.1",
              "Could not bring back the laser into the microscope objective.",
              "Possible reasons:- Uneven medium volume between dishes/wells- Not enough/too much medium in dish/well- "
              "Uncentered wellplate",
              {ZVError::Ok})
{
}

// Concerns a procedure that ran without reaching sufficient quality, so its reasons are about the
// sample and the cover glass.
CalibrationNotConverged::CalibrationNotConverged()
    : ZVError(ZVError::Error, "Calibration failure err.5.2",
              "Calibration procedure failed to converge with sufficient quality.",
              "Possible reasons:- Unclean sample with floating cells/particles- Unclean bottom side of cover glass- "
              "Too confluent sample",
              {ZVError::Ok})
{
}

// In this group the contact advice is the second text and the specific cause the third, so a
// display that omits the third text shows the same message for each of them.
CameraTimeout::CameraTimeout()
    : ZVError(ZVError::Error, unexpectedProblem, unexpectedAction, "Camera timeout", {ZVError::Ok})
{
}

CameraImageTimeout::CameraImageTimeout()
    : ZVError(ZVError::Error, unexpectedProblem, unexpectedAction, "Camera image timeout", {ZVError::Ok})
{
}

ScanningHeadTimeout::ScanningHeadTimeout()
    : ZVError(ZVError::Error, unexpectedProblem, unexpectedAction, "Scanning head timeout", {ZVError::Ok})
{
}

// The detail is passed on unchanged as the third text, the place where the timeouts above put
// their fixed cause. With an empty detail the message names no cause.
UnexpectedDeviceError::UnexpectedDeviceError(const std::string& detail)
    : ZVError(ZVError::Error, unexpectedProblem, unexpectedAction, detail, {ZVError::Ok})
{
}

} // namespace zv::devices
