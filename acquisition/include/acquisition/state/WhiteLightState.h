#pragma once

// The live white-light image: while "acquiring" is active a white-light procedure keeps the light
// on, and every frame it makes of the microscope's images is re-emitted as newWhiteLightImage. The
// procedure takes the newest image each time this thread is ready for one: an image it has not
// caught up with is replaced by a newer one, so a thread slower than the camera never works off a
// backlog.
//
//   connection --finishSuccess--> "acquiring" --stopWhiteLight--> "finishing" --checked-->
//              --finishError-->   "errorFinish"                                  "finalState"
//   "acquiring" --connectionLost--> "finishingWithError" --checked--> "errorFinish"
//   "finishing" --connectionLost--> "errorFinish"
//
// "checked" is the end of the microscope's check of readiness that follows the finishing child's
// own stop (its checkReadyExited, or at once when the microscope is past that check by the time
// the stop has reached it); the check of an earlier activity never ends it.
//
// Each entry into "acquiring" makes a fresh procedure; entering a finishing child, or leaving the
// whole state from "acquiring" (for the fluorescence set-up, say), stops and deletes it and resets
// the devices on the microscope's thread. A stop during the connection check is kept and taken on
// entering "acquiring", so a stop right after the start is never lost. Runs on the thread of its
// state machine; the microscope answers from its device thread.

#include <acquisition/state/DeviceState.h>

#include <framestore/FrameKinds.h>

#include <memory>

namespace zv {
class Callbacks;
}

namespace zv::acquisition {

class CheckReadyAfterStop;
class EntryGuard;
class LatestImageHandover;

namespace procedure {
class ZVAcquisition;
}

class WhiteLightState : public DeviceState
{
    Q_OBJECT
public:
    WhiteLightState(const zv::Callbacks& callbacks, zv::devices::Morvane& device, QState* parent);
    ~WhiteLightState() override;

signals:
    void newWhiteLightImage(zv::framedata::WhiteLight image);
    /// Requests the end of the live image. Taken in "acquiring"; during the connection check it is
    /// kept and taken as soon as "acquiring" is entered; no effect elsewhere.
    void stopWhiteLight();

private slots:
    void onEntryAcquisition();
    void onFinishingState();

private:
    /// Stops and deletes the running procedure, then resets the devices on the microscope's thread.
    void endAcquisition();

    std::unique_ptr<procedure::ZVAcquisition> m_acquisition;
    /// The microscope's images to the running procedure (made and ended with it).
    std::unique_ptr<LatestImageHandover> m_liveImages;
    QMetaObject::Connection m_liveImagesConnection;
    EntryGuard* m_guard = nullptr;
    CheckReadyAfterStop* m_afterStop = nullptr;
    /// A stop that came during the connection check, for "acquiring" to take.
    bool m_stopRequested = false;
};

} // namespace zv::acquisition
