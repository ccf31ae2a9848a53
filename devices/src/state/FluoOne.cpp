#include "devices/state/FluoOne.h"

#include "devices/state/base/SkeletonBody.h"

namespace zv::devices::state {

FluoOne::FluoOne(QState* parent) : TraceableState(QStringLiteral("fluoShot"), parent) {}

FluoOne::~FluoOne() = default;

void FluoOne::setup(Morvane_P& /*p*/)
{
    SkeletonBody::install(*this);
}

} // namespace zv::devices::state
