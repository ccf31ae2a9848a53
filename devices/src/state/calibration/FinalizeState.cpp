/*
 * Ends a full calibration: it closes the diagnostics context, switches the laser and the capture
 * off and hands the ongoing calibration to the store.
 */
#include "devices/state/calibration/FinalizeState.h"

#include "devices/LogAndThrow.h"
#include "devices/support/CalibrationsManager.h"
#include "devices/support/DeviceActiveContext.h"
#include "devices/support/ICalibrationError.h"
#include "devices/support/ICalibrationHelper.h"

#include <hardware/camera/ICameraDevice.h>
#include <hardware/control/IControlLaser.h>
#include <hardware/control/IZVControlDevice.h>
#include <logging/Logger.h>

namespace zv::devices::state::calibstate {

FinalizeState::FinalizeState(QState* parent) : FullCalibrationSubState("Finalize", parent) {}

FinalizeState::~FinalizeState() = default;

bool FinalizeState::runProcedure()
{
    // Comes before the device check, so the context is popped even when a device is lost.
    deviceActiveContext().pop();
    IZVControlDevice* unit = control();
    ICameraDevice* cam = camera();
    if (unit == nullptr || cam == nullptr)
        logAndThrow<CalibrationConnectionLostError>(logger::located(ZV_HERE, ""), "", spdlog::level::err);
    unit->laser().setLaser(0);
    cam->setCapture(false);
    // The full calibration reads the store's current identifier afterwards.
    CalibrationsManager& calibrations = helper()->calibrations();
    // Reached only with both devices present; a lost connection throws above and nothing is added
    // to the store.
    calibrations.addNewCalib(calibrations.ongoingCalib(), true);
    logger::getLogger("Devices")->debug("{}:{} Calibration DONE!", ZV_HERE);
    return true;
}

} // namespace zv::devices::state::calibstate
