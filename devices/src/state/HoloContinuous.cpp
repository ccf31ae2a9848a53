#include "devices/state/HoloContinuous.h"

#include "devices/state/base/SkeletonBody.h"

namespace zv::devices::state {

HoloContinuous::HoloContinuous(QState* parent) : TraceableState(QStringLiteral("holoContinuous"), parent) {}

HoloContinuous::~HoloContinuous() = default;

void HoloContinuous::setup(Morvane_P& /*p*/)
{
    SkeletonBody::install(*this);
}

} // namespace zv::devices::state
