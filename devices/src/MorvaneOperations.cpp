// The microscope's requests: each hands its work to the device thread, where the top machine
// turns the device-thread object's request signals into transitions.

#include "devices/Morvane.h"

#include "DevicesLog.h"
#include "devices/UserErrors.h"
#include "devices/support/ICalibrationHelper.h"
#include "impls/Morvane_P.h"
#include "devices/state/DacTuningState.h"
#include "devices/state/HoloOneState.h"
#include "devices/state/HoloContinuous.h"
#include "devices/state/WhiteLight.h"
#include "devices/state/calibration/CalibrationCheckingState.h"
#include "devices/state/calibration/CalibrationFromExisting.h"

#include <hardware/camera/CameraErrors.h>
#include <hardware/stage/IMotorisedStageDevice.h>

#include <logging/LogAndThrow.h>
#include <logging/Logger.h>
#include <zvtools/JsonSerializer.h>

#include <optional>
#include <memory>

namespace zv::devices {

// Returns true when the request was refused, and the caller must then stop. The signal passed as
// ended is the one the requester waits for, so it has to be the one the operation emits when it
// finishes normally.
bool Morvane::refusedWithoutSetUp(bool setUp, const std::string& name, void (Morvane::*ended)())
{
    if (setUp) {
        return false;
    }
    // The machine rests in idle on the devices' ready; the state would be entered with nothing to
    // run and the caller's wait for its end would never end.
    devicesLog()->error("{}:{} {} requested before a configuration was applied to the operation", ZV_HERE, name);
    // Picks the likelier cause: with a configuration applied to the microscope the camera is what
    // is absent, so CameraNotFound; without one, ConfigurationMissing with the serial number.
    const ZVError error = m_configured ? ZVError(CameraNotFound()) : ZVError(ConfigurationMissing(m_serialNumber));
    // The error goes out before the end signal, so whoever wakes on the end already has the
    // reason.
    emit unexpectedError(error);
    emit(this->*ended)();
    return true;
}

// Both checks run inside the posted work, so they judge the machine as it is when the request is
// handled, not when it was made. The set-up check comes first because its refusal also reports an
// error, while a busy machine leads to the end signal alone.
void Morvane::recordHologramsSet()
{
    d->runIfMotionless(
        [this] {
            if (refusedWithoutSetUp(d->holoOne->isSetUp(), "Holo one", &Morvane::hologramSingleSetStopped)) {
                return;
            }
            devicesLog()->debug("{}:{} Record hologram set", ZV_HERE);
            // The set starts from idle only. A request the machine cannot take (another operation
            // runs, or a device was just lost) ends at once: the caller waits for the set's end.
            if (!d->isStateActive(d->idle)) {
                devicesLog()->error("{}:{} Holo one requested while the microscope is not idle: no set recorded",
                                    ZV_HERE);
                emit hologramSingleSetStopped();
                return;
            }
            emit d->startHoloOne();
        },
        "Holo one");
}

// Makes no check of its own: a state machine ignores a signal for which its active states have no
// transition.
void Morvane::recordHologramsContinuous()
{
    d->runIfMotionless(
        [this] {
            devicesLog()->debug("{}:{} record hologram continuous", ZV_HERE);
            emit d->startHoloContinuous();
        },
        "Holo continuous");
}

void Morvane::stopRecordHologramsContinuous()
{
    // Emitted directly from the calling thread, whereas the start goes through runIfMotionless.
    emit d->stopHoloContinuous();
}

void Morvane::doFluoShot(const zv::FluoParameters& parameters)
{
    d->runIfMotionless(
        [this, parameters] {
            // Stored before the signal, so the state entered by the transition finds the new
            // parameters. The lambda holds a copy, since the caller's reference may be gone by the
            // time it runs. startFluo writes the same field, so the latest request to run wins.
            d->fluoParameters = parameters;
            devicesLog()->debug("{}:{} FluoShot with params: {}", ZV_HERE,
                                zv::propertyToByteArray(parameters).toStdString());
            emit d->startFluoShot();
        },
        "Fluo shot");
}

void Morvane::startFluo(const zv::FluoParameters& parameters)
{
    // Uses runOnDeviceThread and not runIfMotionless, so continuous fluorescence is not subject to
    // the condition that the single shot passes through.
    d->runOnDeviceThread([this, parameters] {
        d->fluoParameters = parameters;
        emit d->startFluoContinuous();
    });
}

void Morvane::stopFluo()
{
    emit d->stopFluoContinuous();
}

void Morvane::startWhiteLight()
{
    devicesLog()->debug("{}:{} Start white light", ZV_HERE);
    emit d->startWhiteLight();
}

void Morvane::stopWhiteLight()
{
    // Logged whether or not the light is on: a stop while it is off leaves no other trace.
    devicesLog()->debug("{}:{} Stop white light", ZV_HERE);
    emit d->stopWhiteLight();
}

void Morvane::startAutofocus(const std::optional<std::array<double, 2>>& spotReference)
{
    // Without a spot the reference stays default-constructed. With {1.5, -2.0} it becomes the pair
    // (1.5, -2.0), in that order.
    zv::FocusInfo::Coordinates reference;
    if (spotReference) {
        reference = std::make_pair((*spotReference)[0], (*spotReference)[1]);
    }
    d->runIfMotionless([this, reference] { emit d->startAutofocus(reference); }, "Autofocus");
}

void Morvane::startCalibration()
{
    d->runIfMotionless([this] { emit d->startCalibration(); }, "Full calibration");
}

// Shares its state and its start signal with startCalibrationPreCheck; setPreCheckOnly is what
// tells the two apart. The setters must come before the emission, because the transition starts
// the state with whatever it then holds.
void Morvane::startCalibrationFromExisting(calibration::CalibId calibId, bool flag, zv::CalibrationQuality quality)
{
    d->runIfMotionless(
        [this, calibId, flag, quality] {
            devicesLog()->debug("{}:{} Starting Calib From Existing", ZV_HERE);
            d->calibrationFromExisting->setCurrentCalibId(calibId, flag);
            d->calibrationFromExisting->setCurrentQuality(quality);
            // Set explicitly in both methods: the state object is reused, and a value of true from
            // an earlier pre-check would otherwise carry over.
            d->calibrationFromExisting->setPreCheckOnly(false);
            emit d->startCalibrationFromExisting();
        },
        "Calibration From Existing");
}

void Morvane::startCalibrationPreCheck(calibration::CalibId calibId, bool flag, zv::CalibrationQuality quality)
{
    d->runIfMotionless(
        [this, calibId, flag, quality] {
            devicesLog()->debug("{}:{} Starting Calib Pre Check", ZV_HERE);
            d->calibrationFromExisting->setCurrentCalibId(calibId, flag);
            d->calibrationFromExisting->setCurrentQuality(quality);
            d->calibrationFromExisting->setPreCheckOnly(true);
            emit d->startCalibrationFromExisting();
        },
        "Calibration Pre Check");
}

// Uses the calibrationChecking state, not the one behind the pre-check, and passes true for the
// flag that the two methods above take from their caller.
void Morvane::startCheckCalibration(calibration::CalibId calibId)
{
    d->runIfMotionless(
        [this, calibId] {
            d->calibrationChecking->setCurrentCalibId(calibId, true);
            emit d->startCalibrationCheck();
        },
        "Calibration check");
}

void Morvane::startDacTuning()
{
    d->runIfMotionless(
        [this] {
            // A refusal emits dacTuningDone, the same signal as the state's exit, so a waiting
            // caller is released either way.
            if (!refusedWithoutSetUp(d->dacTuning->isSetUp(), "DACTuning", &Morvane::dacTuningDone)) {
                emit d->startDacTuning();
            }
        },
        "DACTuning");
}

void Morvane::startHardwareAutofocusShot()
{
    d->runIfMotionless([this] { emit d->startHardwareAutofocusShot(); }, "Hardware AF shot");
}

void Morvane::startSensitivityCalibration()
{
    d->runIfMotionless([this] { emit d->startSensitivityCalibration(); }, "Hardware AF sensitivity calibration");
}

void Morvane::abortOperation()
{
    devicesLog()->debug("{}:{} Abort Operation requested", ZV_HERE);
    // Set at once on the calling thread, ahead of the posted signal, so code that polls the flag
    // can notice the abort while the device thread is still busy. onCalibrationFinished also reads
    // it to report an abort instead of a result.
    d->abortRequested.exchange(true);
    // Behind every request posted before: an operation asked for just before is stopped too.
    d->runOnDeviceThread([this] { emit d->operationAbortRequested(); });
}

// Has the same effect as abortOperation, without the log line.
void Morvane::onStopAcquisitionRequest()
{
    d->abortRequested.exchange(true);
    d->runOnDeviceThread([this] { emit d->operationAbortRequested(); });
}

bool Morvane::stageCanDoTranslation() const
{
    return d->stageRegionAllowsTranslation();
}

bool Morvane::stageIsMoving() const
{
    return d->isStateActive(d->stageMovingTo);
}

// A stage that is moving or blocked still counts as ready; ask stageCanDoTranslation() whether it
// may move now.
bool Morvane::stageIsReady() const
{
    return d->stage != nullptr && !d->isStateActive(d->stageConnecting) && !d->isStateActive(d->stageConnectionFailed);
}

// With no stage this returns a default Position, so a caller who must tell that apart from a real
// one should ask stageIsReady() first.
zv::Position Morvane::stagePosition()
{
    if (!d->stage) {
        return zv::Position();
    }
    return d->stage->position();
}

zv::CoordinateSystem Morvane::stageCoordinateSystem() const
{
    if (!d->stage) {
        return zv::CoordinateSystem();
    }
    return d->stage->coordinateSystem();
}

// The common gate for the stage moves below. Permission and the stage's presence are tested on the
// device thread just before the move, since both may change while the request waits. The move
// callables can therefore use d->stage without a test of their own, and must not be run outside
// this method.
void Morvane::postStageMove(std::function<void()> move)
{
    d->runOnDeviceThread([this, move = std::move(move)] {
        if (!stageCanDoTranslation() || !d->stage) {
            devicesLog()->error("{}:{} Stage movement blocked by device's current state!", ZV_HERE);
            emit movementNotAllowed();
            return;
        }
        move();
    });
}

void Morvane::stageMoveAxisAbsolute(zv::Axis axis, zv::Distance coord)
{
    // Reads d->stage when run instead of capturing the pointer, so it acts on the stage that the
    // gate has just tested.
    postStageMove([this, axis, coord] { d->stage->moveAxisAbsolute(axis, coord); });
}

void Morvane::stageMoveToAbsolute(const zv::Position& target)
{
    postStageMove([this, target] { d->stage->moveAbsolute(target); });
}

void Morvane::stageMoveXYAbsolute(const zv::Position& target)
{
    postStageMove([this, target] { d->stage->moveXYAbsolute(target); });
}

void Morvane::stageSafeMoveToAbsolute(const zv::Position& target, zv::Distance zSafetyMargin)
{
    postStageMove([this, target, zSafetyMargin] { d->stage->safeMoveAbsolute(target, zSafetyMargin); });
}

void Morvane::stageMoveToPark()
{
    postStageMove([this] { d->stage->moveToPark(); });
}

void Morvane::zvProdStageMoveAxisRelative(zv::Axis axis, zv::Distance distance)
{
    // Repeats the gate of postStageMove with its own refusal: that is logged together with the
    // activity of five stage states, and movementNotAllowed is not emitted.
    d->runOnDeviceThread([this, axis, distance] {
        if (!stageCanDoTranslation() || !d->stage) {
            auto log = devicesLog();
            log->error("{}:{} Stage movement blocked by device's current state!", ZV_HERE);
            log->debug("{}:{} Cnct {}, failed {}, idle {}, trans {}, blocked {}", ZV_HERE,
                       d->isStateActive(d->stageConnecting), d->isStateActive(d->stageConnectionFailed),
                       d->isStateActive(d->stageIdle), d->isStateActive(d->stageMovingTo),
                       d->isStateActive(d->stageBlocked));
            return;
        }
        d->stage->moveAxisRelative(axis, distance);
    });
}

zv::DistanceMicrometres Morvane::dzRIToFluo(const zv::FluoChannel& channel) const
{
    // No channel has no display name, and so no offset.
    if (!zv::fluoChannelValid(channel)) {
        return zv::DistanceMicrometres(0.0);
    }
    // The offsets are keyed by the channel's display name, so a change to those names must be
    // matched in the table.
    return focusOffset(zv::fluoChannelDisplayName(channel));
}

zv::DistanceMicrometres Morvane::dzRIToWL() const
{
    return focusOffset("WL");
}

zv::DistanceMicrometres Morvane::focusOffset(const std::string& key) const
{
    // The table belongs to the device thread (the configuration replaces it there): looked up
    // there, the caller waiting for the answer.
    const std::optional<double> offset = d->askDeviceThread<double>([this, key] {
        // Uses find because operator[] would insert an entry for an unknown key. A missing key
        // answers 0.0, which is a valid answer and gives no warning; an empty optional means that
        // no answer came, and that is logged before 0.0 is returned.
        const auto found = d->focusOffsets.find(key);
        return found == d->focusOffsets.end() ? 0.0 : found->second;
    });
    // A device thread that is stopping may never run the look-up.
    if (offset) {
        return zv::DistanceMicrometres(*offset);
    }
    devicesLog()->warn("{}:{} No answer from the device thread for the focus offset of {}", ZV_HERE, key);
    return zv::DistanceMicrometres(0.0);
}

void Morvane::invalidateHolograms()
{
    // Posted so that the analyser is touched on the device thread. The call may return before the
    // data is invalidated.
    d->runOnDeviceThread([this] { d->analyser.invalidateData(); });
}

bool Morvane::isHologramsContinuousOn() const
{
    return d->isStateActive(d->holoContinuous);
}

bool Morvane::isWhiteLightOn() const
{
    return d->isStateActive(d->whiteLight);
}

bool Morvane::isCheckingReady() const
{
    return d->isStateActive(d->checkReady);
}

void Morvane::setWellplateUuid(const std::string& uuid)
{
    d->runOnDeviceThread([this, uuid] {
        // Tested when the work runs; with no helper at that moment the identifier is dropped, not
        // kept for later.
        if (m_calibrationHelper) {
            m_calibrationHelper->setWellplateUuid(uuid);
        }
    });
}

void Morvane::setupAutofocusVolGenerator(const zv::AlgorithmSettings& settings, zv::VolumeGeneratorType type)
{
    d->setupAutofocusVolGenerator(settings, type);
}

void Morvane::resetAutofocusVolGenerator()
{
    d->resetAutofocusVolGenerator();
}

} // namespace zv::devices
