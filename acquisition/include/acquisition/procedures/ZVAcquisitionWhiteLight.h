#pragma once

// The white-light live view: the white light stays on until the owner stops the acquisition,
// and every image the microscope takes reaches the owner through DataEvents. The stop switches
// the light off and finishes. Runs at the stage's position (the runner's default location).
//
// Lives on the thread that created it, as every runner does.

#include "acquisition/procedures/ZVAcquisition.h"

namespace zv::acquisition::procedure {

class ZVAcquisitionWhiteLight : public ZVAcquisition
{
public:
    ZVAcquisitionWhiteLight();
    ~ZVAcquisitionWhiteLight() override;
};

} // namespace zv::acquisition::procedure
