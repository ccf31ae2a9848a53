#include "acquisition/procedures/ZVAcquisitionRIContinuous.h"

#include "acquisition/procedures/AcquisitionAction.h"

#include <definitions/acquisition/GridScan.h>
#include <definitions/acquisition/ParametrizedArea.h>
#include <definitions/fluo/FluoParameters.h>
#include <definitions/stage/WellAddress.h>

#include <QTimer>

#include <string>

namespace zv::acquisition::procedure {

namespace {

/// The one area of the recording: refractive index only, without grid scan, over every well, so
/// that it holds the location of the request as well as the default location where the stage
/// stands (the global area's unset corners hold that one only).
ParametrizedAreaList everyWell()
{
    const WellAddress first(0, 0, std::string());
    const WellAddress last(WellAddress::INVALID_COORD, WellAddress::INVALID_COORD, std::string());
    return ParametrizedAreaList(ParametrizedArea("Global", GridScan(), 1, FluoParametersList(), first, last,
                                                 ParametrizedArea::UserAnnotations()));
}

} // namespace

ZVAcquisitionRIContinuous::ZVAcquisitionRIContinuous(const WellPlate& plate, const LocationList& locations,
                                                     std::chrono::duration<double> totalDuration,
                                                     std::chrono::duration<double> recalibrationPeriod,
                                                     AutofocusState autofocusState, const FocusMap& focus)
    : ZVAcquisition(plate, locations, everyWell(), autofocusState, focus)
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
