// The acquisition state's way to its first location and the calibration check there.

#include "AcquisitionStatePrivate.h"

#include "acquisition/LiveMetrics.h"

#include <devices/Morvane.h>
#include <devices/UserErrors.h>

#include <logging/Logger.h>
#include <zvtools/Callbacks.h>

namespace zv::acquisition {

// ---- first location and calibration -----------------------------------------------------------

void AcquisitionState::Pimpl::onMoveTo1st()
{
    procedure->liveMetrics().setAcquisitionStartingTimestamp();
    busyLimitsWaited = 0;
    takeFirstLocationWhenAllowed();
}

void AcquisitionState::Pimpl::takeFirstLocationWhenAllowed()
{
    // A stage still moving (the park that ended the acquisition before, a user's move) would refuse
    // the first requests of this one, and its stop would pass for the arrival at the first
    // location; a microscope still busy (a run that ended on a failure is being put back) refuses
    // every move until it is idle again. Either way the first location is asked for once the stage
    // may move. Each wait is connected before the stage is asked, so that a change in between is
    // not missed.
    breakStageConnection();
    const auto again = [this] {
        breakStageConnection();
        if (procedure)
            takeFirstLocationWhenAllowed();
    };
    // A wait looks again once in a while: a report missed in between does not leave it for good.
    firstLocationWatchdog.start(firstLocationLimit);
    stageConnection = connect(&microscope, &zv::devices::Morvane::stageMovementStopped, this, again);
    if (microscope.stageIsMoving()) {
        log()->debug("{}:{} The stage is moving: the 1st location is taken once it stops", ZV_HERE);
        return;
    }
    breakStageConnection();
    // A stage that is not ready at all never allows a move: asked all the same, its refusal ends
    // the run.
    if (microscope.stageIsReady() && !microscope.stageCanDoTranslation()) {
        firstLocationWatchdog.start(firstLocationLimit);
        stageConnection = connect(&microscope, &zv::devices::Morvane::stageMovementAllowed, this, again);
        if (!microscope.stageCanDoTranslation()) {
            log()->debug("{}:{} The microscope holds the stage: the 1st location is taken once it allows moves",
                         ZV_HERE);
            return;
        }
        breakStageConnection();
    }
    // A microscope still in an operation that an ended run left under way (its autofocus being
    // stopped) takes the requests that follow the arrival (the calibration check) from idle only,
    // and drops them otherwise: the first location is asked for once it is idle again.
    if (!microscope.isIdle()) {
        // A live image left on (the white light a calibration failure showed before the
        // connection was lost and the run waited to resume) never ends by itself: the run, which
        // needs the microscope now, ends it.
        if (microscope.isWhiteLightOn()) {
            log()->info("{}:{} The white light is still on: it is stopped for the 1st location", ZV_HERE);
            microscope.stopWhiteLight();
        }
        firstLocationWatchdog.start(firstLocationLimit);
        stageConnection = connect(&microscope, &zv::devices::Morvane::idleEntered, this, again);
        if (!microscope.isIdle()) {
            log()->debug("{}:{} The microscope is busy: the 1st location is taken once it is idle", ZV_HERE);
            return;
        }
        breakStageConnection();
    }
    goTo1st();
}

void AcquisitionState::Pimpl::goTo1st()
{
    const Location first = procedure->locations()[0];
    firstLocationInWell = procedure->wellPlate().locationIsWithinWell(first);
    if (firstLocationInWell) {
        breakStageConnection();
        stageConnection =
            connect(&microscope, &zv::devices::Morvane::stageMovementStopped, this, &Pimpl::onArrivedAt1st);
        // A refused move never stops: the refusal ends the run with its reason.
        QObject::disconnect(refusalConnection);
        refusalConnection = connect(&microscope, &zv::devices::Morvane::movementNotAllowed, this, [this] {
            failFirstLocation("The stage refused the move to the 1st location",
                              zv::devices::UnexpectedDeviceError(
                                  "The stage refused to move to the first location: the microscope blocked its "
                                  "movement"));
        });
        // Nor does a move the device failed to make: its error ends the run, told with its text.
        QObject::disconnect(deviceErrorConnection);
        deviceErrorConnection =
            connect(&microscope, &zv::devices::Morvane::unexpectedError, this, [this](const ZVError& error) {
                failFirstLocation("The microscope failed on the way to the 1st location: " + error.explanation, error);
            });
        firstMoveAsked = true;
        firstMoveAskedAgain = false;
        firstLocationWatchdog.start(firstLocationLimit);
        log()->debug("{}:{} Moving to 1st location {}", ZV_HERE, first.str());
        procedure->moveToLocation(microscope, first);
    } else {
        log()->debug("{}:{} Location not valid, 1st location is here", ZV_HERE);
        breakStageConnection();
        emit atLocation();
    }
}

void AcquisitionState::Pimpl::failFirstLocation(const std::string& text, const ZVError& reason)
{
    breakStageConnection();
    log()->error("{}:{} {}", ZV_HERE, text);
    lastCalibrationError = reason;
    emit firstLocationRefused();
}

void AcquisitionState::Pimpl::onFirstLocationWatchdog()
{
    if (!procedure)
        return;
    if (!firstMoveAsked) {
        // Still waiting for the stage or the microscope: look again, but a microscope that stays
        // busy or holds the stage through two limits (what a run left under way ends within one)
        // ends the run. A stage on its way is waited for.
        if (!microscope.stageIsMoving() && ++busyLimitsWaited >= 2) {
            const auto seconds =
                std::chrono::duration_cast<std::chrono::seconds>(busyLimitsWaited * firstLocationLimit).count();
            failFirstLocation("The microscope stayed busy: the 1st location was not taken",
                              zv::devices::UnexpectedDeviceError("The microscope stayed busy for "
                                                                 + std::to_string(seconds)
                                                                 + " s and never took the move to the first location"));
            return;
        }
        takeFirstLocationWhenAllowed();
        return;
    }
    // A move that goes on is waited for; one that neither stops nor moves is asked once more (a
    // stop the stage reported before the wait could see it), then ends the run.
    if (microscope.stageIsMoving()) {
        firstLocationWatchdog.start(firstLocationLimit);
        return;
    }
    if (!firstMoveAskedAgain) {
        firstMoveAskedAgain = true;
        log()->warn("{}:{} The stage neither moves nor reached the 1st location: asked again", ZV_HERE);
        firstLocationWatchdog.start(firstLocationLimit);
        procedure->moveToLocation(microscope, procedure->locations()[0]);
        return;
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(firstLocationLimit).count();
    failFirstLocation("The stage did not reach the 1st location",
                      zv::devices::UnexpectedDeviceError("The stage did not reach the first location within "
                                                         + std::to_string(seconds) + " s of its last move"));
}

void AcquisitionState::Pimpl::onArrivedAt1st()
{
    if (!procedure) {
        log()->warn("{}:{} moveTo1stLocationConnection called with no acq object", ZV_HERE);
        return;
    }
    breakStageConnection();
    log()->trace("{}:{} At 1st location", ZV_HERE);
    emit atLocation();
}

void AcquisitionState::Pimpl::onCalibrationChecking()
{
    const ParametrizedAreaList areas = setup->acquisitionSettings().areas();
    bool anyRefractiveIndex = false;
    for (const auto& area : areas)
        anyRefractiveIndex = anyRefractiveIndex || area.riFireEach().value() != 0;
    if (!anyRefractiveIndex) {
        emit skipToAcquisition();
        return;
    }
    if (calibrationId.id() != -1 && !setup->acquisitionSettings().forceCalibration().value()) {
        // The microscope takes the check from idle only and drops it otherwise, without a word:
        // the answer is waited for within a bound, as every wait before the procedure.
        checkWatchdog.start(checkLimit);
        emit requestCalibrationCheck(microscope.latestCalibrationId());
    } else {
        emit skipCalibrationCheck();
    }
}

void AcquisitionState::Pimpl::onCheckWatchdog()
{
    if (!procedure)
        return;
    // A check the microscope took answers well within the bound, each of its steps being bounded;
    // one still under way then ends by itself, and the next run waits for the microscope as for
    // any busy one.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(checkLimit).count();
    log()->error("{}:{} The calibration check was not answered", ZV_HERE);
    lastCalibrationError = zv::devices::UnexpectedDeviceError(
        "The microscope did not answer the calibration check within " + std::to_string(seconds) + " s");
    emit requestUnanswered();
}

void AcquisitionState::Pimpl::askCalibrationWhenIdle()
{
    // The microscope takes the calibration from idle only and drops it otherwise: after a check
    // that found the calibration poor it is still checking its readiness, after an ended run it
    // may still be put back. The calibration is asked for once it is idle, the wait connected
    // before the microscope is looked at.
    QObject::disconnect(calibrationIdleConnection);
    calibrationIdleConnection = {};
    if (!calibrationWatchdog.isActive())
        calibrationWatchdog.start(calibrationLimit);
    if (!microscope.isIdle()) {
        calibrationIdleConnection =
            connect(&microscope, &zv::devices::Morvane::idleEntered, this, &Pimpl::askCalibrationWhenIdle);
        if (!microscope.isIdle()) {
            log()->debug("{}:{} The microscope is busy: the calibration is asked for once it is idle", ZV_HERE);
            return;
        }
        QObject::disconnect(calibrationIdleConnection);
        calibrationIdleConnection = {};
    }
    calibrationAsked = true;
    calibrationWatchdog.start(calibrationLimit);
    microscope.startCalibration();
}

void AcquisitionState::Pimpl::onCalibrationWatchdog()
{
    if (!procedure)
        return;
    // Still waiting for idle (looked at again), or a calibration under way, which ends with an
    // answer of its own: the wait goes on.
    if (!calibrationAsked) {
        askCalibrationWhenIdle();
        return;
    }
    if (!microscope.isIdle()) {
        calibrationWatchdog.start(calibrationLimit);
        return;
    }
    // Idle with no answer: the request was dropped (the microscope busy again before it came) or
    // its answer was lost.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(calibrationLimit).count();
    log()->error("{}:{} The calibration was not answered", ZV_HERE);
    lastCalibrationError = zv::devices::UnexpectedDeviceError("The microscope did not answer the calibration within "
                                                              + std::to_string(seconds) + " s");
    emit requestUnanswered();
}

void AcquisitionState::Pimpl::stopCalibrationWaits()
{
    QObject::disconnect(calibrationIdleConnection);
    calibrationIdleConnection = {};
    calibrationWatchdog.stop();
    calibrationAsked = false;
}

void AcquisitionState::Pimpl::askAboutBadCalibration()
{
    const std::map<zv::Callbacks::ButtonRole, std::string> buttons{{zv::Callbacks::ApplyRole, "Acquire"},
                                                                   {zv::Callbacks::ActionRole, "Calibrate"},
                                                                   {zv::Callbacks::RejectRole, "Abort"}};
    const zv::Callbacks::ButtonRole answer = callbacks.requestChoice(
        zv::Callbacks::Warning, "Bad calibration", "The signal quality is low", "", buttons, zv::Callbacks::RejectRole);
    switch (answer) {
    case zv::Callbacks::RejectRole:
        emit owner->abort();
        break;
    case zv::Callbacks::ActionRole:
        emit forceCalibration();
        break;
    case zv::Callbacks::ApplyRole:
        emit forceAcquisition();
        break;
    default:
        break;
    }
}

} // namespace zv::acquisition
