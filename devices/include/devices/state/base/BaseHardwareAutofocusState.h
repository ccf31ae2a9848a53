#pragma once

// What the laser-spot autofocus and its sensitivity calibration share: a snapshot sub-state that
// takes one averaged laser-spot image, the last image it published, the request to move the
// stage's z axis and the call that reports the end of that move.
//
// Threads: lives on the device thread with the top state machine; the snapshot's image arrives
// there too (the microscope averages the burst on that thread), so the last image needs no lock.

#include <devices/AutofocusSensitivity.h>

#include <planedata/PlaneData.h>
#include <properties/Quantity.h>
#include <zvtools/TState.h>

#include <functional>
#include <memory>

namespace zv::devices {
class Morvane_P;
}

namespace zv::devices::state {

class HardwareAutofocusSnapshotState;

class BaseHardwareAutofocusState : public zv::TraceableState
{
    Q_OBJECT
public:
    struct ImageData
    {
        AutofocusSensitivity sensitivity;
        PlaneData<unsigned char> image;
    };

    BaseHardwareAutofocusState(const QString& name, QState* parent);
    ~BaseHardwareAutofocusState() override;

    /// Wires the snapshot, then keeps each image it publishes as the last image (cleared when the
    /// snapshot is entered again). Once, on the device thread.
    virtual void setup(Morvane_P& p);
    /// Called by the microscope when the stage move asked with moveStageZ has ended.
    virtual void movementDone() = 0;
    /// Called by the microscope instead when the stage was lost before that move stopped (a move
    /// the stage refuses disconnects it): the procedure ends in error. A later stop (the homing
    /// of the reconnected stage) belongs to no move of the procedure.
    virtual void movementRefused() = 0;

    HardwareAutofocusSnapshotState* snapshotState() const { return m_snapshot; }

signals:
    /// Move the stage's z axis by this much (metres), relative to where it stands.
    void moveStageZ(zv::Distance displacement);

protected:
    std::unique_ptr<ImageData>& lastImage() { return m_lastImage; }
    /// Runs step; true when it returned. An exception is logged ("Error caught: <what>") and
    /// gives false.
    bool runGuarded(const std::function<void()>& step);

private:
    HardwareAutofocusSnapshotState* m_snapshot = nullptr;
    std::unique_ptr<ImageData> m_lastImage;
};

} // namespace zv::devices::state
