#pragma once

// One laser-spot image of the hardware autofocus, without moving the stage: announces the camera
// steps (initialise, acquire, finishing) and advances on the device-thread object's answers. The
// microscope hands the burst it grabbed to acceptRawImages, which publishes the averaged image as
// hardwareAutofocusImage. The same class serves the stand-alone shot and the snapshots inside the
// autofocus and the sensitivity calibration.
//
// Sub-states: "initializing" (initial) -> "acquiring" -> "finishing" -> final "finished"; a time-out
// while acquiring or finishing ends in final "cameraCaptureError", a lost device in final
// "disconnected", a burst that cannot be averaged in final "imageError".
//
// Threads: lives on the device thread with the top state machine; every call there.

#include <devices/AutofocusSensitivity.h>

#include <planedata/PlaneData.h>
#include <zvtools/TState.h>

#include <vector>

namespace zv::devices {
class Morvane_P;
}

namespace zv::devices::state {

class HardwareAutofocusSnapshotState : public zv::TraceableState
{
    Q_OBJECT
public:
    explicit HardwareAutofocusSnapshotState(QState* parent);
    ~HardwareAutofocusSnapshotState() override;

    /// Builds the sub-states and their transitions on the device-thread object's signals. Once.
    void setup(Morvane_P& p);

    /// Averages the burst pixel by pixel (halves rounded away from zero) and emits
    /// hardwareAutofocusImage with the sensitivity and the average. Throws zv::RuntimeError
    /// "Empty list of images" or "Inconsistent images dimension" (logged), and std::logic_error
    /// "Empty arrays are not supported" for images without pixels; nothing is emitted then.
    void processRawImages(const AutofocusSensitivity& sensitivity,
                          const std::vector<PlaneData<unsigned char>>& images) const;
    /// processRawImages for the microscope's camera handler: a refused burst is reported as the
    /// facade's unexpected error and ends the snapshot in "imageError"; nothing is thrown.
    void acceptRawImages(const AutofocusSensitivity& sensitivity, const std::vector<PlaneData<unsigned char>>& images);

signals:
    void initialise();
    void acquire();
    void finishing();
    /// Input: the camera reported that grabbing stopped.
    void cameraStopped();
    void exitCameraStartCaptureError();
    void hardwareAutofocusImage(const zv::devices::AutofocusSensitivity& sensitivity,
                                const PlaneData<unsigned char>& image);
    /// Emitted on entering "imageError".
    void exitImageError();
    /// Internal: a burst was refused.
    void rawImagesRefused();

private:
    Morvane_P* m_p = nullptr;
};

} // namespace zv::devices::state
