#pragma once

// The procedure runner: the base of every acquisition kind. A kind adds its actions and stop
// actions in its constructor; the state machine that owns the kind starts it, stops it, asks it
// where it stands and listens to its DataEvents. The runner owns the interpreter that runs the
// actions (ZVAcquisition_P) and adds the stop policy and the queries.
//
// Lives on the thread that created it; every public operation is called there and the
// interpreter runs only there, without locks. Failures never leave an entry point: start, stop,
// wakeUp and every timer or posted call of the interpreter catch what the actions throw, log it
// at error level and run the stop actions, so that the procedure ends with one
// acquisitionFinished. Destroying the runner drops its pending timers and posted calls. An owner
// that destroys the runner when it finishes does so with deleteLater, after the emit returned.

#include "acquisition/FocusMap.h"
#include "acquisition/procedures/Actions.h"
#include "acquisition/procedures/DataEvents.h"

#include <definitions/acquisition/AutofocusState.h>
#include <definitions/acquisition/ParametrizedArea.h>
#include <definitions/stage/LocationList.h>
#include <definitions/stage/WellPlate.h>

#include <QObject>

#include <memory>

namespace zv::acquisition {
class LiveMetrics;
}

namespace zv::acquisition::procedure {

struct AcquisitionAction;
class ZVAcquisition_P;

class ZVAcquisition : public QObject
{
public:
    ~ZVAcquisition() override;

    /// The procedure runs until its first wait.
    void start();
    /// Finished: a warning only. Waiting for a calibration: the stop is noted and the microscope
    /// asked to abort; waiting for the white-light image of a failure: the stop is noted. Waiting
    /// for anything else: the run goes on with the stop actions. Running (a call from an action's
    /// code): the next action comes from the stop actions.
    void stop();
    /// Hands the procedure WAKE_UP.
    void wakeUp();

    bool isStarted() const;
    bool isFinished() const;
    int currentCycleNumber() const;
    /// Never true without an iteration limit.
    bool isLastIteration() const;
    bool isAtStartOfCycle() const;
    /// Never empty.
    const LocationList& locations() const;
    const WellPlate& wellPlate() const;
    LiveMetrics& liveMetrics();
    /// The focus known so far per location and well.
    FocusMap currentFocus();

    Actions actionSignals_;
    DataEvents dataEvents_;

protected:
    /// An empty location list is replaced by one default location (well 2147483647/2147483647,
    /// no offset, number 0). Throws what the focus bookkeeping throws for a focus map without a
    /// location or a location in no area.
    ZVAcquisition(const WellPlate& plate, const LocationList& locations, const ParametrizedAreaList& areas,
                  AutofocusState autofocusState, const FocusMap& focus);
    /// For kinds that stay where the stage is: a default (invalid) plate, the one default
    /// location, nothing known of its focus.
    ZVAcquisition(const ParametrizedAreaList& areas, AutofocusState autofocusState);

    /// Take ownership; an action that cannot be appended is deleted before the failure leaves.
    void addAction(AcquisitionAction* action);
    void addStopAction(AcquisitionAction* action);

    std::unique_ptr<ZVAcquisition_P> impl_;
};

} // namespace zv::acquisition::procedure
