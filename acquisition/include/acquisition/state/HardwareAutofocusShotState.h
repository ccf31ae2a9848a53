#pragma once

// One hardware-autofocus (laser-spot) image on the user's request, outside an acquisition: the
// connection check, then the shot, whose raw images are forwarded as they come until its first
// processed image. The microscope's end of the shot ends the state, not the image, once the
// microscope is ready again.
//
//   connection --finishSuccess--> "acquiring" --hardwareAutofocusShotStopped--> "finishing"
//              --finishError-->   "errorFinish" <--time limit, connectionLost-- "acquiring"
//   "finishing" --ready--> "done"
//
// A shot the microscope dropped (asked while it was busy) ends at the time limit, failure() telling
// so.
//
// "ready": at once when the microscope is ready on entering "finishing", else the end of its check
// of readiness that follows the shot.
//
// Logs nothing and throws nothing itself. Runs on the thread of its state machine; the
// microscope answers from its device thread.

#include <acquisition/state/DeviceState.h>

#include <framestore/FrameKinds.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace zv {
class Callbacks;
template <class T>
class PlaneData;
} // namespace zv

namespace zv::devices {
struct AutofocusSensitivity;
}

namespace zv::acquisition {

class HardwareAutofocusShotState : public DeviceState
{
    Q_OBJECT
public:
    HardwareAutofocusShotState(const zv::Callbacks& callbacks, zv::devices::Morvane& device, QState& parent);
    ~HardwareAutofocusShotState() override;

    /// The time limit of a shot: the larger of 1000 ms and twice the exposure, plus 20 ms per laser
    /// shot, plus SHOT_PREPARATION_MS for the microscope's own steps.
    static int timeLimitMs(std::chrono::duration<double, std::micro> exposure, int laserShots);
    /// Why the last shot failed when the state knows it: the microscope, which takes the shot from
    /// idle only and drops it otherwise, did not answer within the time limit. Empty otherwise;
    /// reset on each entry.
    const std::string& failure() const;

signals:
    void hardwareAutofocusImage(const zv::framedata::HardwareAutofocus& image);
    void hardwareAutofocusRawImage(const zv::PlaneData<unsigned char>& image);
    void shotFailed();
    /// Internal: the microscope was ready on entering "finishing".
    void readyAgain();

private:
    void singleShot();
    void imageReceived(const zv::devices::AutofocusSensitivity& sensitivity, std::size_t index,
                       const zv::PlaneData<unsigned char>& image);

    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace zv::acquisition
