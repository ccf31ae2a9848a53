#pragma once

// One laser-spot image of the hardware autofocus, without moving the stage.
// Skeleton: the constructor, setup and signals are final; the body is a stand-in (SkeletonBody)
// that finishes on its done() signal, until the operation's own sub-states replace it.
// Lives on the device thread with the rest of the top state machine.

#include <zvtools/TState.h>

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

    /// Builds the sub-states and their transitions on the device-thread object's signals.
    void setup(Morvane_P& p);
};

} // namespace zv::devices::state
