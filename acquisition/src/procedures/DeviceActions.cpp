// The interpreter's execution of the actions that ask the instrument for something: the
// continuous operations, the move to the next location, the calibration decision, and the plans
// of location shots and autofocus runs, whose steps the two step runners work through.

#include "procedures/ZVAcquisition_P.h"

#include "acquisition/procedures/ZVAcquisition.h"

#include <logging/Logger.h>

#include <cmath>
#include <memory>
#include <sstream>

namespace zv::acquisition::procedure {

namespace {

using LE = LocationShotExpectedEvent;
using AE = AutofocusExpectedEvent;

// The factor takes the distance as metres: 0.000025 gives 25.
double micrometres(const Distance& distance)
{
    return distance.count() * 1e6;
}

/// "(x, y, z)" in micrometres, six significant digits.
std::string micrometreText(const Position& position)
{
    std::ostringstream text;
    text << "(" << micrometres(position.coord(Axis::X)) << ", " << micrometres(position.coord(Axis::Y)) << ", "
         << micrometres(position.coord(Axis::Z)) << ")";
    return text.str();
}

// Uses the stream's default of six significant digits, so 1234.5678 becomes "1234.57".
std::string numberText(double value)
{
    std::ostringstream text;
    text << value;
    return text.str();
}

} // namespace

// ---- continuous operations ----

template <>
void ZVAcquisition_P::execute(const StartHolosAction&)
{
    log_->trace("{}:{} Executing StartHolosAction", ZV_HERE);
    // Continuous holograms belong to no grid-scan tile, so an index left by an earlier location
    // shot is cleared before the request goes out.
    gridscanIndex_ = -1;
    emit owner_->actionSignals_.requestHologramsContinuous();
}

template <>
void ZVAcquisition_P::execute(const StopHolosAction&)
{
    log_->trace("{}:{} Executing StopHolosAction", ZV_HERE);
    emit owner_->actionSignals_.requestStopHologramsContinuous();
}

template <>
void ZVAcquisition_P::execute(const StartFluoAction& action)
{
    // This context stays active until StopFluoAction pops it, so the two actions have to come in
    // pairs; the white-light actions work the same way.
    diagnosticContext_.makeActiveSubcontext("Fluo continuous");
    log_->trace("{}:{} Executing StartFluoAction", ZV_HERE);
    // Only the channel's fluorescence parameters are used from this visit, so a default position
    // serves as the reference.
    const CurrentLocationInfo info = locationShotHelper_.visit(currentLocation(), Position());
    const FluoParameters parameters = info.fluoParameters(action.channel);
    emit owner_->actionSignals_.requestStartFluoContinuous(parameters);
}

template <>
void ZVAcquisition_P::execute(const StopFluoAction&)
{
    log_->trace("{}:{} Executing StopFluoAction", ZV_HERE);
    emit owner_->actionSignals_.requestStopFluoContinuous();
    diagnosticContext_.pop();
}

template <>
void ZVAcquisition_P::execute(const StartWhiteLightAction&)
{
    diagnosticContext_.makeActiveSubcontext("White light", 0);
    log_->trace("{}:{} Executing StartWhiteLightAction", ZV_HERE);
    emit owner_->actionSignals_.requestStartWhiteLight();
}

template <>
void ZVAcquisition_P::execute(const StopWhiteLightAction&)
{
    log_->trace("{}:{} Executing StopWhiteLightAction", ZV_HERE);
    emit owner_->actionSignals_.requestStopWhiteLight();
    diagnosticContext_.pop();
}

template <>
void ZVAcquisition_P::execute(const OptionalDynamicDacTuningAction&)
{
    log_->trace("{}:{} Executing OptionalDynamicDacTuningAction", ZV_HERE);
    emit owner_->actionSignals_.requestDacTuning();
}

// ---- locations and calibrations ----

template <>
void ZVAcquisition_P::execute(const MoveToNextLocationAction&)
{
    // Wraps round after the last location: with 3 locations, index 2 is followed by (2 + 1) % 3 =
    // 0. The list must not be empty, as a remainder by zero is undefined. The index advances even
    // when the location is then found invalid, so the next move goes on to the one after it.
    currentLocation_ = (currentLocation_ + 1) % locations_.size();
    log_->trace("{}:{} Executing MoveToNextPositionAction", ZV_HERE);
    const Location location = currentLocation();
    gridscanIndex_ = locationShotHelper_.hasGridscan(location) ? 0 : -1;
    if (wellPlate_.isValid() && wellPlate_.locationIsWithinWell(location)) {
        log_->info("{}:{} Moving to location {}", ZV_HERE, location.str());
        // No tile is known yet, hence -1 and a default position even for a location with a grid
        // scan; each tile's move step records its own index and target later.
        liveMetrics_.setNextLocation(location, -1, Position());
        emit owner_->actionSignals_.requestMoveToLocation(location);
        return;
    }
    log_->debug("{}:{} Invalid location", ZV_HERE);
    // Raised once this pass has returned; dropped with the owner.
    post(std::chrono::milliseconds(0), "The invalid location", [this] { onError(AcquisitionError::INVALID_LOCATION); });
}

// Decides how the current location gets its calibration. An exact match whose focus failed reports
// that failure again; otherwise a known id is reused, even from an inexact match; an exact match
// without an id (-1) reports a calibration failure; and anything else asks for a full calibration.
// The focus test must come first, because such a match may also carry an id and would then be
// reused.
template <>
void ZVAcquisition_P::execute(const RequestCurrentLocationAppropriatelyCalibratedAction&)
{
    diagnosticContext_.makeActiveSubcontext("Calibration");
    // Sent after the subcontext has been made active, so that receivers get the calibration
    // context and not the one before it.
    emit owner_->actionSignals_.requestChangeZVContext(diagnosticContext_.active());
    const Location location = currentLocation();
    log_->debug("{}:{} Requesting calibration for location {}", ZV_HERE, location.str());
    const LocationToCalibrationCoordinator::Match match = calibrationCoordinator_.getCalibrationId(location);
    if (match.exact && match.focusQuality == FocusQuality::Failed) {
        log_->trace("{}:{} Focus failed precedently, skipping calibration", ZV_HERE);
        // Copied because match is gone by the time the posted call runs.
        const FocusQuality focus = match.focusQuality;
        post(std::chrono::milliseconds(0), "The focus failure of a location",
             [this, focus] { owner_->onNewFocusQuality(focus); });
    } else if (match.id != -1) {
        log_->trace("{}:{} Executing RequestCurrentLocationAppropriatelyCalibratedAction::calibUpdate with params "
                    "id={}, exact={}, quality={}",
                    ZV_HERE, match.id, match.exact, static_cast<int>(match.quality));
        // The receiver is told whether the match is exact: id 7 with exact false means that
        // calibration 7 is reused without being an exact match for this location.
        emit owner_->actionSignals_.requestCalibrationFromExisting(devices::calibration::CalibId(match.id), match.exact,
                                                                   match.quality);
    } else if (match.exact) {
        log_->trace("{}:{} Executing RequestCurrentLocationAppropriatelyCalibratedAction::skip", ZV_HERE);
        if (calibrationQualityForwarder_)
            calibrationQualityForwarder_->notifySkipping();
        post(std::chrono::milliseconds(0), "The calibration failure of a location",
             [this] { owner_->onCalibrationFailed(); });
    } else {
        log_->trace("{}:{} Executing RequestCurrentLocationAppropriatelyCalibratedAction::fullCalib", ZV_HERE);
        emit owner_->actionSignals_.requestCalibration();
    }
}

// ---- location shots ----

template <>
void ZVAcquisition_P::execute(const LocationShotAction&)
{
    // The plan is complete before anything runs, and the stage handler is set before the first
    // step starts, since that step may already request a move. onStageStopped_ is shared with the
    // autofocus run, so whichever was executed last receives the stage's stops. Passing NONE
    // starts the runner without an event having come.
    planLocationShot();
    if (!locationSteps_.empty())
        onStageStopped_ = [this] { nextLocationStep(LE::STAGE_STOPPED); };
    nextLocationStep(LE::NONE);
}

// Fills locationSteps_ with the steps of one shot; each step returns the event that has to arrive
// before the next one. Steps run after this method has returned, so they read members such as
// gridscanIndex_ at that later time. Example: software autofocus, two tiles, holograms and one
// fluorescence shot at offset 0 give the index reset, seven steps per tile (index, context, move,
// timestamp, holograms, fluorescence, pop) and the move back, 16 in all. The timer start and the
// first hologram invalidation happen here, not in a step.
void ZVAcquisition_P::planLocationShot()
{
    diagnosticContext_.makeActiveSubcontext("Location shot");
    locationShotContext_ = diagnosticContext_.active();
    log_->trace("{}:{} Executing LocationShotAction", ZV_HERE);
    // The first location shot sets the zero point of the acquisition; later shots leave it alone,
    // so their timestamps go on counting from there.
    if (!liveMetrics_.acquisitionTimerStarted()) {
        timestampMs_ = 0;
        liveMetrics_.setAcquisitionStartingTimestamp();
    }
    const Position reference = referencePosition();
    // The Z that fluorescence offsets are added to. It is shared by the steps because it changes
    // while they run: a tile move sets it to the target's Z, and the focus store may then replace
    // it with a measured value.
    const auto referenceZ = std::make_shared<DistanceMicrometres>(reference.coord(Axis::Z));
    log_->trace("{}:{} Reference: {}", ZV_HERE, reference.str());

    const CurrentLocationInfo info = locationShotHelper_.visit(currentLocation(), reference);
    if (info.invalidateHolograms) {
        log_->debug("{}:{} Invalidating holograms", ZV_HERE);
        emit owner_->actionSignals_.requestInvalidateHolograms();
    }
    const bool severalPositions = info.positions.size() > 1;
    // There must be at least one position, as front() of an empty list is undefined. A single
    // position equal to the reference needs no move at all.
    const bool movesAway = severalPositions || info.positions.front() != reference;
    bool returnNeeded = movesAway;
    const bool hardware = autofocusHelper_.autofocusState() == AutofocusState::HARDWARE_AUTOFOCUS;
    const bool autofocus = autofocusHelper_.autofocusState() != AutofocusState::NO_AUTOFOCUS;
    // The steps capture actions by reference, which reaches the owner's object itself and stays
    // valid after this method returns. True locals such as position or reference have to be
    // captured by value.
    Actions& actions = owner_->actionSignals_;
    auto& q = locationSteps_;

    const auto hardwareAutofocusStep = [this, &actions, severalPositions] {
        log_->debug("{}:{} Perform hardware autofocus", ZV_HERE);
        // This run comes before any tile step, so it sets the index itself: 0 when tiles follow,
        // -1 otherwise. resetGridIndexStep then undoes it.
        gridscanIndex_ = severalPositions ? 0 : -1;
        emit actions.requestAutofocus(autofocusHelper_.spotCenter(currentLocation()));
        return LE::AUTOFOCUS_DONE;
    };
    if (cycleNumber_ == 0 && hardware) {
        q.push_back({"hardwareAutofocusStep", hardwareAutofocusStep});
        q.push_back({"updateInitialFocusStep", [this, &actions] {
                         log_->debug("{}:{} Update initial focus", ZV_HERE);
                         // Posted, so the request leaves only after this step has returned
                         // OFFSET_STORED; an immediate answer cannot arrive before the step has
                         // named what it waits for.
                         post(std::chrono::milliseconds(0), "The initial focus update",
                              [&actions] { emit actions.requestUpdateInitialFocus(); });
                         return LE::OFFSET_STORED;
                     }});
    }
    // Has to precede the tiles: counting from -1, the first nextGridPositionStep makes the index
    // 0, and three tiles get 0, 1 and 2. A single position has no such step and keeps -1.
    q.push_back({"resetGridIndexStep", [this] {
                     gridscanIndex_ = -1;
                     return LE::NONE;
                 }});
    for (const Position& position : info.positions) {
        if (severalPositions) {
            q.push_back({"nextGridPositionStep", [this] {
                             ++gridscanIndex_;
                             log_->debug("{}:{} Next grid position is {}", ZV_HERE, gridscanIndex_);
                             return LE::NONE;
                         }});
        }
        // Must follow the index step, because the index is read when the step runs. popContextStep
        // closes this context at the end of the same position.
        q.push_back({"gridscanContextStep", [this] {
                         diagnosticContext_.makeActiveSubcontext("Gridscan", gridscanIndex_);
                         return LE::NONE;
                     }});
        if (movesAway) {
            q.push_back({"moveToGridPositionStep", [this, &actions, position, reference, referenceZ, autofocus] {
                             Position target = position;
                             // With software or hardware autofocus, the planned Z is replaced by
                             // the helper's Z for the tile's distance from the reference: a tile
                             // at X = 110 with the reference at 100 is looked up at 10. X and Y
                             // stay as planned, and without autofocus so does Z.
                             if (autofocus) {
                                 const Position offset = target - reference;
                                 const Size2DProperty approx(offset.coord(Axis::X), offset.coord(Axis::Y),
                                                             "approxPoint", "");
                                 target.setAxis(Axis::Z, autofocusHelper_.absoluteZ(currentLocation(), approx));
                             }
                             *referenceZ = DistanceMicrometres(target.coord(Axis::Z));
                             log_->debug("{}:{} Reference Z set to: {}", ZV_HERE, referenceZ->count());
                             log_->debug("{}:{} Moving to gridscan position {}.", ZV_HERE, target.str());
                             liveMetrics_.setNextLocation(currentLocation(), gridscanIndex_, target);
                             diagnose(__LINE__, "gridscan_pos", micrometreText(target));
                             emit actions.requestGridScanMove(target);
                             return LE::STAGE_STOPPED;
                         }});
        }
        // In cycle 0 a single position at the reference has already been focused by
        // hardwareAutofocusStep, so it is not focused twice. Tiles are focused one by one in every
        // cycle, and from cycle 1 on a single position is as well.
        if (hardware && (cycleNumber_ != 0 || movesAway)) {
            q.push_back({"gridHardwareAutofocusStep", [this, &actions] {
                             log_->debug("{}:{} Perform hardware autofocus", ZV_HERE);
                             emit actions.requestAutofocus(autofocusHelper_.spotCenter(currentLocation()));
                             return LE::AUTOFOCUS_DONE;
                         }});
            if (movesAway) {
                q.push_back({"invalidateHologramsStep", [this, &actions] {
                                 log_->debug("{}:{} Invalidate holograms", ZV_HERE);
                                 emit actions.requestInvalidateHolograms();
                                 return LE::NONE;
                             }});
            }
            // Belongs between the move, which overwrites referenceZ, and the fluorescence steps,
            // which read it: this way their offsets start from the stored focus.
            q.push_back({"storeZOffsetStep", [this, &actions, referenceZ] {
                             log_->debug("{}:{} Storing Z-Offset", ZV_HERE);
                             // The posted call keeps the value alive; the store's handler writes into it.
                             post(std::chrono::milliseconds(0), "The focus store",
                                  [&actions, referenceZ] { emit actions.requestStoreZFocus(referenceZ.get()); });
                             return LE::OFFSET_STORED;
                         }});
        }
        // Taken once per position, after its move and autofocus and before its shots, which
        // therefore share one value. Seconds are rounded to milliseconds: 12.3456 s gives 12346.
        q.push_back({"timestampStep", [this] {
                         timestampMs_ = std::llround(liveMetrics_.timeSinceStart().count() * 1000.0);
                         log_->debug("{}:{} Update timestamp to {} ms", ZV_HERE, timestampMs_);
                         diagnose(__LINE__, "timestamp", std::to_string(timestampMs_));
                         return LE::NONE;
                     }});
        if (info.fireRi) {
            q.push_back({"hologramShotStep", [this, &actions] {
                             log_->debug("{}:{} HOLO SHOT (gridscan index {})", ZV_HERE, gridscanIndex_);
                             emit actions.requestHologramsSet();
                             return LE::HOLOGRAMS_AND_IDLE;
                         }});
        }
        // The focus offset at which the stage will stand as the plan proceeds, so that a focus
        // move is planned only when it changes. Offsets 0, 2, 2 and 5 give moves before the second
        // and fourth shots only. It restarts at 0 for each position, because the tile's move sets
        // Z anew.
        double runningOffset = 0.0;
        for (const FluoParameters& parameters : info.fluoShots) {
            const double offset = DistanceMicrometres(parameters.focusRIdZ().value()).count();
            if (offset != runningOffset) {
                q.push_back({"fluoFocusStep", [this, &actions, referenceZ, offset, parameters] {
                                 // Each offset counts from the reference, not from the previous
                                 // channel: with the reference at 100, offsets 2 and 5 lead to 102
                                 // and 105. The reference is read only now, as earlier steps may
                                 // have changed it.
                                 const double z = referenceZ->count() + offset;
                                 log_->debug("{}:{} Fluo from {} + offset {} = {} um", ZV_HERE, referenceZ->count(),
                                             offset, z);
                                 log_->debug("{}:{} Going to Z={} um", ZV_HERE, z);
                                 diagnose(__LINE__, "fluoZ_" + parameters.channel().value(), numberText(z));
                                 emit actions.requestFluoFocus(DistanceMicrometres(z));
                                 return LE::STAGE_STOPPED;
                             }});
                runningOffset = offset;
            }
            q.push_back({"fluoShotStep", [this, &actions, parameters] {
                             log_->debug("{}:{} FLUO SHOT {}", ZV_HERE, parameters.str());
                             emit actions.requestFluoShot(parameters);
                             return LE::FLUO_AND_IDLE;
                         }});
        }
        // The last channel left the stage out of focus, so a move back is needed even if X and Y
        // never changed. Offsets 2 then 0 end at 0 and need none on that account.
        if (runningOffset != 0.0)
            returnNeeded = true;
        q.push_back({"popContextStep", [this] {
                         diagnosticContext_.pop();
                         return LE::NONE;
                     }});
    }
    // Queued after the loop, so the values of all positions have been measured when they are
    // handed over.
    if (hardware) {
        q.push_back({"sendMeasuredValuesStep", [this] {
                         log_->debug("{}:{} Sending measured values to interpolator", ZV_HERE);
                         autofocusHelper_.setMeasuredValuesToInterpolator(currentLocation());
                         return LE::NONE;
                     }});
    }
    // Goes to the reference captured when the shot was planned, not to referenceZ, which the tile
    // moves and focus stores may have changed.
    if (returnNeeded) {
        q.push_back({"moveBackStep", [this, &actions, reference] {
                         log_->debug("{}:{} Moving back to reference position {}", ZV_HERE, reference.str());
                         emit actions.requestGridScanMove(reference);
                         return LE::STAGE_STOPPED;
                     }});
    }
}

// ---- autofocus runs ----

template <>
void ZVAcquisition_P::execute(const AutofocusAction&)
{
    // Same order as for a location shot: plan, take over the stage's stops, then start the runner
    // with NONE.
    planAutofocus();
    if (!autofocusSteps_.empty())
        onStageStopped_ = [this] { nextAutofocusStep(AE::STAGE_STOPPED); };
    nextAutofocusStep(AE::NONE);
}

// Fills autofocusSteps_ in the same manner. One point gives five steps: context, autofocus, store,
// pop and the final hand-over of the values. Three points give 20: one invalidation, six steps for
// each point (the move and another invalidation are added) and the hand-over.
void ZVAcquisition_P::planAutofocus()
{
    diagnosticContext_.makeActiveSubcontext("Autofocus");
    autofocusContext_ = diagnosticContext_.active();
    const std::vector<Position> points = autofocusHelper_.autofocusLocations(currentLocation(), referencePosition());
    const bool severalPoints = points.size() > 1;
    Actions& actions = owner_->actionSignals_;
    auto& q = autofocusSteps_;

    const auto invalidateHologramsStep = [this, &actions] {
        log_->debug("{}:{} Invalidate holograms", ZV_HERE);
        emit actions.requestInvalidateHolograms();
        return AE::NONE;
    };
    // Covers the move to the first point; the invalidation after each autofocus covers the move to
    // the next one.
    if (severalPoints)
        q.push_back({"invalidateHologramsStep", invalidateHologramsStep});
    for (std::size_t i = 0; i < points.size(); ++i) {
        // Copied, because points no longer exists when the steps run.
        const Position point = points[i];
        q.push_back({"positionContextStep", [this, i] {
                         diagnosticContext_.makeActiveSubcontext("Position", static_cast<std::int64_t>(i));
                         return AE::NONE;
                     }});
        if (severalPoints) {
            q.push_back({"moveToAutofocusPositionStep", [this, &actions, point] {
                             log_->debug("{}:{} Moving to autofocus position {}", ZV_HERE, point.str());
                             diagnose(__LINE__, "gridscan_pos", micrometreText(point));
                             emit actions.requestAutofocusMove(point);
                             return AE::STAGE_STOPPED;
                         }});
        }
        // The point is only logged here. Reaching it is the work of the move step, and with a
        // single point no move is planned, so the autofocus runs where the stage stands.
        q.push_back({"calculateAutofocusStep", [this, &actions, point] {
                         log_->debug("{}:{} Calculate autofocus at position {}.", ZV_HERE, point.str());
                         emit actions.requestAutofocus(autofocusHelper_.spotCenter(currentLocation()));
                         return AE::AUTOFOCUS_DONE;
                     }});
        if (severalPoints)
            q.push_back({"invalidateHologramsStep", invalidateHologramsStep});
        q.push_back({"storeZOffsetStep", [this, &actions] {
                         log_->debug("{}:{} Storing Z-Offset", ZV_HERE);
                         // Posted for the same reason as in the location shot. No later step of
                         // this plan reads the stored focus, so nullptr is passed instead of a
                         // place to write it.
                         post(std::chrono::milliseconds(0), "The focus store",
                              [&actions] { emit actions.requestStoreZFocus(nullptr); });
                         return AE::OFFSET_STORED;
                     }});
        q.push_back({"popContextStep", [this] {
                         diagnosticContext_.pop();
                         return AE::NONE;
                     }});
    }
    // Runs once, after the last point, so that the interpolator gets the values of the whole run
    // together.
    q.push_back({"sendMeasuredValuesStep", [this] {
                     log_->debug("{}:{} Sending measured values to interpolator", ZV_HERE);
                     autofocusHelper_.setMeasuredValuesToInterpolator(currentLocation());
                     return AE::NONE;
                 }});
}

} // namespace zv::acquisition::procedure
