/*
 * Builds the action list of a program that takes a location shot at one or more locations, over a
 * set number of measurements. The constructor decides from the settings which steps enter the
 * list, and the runner in ZVAcquisition then repeats it, one pass per visited location. The
 * PausableAcquisition shares this object's lifetime: the first action tells it of a new cycle and
 * the last asks it whether to wait. A deferred stop travels through stopWhenPossibleRequested_,
 * set from outside and read between the move and that pause.
 */
#include "acquisition/procedures/ZVAcquisitionRIFluoDiscrete.h"

#include "procedures/ZVAcquisition_P.h"

#include "acquisition/LiveMetrics.h"
#include "acquisition/procedures/AcquisitionAction.h"
#include "acquisition/procedures/PausableAcquisition.h"

#include <cstddef>

namespace zv::acquisition::procedure {

namespace {

// One area with a nonzero riFireEach is enough; an empty list gives false.
bool recordsRefractiveIndex(const AcquisitionSettings& settings)
{
    const ParametrizedAreaList& areas = settings.areas();
    for (std::size_t i = 0; i < areas.size(); ++i) {
        if (areas[i].riFireEach().value() != 0)
            return true;
    }
    return false;
}

} // namespace

ZVAcquisitionRIFluoDiscrete::ZVAcquisitionRIFluoDiscrete(const AcquisitionSettings& settings,
                                                         AutofocusState autofocusState, const FocusMap& focus)
    : ZVAcquisition(settings.wellplate(), settings.locations(), settings.areas(), autofocusState, focus),
      pausable_(std::make_unique<PausableAcquisition>(this, settings.measurementPeriod().value()))
{
    const bool ri = recordsRefractiveIndex(settings);
    const bool single = settings.hasSingleLocation();
    const int measurements = settings.measurementNumber().value();
    // The limit counts passes, not cycles: 5 measurements at 12 locations give 60. A negative
    // number of measurements stays negative and so means no limit.
    impl_->maxIterations_ = single ? measurements : measurements * static_cast<int>(settings.locations().size());

    // Runs on every pass, but announces a cycle only on the pass that begins one.
    addAction(new CodeExecutionAction([this] {
        if (isAtStartOfCycle()) {
            pausable_->startCycle();
            liveMetrics().setNewCycleStarted();
        }
    }));
    if (ri) {
        // Calibration first, autofocus second; the catches close them in the reverse order.
        addAction(new TryAction(AcquisitionError::INVALID_CALIBRATION));
        addAction(new TryAction(AcquisitionError::INVALID_AUTOFOCUS));
        addAction(new RequestCurrentLocationAppropriatelyCalibratedAction());
        addAction(new WaitForEventAction(AcquisitionEvent::CALIBRATION_DONE));
        addAction(new OptionalDynamicDacTuningAction());
        addAction(new WaitForEventAction(AcquisitionEvent::DAC_TUNING_DONE));
        // Decided once, while the list is built, so a later change of the autofocus state would
        // not add or remove these steps.
        if (impl_->autofocusHelper_.autofocusState() == AutofocusState::SOFTWARE_AUTOFOCUS) {
            addAction(new AutofocusAction());
            addAction(new WaitForEventAction(AcquisitionEvent::AUTOFOCUS_DONE));
        }
    }
    addAction(new LocationShotAction());
    addAction(new WaitForEventAction(AcquisitionEvent::LOCATION_SHOT_DONE));
    if (ri) {
        // A failed calibration or focus skips to here: the runner's white-light image of the
        // location ends the wait, and the program goes on with the move.
        addAction(new CatchActionThenDo(AcquisitionError::INVALID_AUTOFOCUS,
                                        new WaitForEventAction(AcquisitionEvent::WHITELIGHT_DONE)));
        addAction(new CatchActionThenDo(AcquisitionError::INVALID_CALIBRATION,
                                        new WaitForEventAction(AcquisitionEvent::WHITELIGHT_DONE)));
        addAction(new ClearTryCatchActions());
    }
    if (!single) {
        addAction(new MoveToNextLocationAction());
        addAction(new WaitForEventAction(AcquisitionEvent::IN_POSITION));
    }
    // Stands after the wait for IN_POSITION, so a deferred stop is never taken in the middle of a
    // shot or a move.
    addAction(new CodeExecutionAction([this] {
        if (isAtStartOfCycle() && stopWhenPossibleRequested_)
            stop();
    }));
    // As the last action it runs after the runner has counted this pass, so the pause is decided
    // with the iteration count already advanced. When the condition is false, nothing is awaited
    // and the next pass follows at once.
    addAction(new ConditionalAction(new WaitForEventAction(AcquisitionEvent::WAKE_UP),
                                    [this] { return pausable_->pauseBeforeNextLocation(); }));

    addStopAction(new FinishedAction());
}

ZVAcquisitionRIFluoDiscrete::~ZVAcquisitionRIFluoDiscrete() = default;

IPausable& ZVAcquisitionRIFluoDiscrete::pauseInterface()
{
    return *pausable_;
}

// During the wait between cycles no visit is under way and the stop can be immediate. Otherwise
// the request is only noted, and the cycle in progress is completed first.
void ZVAcquisitionRIFluoDiscrete::stopWhenPossible()
{
    if (pausable_->pauseStatus() == IPausable::WAITING_FOR_NEXT_CYCLE_START)
        stop();
    else
        stopWhenPossibleRequested_ = true;
}

} // namespace zv::acquisition::procedure
