#include "devices/state/FluoContinuous.h"

#include "devices/state/base/SkeletonBody.h"

namespace zv::devices::state {

FluoContinuous::FluoContinuous(QState* parent) : TraceableState(QStringLiteral("fluoContinuous"), parent) {}

FluoContinuous::~FluoContinuous() = default;

void FluoContinuous::setup(Morvane_P& /*p*/)
{
    SkeletonBody::install(*this);
}

} // namespace zv::devices::state
