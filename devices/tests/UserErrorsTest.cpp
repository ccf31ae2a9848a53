#include "devices/UserErrors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace zv::devices;

struct Golden
{
    std::string name;
    ZVError record;
    std::string problem;
    std::string userAction;
    std::string explanation;
};

// The texts are shown to users character for character: the whole catalogue is the golden table.
TEST(UserErrors, GoldenCatalogue)
{
    const std::vector<Golden> catalogue{
        {"IlluminationBeamLost()", IlluminationBeamLost(), "err.1.1 Calibration failure",
         "Illumination beam could not be brought into the microscope objective",
         "Possible reasons:- Mounting medium too thick.- Object intersecting with Illumination beam.- Vertical wall of "
         "petri dish in the illumination beam path.- Thick optical interfaces (thick glass or plastic plates)"},
        {"LaserSpotLost()", LaserSpotLost(), "Calibration failure err.1.2",
         "Could not keep the laser into the microscope objective.",
         "Possible reasons:- Mounting medium too thick.- Object intersecting with Illumination beam.- Vertical wall of "
         "petri dish in the illumination beam path.- Thick optical interfaces (thick glass or plastic plates)"},
        {"CalibrationBadGain()", CalibrationBadGain(), "Calibration failure err.1.3", "Sample may be too absorbant",
         "If this error persists, please contact our customer service."},
        {"ReferenceBeamLost()", ReferenceBeamLost(), "Calibration failure err.1.4",
         "Reference beam could not be brought into the microscope camera",
         "Please contact Quorbel customer support for assistance"},
        {"BadSignalError()", BadSignalError(), "err.2.1 Bad signal",
         "The signal quality is too low for acquisition. Please make sure no absorbant object is in the field of view.",
         ""},
        {"ControlConnectionFailure()", ControlConnectionFailure(), "err.3.1 The connection to microscope failed",
         "Please make sure the microscope is switched on and that the USB 2.0 cable from the back is connected to your "
         "computer.",
         ""},
        {"CameraUsb2Connection()", CameraUsb2Connection(), "err.3.3 The connection to the camera failed",
         "The USB 3.0 cable coming from the camera seems to be connected to a USB 2.0 port instead of USB 3.0 port on "
         "your computer. A USB 3.0 port is required.",
         "If you are getting this error while using a USB 3.0 port please make sure your USB 3.0 adaptor drivers are "
         "installed."},
        {"ControlTimeout()", ControlTimeout(), "err.3.4 The connection to microscope failed",
         "Communication with the microscope could not be established. Please make sure the microscope rotating arm is "
         "not obstructed in any way. You may try to switch off and back on the microscope.",
         ""},
        {"ConfigurationMissing(\"ABC\")", ConfigurationMissing("ABC"),
         "err.3.5 Unable to find the configuration for your Morvane",
         "The software was unable to retrieve the configuration for your Morvane (S/N ABC). Check that you have "
         "internet connectivity, and then contact Quorbel's support. ",
         ""},
        {"ConfigurationMissing(\"\")", ConfigurationMissing(""),
         "err.3.5 Unable to find the configuration for your Morvane",
         "The software was unable to retrieve the configuration for your Morvane (S/N ). Check that you have internet "
         "connectivity, and then contact Quorbel's support. ",
         ""},
        {"FirmwareUpdateFailure()", FirmwareUpdateFailure(), "err.3.8 The firmware update of the microscope failed",
         "Please contact our customer support", ""},
        {"ControlDisconnection()", ControlDisconnection(), "err.3.9 The connection to microscope was interrupted",
         "Communication with the microscope was lost. Please make sure the microscope is switched on and that the USB "
         "2.0 cable from the back is connected to your computer.",
         ""},
        {"CameraDisconnection()", CameraDisconnection(), "err.3.10 The connection to camera was interrupted",
         "Communication with the camera was lost. Please make sure the USB 3.0 cable from the camera is connected to a "
         "USB 3 port on your computer",
         ""},
        {"FluoDisconnection()", FluoDisconnection(), "err.3.11 The connection to microscope was interrupted",
         "Communication with the microscope was lost. Please make sure the microscope is switched on and that the USB "
         "2.0 cable from the back is connected to your computer.",
         ""},
        {"StageDisconnection()", StageDisconnection(), "err.3.13 The connection to motorised stage was interrupted",
         "Communication with the motorised stage was lost. Please make sure that the motorised stage controller is "
         "switched on, that the two cables from the back are connected to the controller and the USB 2.0 cable is "
         "connected to your computer",
         ""},
        {"Tm1GlobalConvergence()", Tm1GlobalConvergence(), "Calibration failure err.5.1",
         "Could not bring back the laser into the microscope objective.",
         "Possible reasons:- Uneven medium volume between dishes/wells- Not enough/too much medium in dish/well- "
         "Uncentered wellplate"},
        {"CalibrationNotConverged()", CalibrationNotConverged(), "Calibration failure err.5.2",
         "Calibration procedure failed to converge with sufficient quality.",
         "Possible reasons:- Unclean sample with floating cells/particles- Unclean bottom side of cover glass- Too "
         "confluent sample"},
        {"CameraTimeout()", CameraTimeout(), "Unexpected device error",
         "If the error persists please contact our customer support.", "Camera timeout"},
        {"CameraImageTimeout()", CameraImageTimeout(), "Unexpected device error",
         "If the error persists please contact our customer support.", "Camera image timeout"},
        {"ScanningHeadTimeout()", ScanningHeadTimeout(), "Unexpected device error",
         "If the error persists please contact our customer support.", "Scanning head timeout"},
        {"UnexpectedDeviceError(\"Calibration check failed.\")", UnexpectedDeviceError("Calibration check failed."),
         "Unexpected device error", "If the error persists please contact our customer support.",
         "Calibration check failed."},
        {"UnexpectedDeviceError(\"\")", UnexpectedDeviceError(""), "Unexpected device error",
         "If the error persists please contact our customer support.", ""},
    };
    for (const Golden& g : catalogue) {
        SCOPED_TRACE(g.name);
        EXPECT_EQ(g.record.type, ZVError::Error);
        EXPECT_EQ(g.record.problem, g.problem);
        EXPECT_EQ(g.record.userAction, g.userAction);
        EXPECT_EQ(g.record.explanation, g.explanation);
        EXPECT_EQ(g.record.actions, std::vector<ZVError::Action>{ZVError::Ok});
    }
}

TEST(UserErrors, ConfigurationMissingPutsTheSerialBetweenTheTwoPieces)
{
    const std::string head = "The software was unable to retrieve the configuration for your Morvane (S/N ";
    const std::string tail = "). Check that you have internet connectivity, and then contact Quorbel's support. ";
    for (const std::string serial : {"", "QX7", "0123456789abcdef"}) {
        SCOPED_TRACE(serial);
        EXPECT_EQ(ConfigurationMissing(serial).userAction, head + serial + tail);
    }
    EXPECT_EQ(ConfigurationMissing("QX7").userAction.size(), head.size() + 3 + tail.size());
    EXPECT_EQ(ConfigurationMissing("QX7").userAction.back(), ' ');
}

TEST(UserErrors, RecordsTravelAsZvError)
{
    const ZVError copied = StageDisconnection();
    ZVError moved = Tm1GlobalConvergence();
    moved = copied;
    EXPECT_EQ(moved.problem, "err.3.13 The connection to motorised stage was interrupted");
}

} // namespace
