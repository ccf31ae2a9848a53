#pragma once

// The fluorescence live view: one channel lit continuously with the given parameters until the
// owner stops the acquisition; the images reach the owner through DataEvents. The stop switches
// the light off and finishes. Runs at the stage's position (the runner's default location).
//
// Lives on the thread that created it, as every runner does.

#include "acquisition/procedures/ZVAcquisition.h"

#include <definitions/fluo/FluoParameters.h>

namespace zv::acquisition::procedure {

class ZVAcquisitionFluoContinuous : public ZVAcquisition
{
public:
    explicit ZVAcquisitionFluoContinuous(const FluoParameters& parameters);
    ~ZVAcquisitionFluoContinuous() override;
};

} // namespace zv::acquisition::procedure
