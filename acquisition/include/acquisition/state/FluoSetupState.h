#pragma once

// The live fluorescence set-up: while "acquiring" is active the light source and the camera
// deliver fluorescence images continuously with the parameters that the entering signal carried,
// through a continuous-fluorescence procedure made for this entry; the user may change the
// parameters on the fly (newFluoParameters).
//
//   connection --finishSuccess--> "acquiring" --connectionLost--> "errorFinish" (connectionError)
//              --finishError-->   "errorFinish"
//
// Leaving "acquiring", however the machine leaves it, stops and deletes the procedure and resets
// the devices on the microscope's thread. A malformed entry is logged and ends in "errorFinish".
// Runs on the thread of its state machine; the microscope answers from its device thread.

#include <acquisition/state/DeviceState.h>

#include <framestore/FrameKinds.h>

class QEvent;

namespace zv {
class Callbacks;
class FluoParameters;
} // namespace zv

namespace zv::acquisition {

class EntryGuard;

namespace procedure {
class ZVAcquisitionFluoContinuous;
}

class FluoSetupState : public DeviceState
{
    Q_OBJECT
public:
    FluoSetupState(const zv::Callbacks& callbacks, zv::devices::Morvane& device, QState* parent);
    ~FluoSetupState() override;

    /// Hands parameters to the microscope, whether or not the set-up is active. A refusal of the
    /// microscope is logged there and goes no further.
    void newFluoParameters(const zv::FluoParameters& parameters);

signals:
    void newFluoImage(zv::framedata::FluoImage image);
    void connectionError();

protected:
    void onEntry(QEvent* event) override;

private slots:
    void onEnterAcquisition();
    void onExitAcquisition();

private:
    /// Owned; null whenever the set-up is not acquiring.
    procedure::ZVAcquisitionFluoContinuous* m_acquisition = nullptr;
    EntryGuard* m_guard = nullptr;
};

} // namespace zv::acquisition
