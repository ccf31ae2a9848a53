#include "devices/state/WhiteLight.h"

#include "devices/state/base/SkeletonBody.h"

namespace zv::devices::state {

WhiteLight::WhiteLight(QState* parent) : TraceableState(QStringLiteral("whiteLight"), parent) {}

WhiteLight::~WhiteLight() = default;

void WhiteLight::setup(Morvane_P& /*p*/)
{
    SkeletonBody::install(*this);
}

} // namespace zv::devices::state
