#pragma once

// The time-lapse over one or more locations: per location, when refractive-index volumes are
// recorded, a calibration, the DAC tuning and (with the software autofocus) an autofocus run,
// then the location shot (holograms and fluorescence images as the areas ask) and the move to the
// next location. One pass handles one location; a cycle visits every location once and starts no
// sooner than the measurement period after the previous one. A failed calibration or focus skips
// the rest of the location: the runner takes its white-light image and the program goes on with
// the move. Pauses and the sleep between cycles go through the owned PausableAcquisition.
//
// Lives on the thread that created it, as every runner does; its pausable too.

#include "acquisition/procedures/IPausable.h"
#include "acquisition/procedures/ZVAcquisition.h"

#include <acquisition/FocusMap.h>

#include <definitions/acquisition/AcquisitionSettings.h>
#include <definitions/acquisition/AutofocusState.h>

#include <memory>

namespace zv::acquisition::procedure {

class PausableAcquisition;

class ZVAcquisitionRIFluoDiscrete : public ZVAcquisition
{
    Q_OBJECT

public:
    /// Plate, locations and areas from settings; measurementNumber cycles of measurementPeriod.
    ZVAcquisitionRIFluoDiscrete(const AcquisitionSettings& settings, AutofocusState autofocusState,
                                const FocusMap& focus);
    ~ZVAcquisitionRIFluoDiscrete() override;

    IPausable& pauseInterface();
    /// At once while sleeping between cycles; otherwise at the next start of a cycle, before the
    /// pause step.
    void stopWhenPossible();

private:
    std::unique_ptr<PausableAcquisition> pausable_;
    bool stopWhenPossibleRequested_ = false;
};

} // namespace zv::acquisition::procedure
