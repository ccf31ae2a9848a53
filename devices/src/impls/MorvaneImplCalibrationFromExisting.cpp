// The calibration from an existing record, wired by the microscope implementation: the states of
// the procedure turned into device commands and routed images, on the device thread.

#include "devices/impls/MorvaneImpl.h"

#include "DevicesLog.h"
#include "LaserSelections.h"
#include "devices/LogAndThrow.h"
#include "devices/UserErrors.h"
#include "devices/support/CalibrationsManager.h"
#include "devices/support/ICalibrationError.h"
#include "devices/support/ICalibrationHelper.h"
#include "impls/Morvane_P.h"
#include "devices/state/AutofocusState2.h"
#include "devices/state/FluoContinuous.h"
#include "devices/state/FluoOne.h"
#include "devices/state/HardwareAutofocusSnapshotState.h"
#include "devices/state/HardwareAutofocusState.h"
#include "devices/state/HoloContinuous.h"
#include "devices/state/HoloOneState.h"
#include "devices/state/SensitivityCalibration.h"
#include "devices/state/WhiteLight.h"
#include "devices/state/calibration/CalibCheckState.h"
#include "devices/state/calibration/CalibrationFromExisting.h"
#include "devices/state/calibration/FullCalibrationState.h"
#include "devices/utils/IterativeTimer.h"

#include <hardware/DeviceEvents.h>
#include <hardware/Disconnection.h>
#include <hardware/camera/CameraMode.h>
#include <hardware/camera/ICameraDevice.h>
#include <hardware/control/IControlFluo.h>
#include <hardware/control/IControlLaser.h>
#include <hardware/control/IControlRotatingArm.h>
#include <hardware/control/IZVControlDevice.h>
#include <hardware/fluo/IFluoDevice.h>
#include <hardware/stage/IMotorisedStageDevice.h>

#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <fmt/format.h>

