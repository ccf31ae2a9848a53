#pragma once

// One fluorescence image (a shot) with the current fluorescence parameters; ends by itself. A
// watchdog expiry while waiting for the image asks for a retry; the shot fails only when the
// microscope implementation reports the retries used up. The state makes no device call: each
// step is announced by one of its signals, which the microscope implementation turns into device
// actions, watchdogs and retries, and the state advances on the device-thread object's signals and
// on its own cameraStarted and cameraStopped inputs.
// Lives on the device thread with the rest of the top state machine; every connection is a
// same-thread one, so the handlers of its signals run inside the machine's transition processing.

#include <zvtools/TState.h>

namespace zv::devices {
class Morvane_P;
}

namespace zv::devices::state {

class FluoOne : public zv::TraceableState
{
    Q_OBJECT
public:
    explicit FluoOne(QState* parent);
    ~FluoOne() override;

    /// Builds the sub-states and their transitions on the device-thread object's signals. Once.
    void setup(Morvane_P& p);

signals:
    // Outputs, one per step.
    void initialise();
    void startAcquiring();
    void acquire();
    /// A watchdog expired while waiting for the image: trigger the camera and the light again.
    void retryTriggeringCameraAndFluo();
    void finishing();
    void hasFinished();
    void exitCameraImageError();
    void exitCameraStartCaptureError();
    // Inputs: the camera started, and stopped, grabbing.
    void cameraStarted();
    void cameraStopped();
};

} // namespace zv::devices::state
