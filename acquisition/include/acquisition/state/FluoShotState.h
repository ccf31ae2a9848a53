#pragma once

// One fluorescence image with the parameters that the entering signal carries, outside an
// acquisition: the connection check, then the shot with a time limit, then a wait until the
// microscope is ready again.
//
//   connection --finishSuccess--> "acquiring" --fluoImage--> "finishing" --ready--> "done"
//              --finishError-->   "errorFinish" <--time limit, connectionLost-- "acquiring"
//
// "ready": at once when the microscope is ready on entering "finishing", else the end of its check
// of readiness that follows the shot (never that of an earlier activity).
//
// The machine enters it through a transition whose signal carries one zv::FluoParameters; a
// malformed entry is logged and ends in "errorFinish" (shotFailed). Runs on the thread of its
// state machine; the microscope answers from its device thread.

#include <acquisition/state/DeviceState.h>

#include <framestore/FrameKinds.h>

#include <memory>

class QEvent;

namespace zv {
class Callbacks;
class FluoParameters;
template <class T>
class PlaneData;
} // namespace zv

namespace zv::acquisition {

class FluoShotState : public DeviceState
{
    Q_OBJECT
public:
    FluoShotState(const zv::Callbacks& callbacks, zv::devices::Morvane& device, QState& parent);
    ~FluoShotState() override;

    /// The time limit of a shot of the given exposure: twice the exposure in whole milliseconds,
    /// at least 200 ms, plus SHOT_PREPARATION_MS for the microscope's own steps.
    static int timeLimitMs(double exposureSeconds);

signals:
    void fluoImage(const zv::framedata::FluoImage& image);
    void shotFailed();
    void exitState();

protected:
    void onEntry(QEvent* event) override;

private:
    void singleShot();
    void fluoImageReceived(const zv::FluoParameters& parameters, const zv::PlaneData<unsigned char>& image);
    void onFinishing();

    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace zv::acquisition
