#include "acquisition/procedures/ZVAcquisitionRIContinuous.h"

#include "acquisition/procedures/AcquisitionAction.h"

#include <definitions/acquisition/ParametrizedArea.h>
#include <definitions/fluo/FluoParameters.h>

#include <QTimer>

#include <vector>

namespace zv::acquisition::procedure {

ZVAcquisitionRIContinuous::ZVAcquisitionRIContinuous(const WellPlate& plate, const LocationList& locations,
                                                     std::chrono::duration<double> totalDuration,
                                                     std::chrono::duration<double> recalibrationPeriod,
                                                     AutofocusState autofocusState, const FocusMap& focus)
    : ZVAcquisition(plate, locations,
                    ParametrizedAreaList(std::vector<ParametrizedArea>{ParametrizedArea(FluoParametersList())}),
                    autofocusState, focus)
{
    const int totalMs = static_cast<int>(totalDuration.count() * 1000.0);
    // The stop timer is armed by the first pass only; with this acquisition as context it never
    // fires into a destroyed one.
    addAction(new ConditionalAction(new CodeExecutionAction([this, totalMs] {
                                        QTimer::singleShot(totalMs, Qt::PreciseTimer, this, [this] { stop(); });
                                    }),
                                    [this] {
                                        const bool first = firstPass_;
                                        firstPass_ = false;
                                        return first;
                                    }));
    addAction(new StartHolosAction());
    addAction(new SendEventAfterDelayAction(AcquisitionEvent::RECALIBRATION_REQUIRED, recalibrationPeriod));
    addAction(new WaitForEventAction(AcquisitionEvent::RECALIBRATION_REQUIRED));
    addAction(new StopHolosAction());
    // A failed or aborted recalibration raises INVALID_CALIBRATION: caught here, the program waits
    // for the white-light image the runner takes of the failure, then the next pass records on.
    addAction(new TryAction(AcquisitionError::INVALID_CALIBRATION));
    addAction(new RequestCurrentLocationAppropriatelyCalibratedAction());
    addAction(new WaitForEventAction(AcquisitionEvent::CALIBRATION_DONE));
    addAction(new CatchActionThenDo(AcquisitionError::INVALID_CALIBRATION,
                                    new WaitForEventAction(AcquisitionEvent::WHITELIGHT_DONE)));
    addAction(new ClearTryCatchActions());

    addStopAction(new StopHolosAction());
    addStopAction(new FinishedAction());
}

ZVAcquisitionRIContinuous::~ZVAcquisitionRIContinuous() = default;

} // namespace zv::acquisition::procedure
