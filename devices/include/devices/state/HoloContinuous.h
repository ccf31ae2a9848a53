#pragma once

// Hologram sets recorded one after the other over full turns of the illumination arm, until stopped.
// Skeleton: the constructor, setup and signals are final; the body is a stand-in (SkeletonBody)
// that finishes on its done() signal, until the operation's own sub-states replace it.
// Lives on the device thread with the rest of the top state machine.

#include <zvtools/TState.h>

namespace zv::devices {
class Morvane_P;
}

namespace zv::devices::state {

class HoloContinuous : public zv::TraceableState
{
    Q_OBJECT
public:
    explicit HoloContinuous(QState* parent);
    ~HoloContinuous() override;

    /// Builds the sub-states and their transitions on the device-thread object's signals.
    void setup(Morvane_P& p);
};

} // namespace zv::devices::state