#include <QAbstractState>
#include <QThread>
#include <QTimer>

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace zv::devices {

namespace {

using namespace std::chrono_literals;

} // namespace

// --- Calibration from an existing record ------------------------------------------------------

void MorvaneImpl::connectCalibFromExistingStates()
{
    ensureMicroscope();
    ensureCamera();
    state::calibstate::CalibrationFromExisting* state = d->calibrationFromExisting;
    connectCalibration(state, [this](calibration::CalibId id) { calibrationFromExistingInitialize(id); });
    connect(state, &state::calibstate::CalibrationFromExisting::onMoveForOpdScan, this, guard([this] {
                devicesLog()->debug("{}:{} Starting OPDScan procedure", ZV_HERE);
                m_control->arm().moveTo(static_cast<std::uint64_t>(m_config.calibration.opdSearchPos));
            }));
    // The scan runs from the event loop, after the transition that asked for it.
    connect(state, &state::calibstate::CalibrationFromExisting::onSearchOpdPos, this,
            [this] { QTimer::singleShot(0, this, [this] { calibrationFromExistingOpdScan(); }); });
    connect(state, &state::calibstate::CalibrationFromExisting::finishedSuccesfully, this,
            [this] { calibrationFromExistingFinalize(); });
    connect(state->preCheckState(), &state::calibstate::CalibCheckState::result, &calibrationEvents,
            &CalibrationEvents::preCheckResult);
    connect(state->postCheckState(), &state::calibstate::CalibCheckState::result, &calibrationEvents,
            &CalibrationEvents::postCheckResult);
}

void MorvaneImpl::calibrationFromExistingInitialize(calibration::CalibId id)
{
    state::calibstate::CalibrationFromExisting* state = d->calibrationFromExisting;
    try {
        if (!m_calibrationHelper) {
            logAndThrow<zv::LogicError>(ZV_HERE, "No configuration applied: there is no calibration to start from.");
        }
        CalibrationsManager& store = m_calibrationHelper->calibrations();
        if (state->requestsNewId()) {
            state->setCurrentCalibId(store.copyCalibrationOfCalibId(id), true);
        } else if (state->currentCalibId() != id) {
            const std::string text = fmt::format("[CalibId mismatch] Given calibId : {} is different from the current "
                                                 "calibId {}",
                                                 id.id(), state->currentCalibId().id());
            devicesLog()->error("{}:{} {}", ZV_HERE, text);
            // Reported as the procedure's failure: a throw would leave the state waiting forever.
            emit state->calibrationError(false, UnexpectedDeviceError(text));
            return;
        }
        const calibration::CalibId current = state->currentCalibId();
        m_calibrationHelper->sendSetRoiCalib(current);
        state->setCalib(store.getCalib(current));
        emit d->calibrationParamsSet();
    } catch (const Disconnection& lost) {
        d->catcher.onDisconnection(lost.moduleType());
    } catch (const std::exception& error) {
        devicesLog()->error("{}:{} Calibration from an existing record cannot start: {}", ZV_HERE, error.what());
        emit state->calibrationError(false, UnexpectedDeviceError(error.what()));
    }
}

void MorvaneImpl::calibrationFromExistingOpdScan()
{
    state::calibstate::CalibrationFromExisting* state = d->calibrationFromExisting;
    const auto scanError = [this, state](const ZVError& error) {
        d->catcher.run(d->guarded([this] {
            m_control->laser().setLaser(noLaser);
            m_camera->setCapture(false);
            m_control->arm().moveRelativeToPark(0);
        }));
        emit state->opdScanError(error);
    };
    const auto failed = [scanError](const char* text) { scanError(UnexpectedDeviceError(tr(text).toStdString())); };
    // A device found lost by the scan is the disconnection the microscope's thread hears of later
    // (or heard of already): reported as that one, whichever of the two ends the state.
    const auto lost = [this, state, scanError] {
        const bool camera = m_control && m_control->isReady() && m_camera && !m_camera->isReady();
        const ZVError disconnection = camera ? ZVError(CameraDisconnection()) : ZVError(ControlDisconnection());
        state->setDisconnected(disconnection);
        scanError(disconnection);
    };
    // Runs one part of the scan; a calibration failure ends the scan with its error (false).
    const auto scanPart = [scanError, failed, lost](const std::function<void()>& part) {
        try {
            part();
            return true;
        } catch (const CalibrationConnectionLostError&) {
            lost();
        } catch (const CalibrationTmAuxLimitError& error) {
            scanError(error.userError());
        } catch (const CalibrationInterrupted&) {
            failed("Procedure was requested to abort. Couldn't calibrate !");
        } catch (const ICalibrationError&) {
            failed("Unexpected calibError_t caught during OpdScan in CalibFromExisting ! Couldn't calibrate !");
        } catch (const zv::InvalidArgument&) {
            failed("Invalid OPD positions for scanning requested. Couldn't calibrate !");
        } catch (const zv::LogicError&) {
            failed("Invalid OPD positions for centering requested. Or fringe quality estimator is invalid. Couldn't "
                   "calibrate !");
        }
        return false;
    };
    const auto finish = [this] {
        m_control->laser().setLaser(noLaser);
        m_camera->setCapture(false);
        devicesLog()->debug("{}:{} Ending OPDScan procedure", ZV_HERE);
        emit d->opdScanDone();
    };
    try {
        ensureMicroscope();
        ensureCamera();
        if (!m_calibrationHelper) {
            logAndThrow<zv::LogicError>(ZV_HERE, "No configuration applied: the OPD cannot be searched.");
        }
    } catch (const std::exception& error) {
        scanError(UnexpectedDeviceError(error.what()));
        return;
    }
    d->catcher.run(d->guarded([this, state, scanPart, finish] {
        m_camera->setMode(CameraMode::Acquisition);
        m_camera->setCapture(true);
        m_control->laser().setLaser(holographyLaser);
        CalibRoiParams params = state->getCalibRoiParams();
        int found = 0;
        bool refill = false;
        const bool scanned = scanPart([this, state, &params, &found, &refill] {
            CalibrationsManager& store = m_calibrationHelper->calibrations();
            found = m_calibrationHelper->opdExhaustiveSearchAroundOpd(params.opdPos,
                                                                      m_config.calibration.opd3Global.opdSearchRange);
            params.opdTraj += found - params.opdPos;
            const int previous = store.ongoingCalib().opdPos;
            devicesLog()->debug("{}:{} previous_opd_pos, new_opd_pos: ({}, {})", ZV_HERE, previous, found);
            if (found == previous) {
                devicesLog()->debug("{}:{} Skipping fill fine OPD LUT as the best OPD position did not change",
                                    ZV_HERE);
                state->setOpdPosAndOpd3Calib(found, params.opdTraj);
            } else {
                m_control->laser().setObjectBeam(false);
                refill = true;
            }
        });
        if (!scanned) {
            return;
        }
        if (!refill) {
            finish();
            return;
        }
        // The object beam settles dark for 1.5 s before the fine table is filled at the new position
        // (an emulated unit's beam is dark once the command is written).
        constexpr auto beamSettling = 1500ms;
        const auto pause = m_control->settlePause(beamSettling);
        continueInState(state, pause, [this, state, scanPart, finish, params, found, rest = beamSettling - pause] {
            if (!m_calibrationHelper) {
                return;
            }
            m_control->settleDelays().delay(rest);
            const bool filled = scanPart([this, state, &params, found] {
                m_calibrationHelper->fillFineOpdLutFromOpdTrajectory(params.opdTraj, found, true);
                m_control->laser().setObjectBeam(true);
                m_calibrationHelper->calibrations().updateCurrentOpdPosition(found);
                state->setOpdPosAndOpd3Calib(found, params.opdTraj);
            });
            if (filled) {
                finish();
            }
        });
    }));
}

void MorvaneImpl::calibrationFromExistingFinalize()
{
    state::calibstate::CalibrationFromExisting* state = d->calibrationFromExisting;
    try {
        m_calibrationHelper->calibrations().setCalib(state->currentCalibId(), state->getCalibRoiParams());
    } catch (const std::exception& error) {
        devicesLog()->error("{}:{} The calibration cannot be stored: {}", ZV_HERE, error.what());
        emit state->calibrationError(false, UnexpectedDeviceError(error.what()));
        return;
    }
    emit state->calibrationFinished(state->currentCalibId(), state->getCalibrationQuality());
}

void MorvaneImpl::takeWhiteLightForFullCalibration()
{
    // One image only: the connection removes itself after the first.
    connect(
        this, &Morvane::newWhiteLightImage, this,
        [this](const zv::PlaneData<unsigned char>& image) {
            stopWhiteLight();
            d->fullCalibration->newWhiteLight(image);
        },
        Qt::SingleShotConnection);
    devicesLog()->info("{}:{} Full calibration error entered, taking whitelight.", ZV_HERE);
    startWhiteLight();
}

} // namespace zv::devices
