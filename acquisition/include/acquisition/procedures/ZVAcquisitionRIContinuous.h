#pragma once

// Continuous hologram recording at the current location (the request's first one, any well, or
// where the stage stands when the request names none), interrupted after every recalibration
// period for a recalibration of the location, and stopped after the total duration. A failed
// recalibration does not end the recording: the runner takes its white-light image and the next
// pass records on with the calibration the microscope already has.
//
// Lives on the thread that created it, as every runner does; its stop timer is delivered there
// and dropped with it.

#include "acquisition/procedures/ZVAcquisition.h"

#include <acquisition/FocusMap.h>

#include <definitions/acquisition/AutofocusState.h>
#include <definitions/stage/LocationList.h>
#include <definitions/stage/WellPlate.h>

#include <chrono>

namespace zv::acquisition::procedure {

class ZVAcquisitionRIContinuous : public ZVAcquisition
{
public:
    ZVAcquisitionRIContinuous(const WellPlate& plate, const LocationList& locations,
                              std::chrono::duration<double> totalDuration,
                              std::chrono::duration<double> recalibrationPeriod, AutofocusState autofocusState,
                              const FocusMap& focus);
    ~ZVAcquisitionRIContinuous() override;

private:
    bool firstPass_ = true;
};

} // namespace zv::acquisition::procedure
