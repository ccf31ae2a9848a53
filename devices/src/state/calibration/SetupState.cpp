/*
 * Brings the unit and the camera to a known starting point for a calibration, in one pass of
 * runProcedure. The unit comes first: arm position, four obstructed mirrors and an empty OPD
 * trajectory and table. Then the camera is restarted in calibration mode with the laser on, and a
 * bounded wait for capture ends the step. A missing device or a camera that does not start ends it
 * with CalibrationConnectionLostError.
 */
#include "devices/state/calibration/SetupState.h"

#include "devices/LogAndThrow.h"
#include "devices/support/DeviceActiveContext.h"
#include "devices/support/ICalibrationError.h"
#include "devices/support/ICalibrationHelper.h"
#include "devices/utils/WaitTimeout.h"

#include <hardware/camera/ICameraDevice.h>
#include <hardware/control/IControlLaser.h>
#include <hardware/control/IControlMems.h>
#include <hardware/control/IControlOpd.h>
#include <hardware/control/IControlRotatingArm.h>
#include <hardware/control/IZVControlDevice.h>
#include <logging/Logger.h>

#include <QFutureInterface>

#include <chrono>
#include <string>

namespace zv::devices::state::calibstate {

namespace {

// Both time arguments of waitTimeout and the log text use this value, so they agree.
constexpr int GRAB_START_TIMEOUT_MS = 50;
constexpr int OBSTRUCTED_MIRRORS = 4;

} // namespace

SetupState::SetupState(QState* parent) : FullCalibrationSubState("Setup", parent) {}

SetupState::~SetupState() = default;

bool SetupState::runProcedure()
{
    // The later steps open their own contexts under this one.
    deviceActiveContext().makeActiveSubcontext("Setup");
    IZVControlDevice* unit = control();
    ICameraDevice* cam = camera();
    if (unit == nullptr || cam == nullptr)
        logAndThrow<CalibrationConnectionLostError>(ZV_HERE, "");

    unit->arm().setFullTurnPosition(0);
    unit->arm().resetPreparationPosition();
    const auto& mems = config().calibration.mems;
    // Mirrors 0 to 3 read the entry of the same index, so the configuration needs at least four.
    for (int mirror = 0; mirror < OBSTRUCTED_MIRRORS; ++mirror) {
        const auto& settings = mems[static_cast<std::size_t>(mirror)];
        unit->mems().setObstructedPosition(mirror, {settings.obstPosX, settings.obstPosY});
    }
    unit->opd().clearTrajectory();
    unit->opd().clearLut();

    // The future is optional: without one the start goes unreported and the setup runs on.
    if (QFutureInterface<void>* future = helper()->calibrationFutureInterface())
        future->reportStarted();
    setProgress(0);

    unit->synchronise(std::chrono::milliseconds(500));
    // Capture stays off while mode and trigger change, so that no frame is taken between the old
    // settings and the new.
    cam->setCapture(false);
    cam->setMode(CameraMode::Calibration);
    unit->setCalibrationTrigger();
    cam->setCapture(true);
    unit->laser().setLaser(1);
    unit->laser().setTemporaryResistance(unit->laser().storedResistance());

    if (waitTimeout([cam] { return cam->isCapturing(); }, GRAB_START_TIMEOUT_MS, GRAB_START_TIMEOUT_MS))
        return true;
    // One line: the time-out is the log text, the error itself carries no message.
    logAndThrow<CalibrationConnectionLostError>(
        logger::located(ZV_HERE, "Camera couldn't be started at beginning of calibration. Timeout = "
                                     + std::to_string(GRAB_START_TIMEOUT_MS)),
        "", spdlog::level::err);
}

} // namespace zv::devices::state::calibstate
