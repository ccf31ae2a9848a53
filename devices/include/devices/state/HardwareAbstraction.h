#pragma once

// The hardware operations that the operation states use instead of talking to the control unit
// and the camera directly. Lives on the device thread.
// Skeleton: only the camera pixel size so far; the procedures' operations (preparing and restoring
// the hardware, the arm, the DAC) come with the states that call them.

#include <definitions/algorithm/ReconstructionData.h>

#include <QObject>

namespace zv::devices::state {

class HardwareAbstraction : public QObject
{
    Q_OBJECT
public:
    HardwareAbstraction() = default;
    ~HardwareAbstraction() override = default;

    virtual ReconstructionData::CameraPixelSize cameraPixelSize() = 0;
};

} // namespace zv::devices::state
