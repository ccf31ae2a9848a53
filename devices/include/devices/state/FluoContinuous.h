#pragma once

// Continuous fluorescence preview: the light source and the camera stay on until the operation is
// stopped. Once previewing, only a stop or a lost device ends it.
// The state makes no device call: each step is announced by one of its signals, which the
// microscope implementation turns into device actions and watchdogs, and the state advances on the
// device-thread object's signals and on its own cameraStarted input.
// Lives on the device thread with the rest of the top state machine; every connection is a
// same-thread one, so the handlers of its signals run inside the machine's transition processing.

#include <zvtools/TState.h>

namespace zv::devices {
class Morvane_P;
}

namespace zv::devices::state {

class FluoContinuous : public zv::TraceableState
{
    Q_OBJECT
public:
    explicit FluoContinuous(QState* parent);
    ~FluoContinuous() override;

    /// Builds the sub-states and their transitions on the device-thread object's signals. Once.
    void setup(Morvane_P& p);

signals:
    // Outputs, one per step.
    void acquire();
    void initialise();
    void initialiseCamera();
    void exitArmError();
    void exitCameraError();
    // Input: the camera started grabbing.
    void cameraStarted();
};

} // namespace zv::devices::state
