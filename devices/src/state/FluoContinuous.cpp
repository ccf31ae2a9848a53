#include "devices/state/FluoContinuous.h"

#include "PreviewSubStates.h"

namespace zv::devices::state {

FluoContinuous::FluoContinuous(QState* parent) : TraceableState(QStringLiteral("fluoContinuous"), parent) {}

FluoContinuous::~FluoContinuous() = default;

void FluoContinuous::setup(Morvane_P& p)
{
    // Previewing has no time-out: the preview runs until the top machine leaves the state or a device
    // is lost.
    setupPreviewSubStates(*this, p, PreviewTimeOut::Ignored);
}

} // namespace zv::devices::state
