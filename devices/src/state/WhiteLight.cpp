#include "devices/state/WhiteLight.h"

#include "PreviewSubStates.h"

namespace zv::devices::state {

WhiteLight::WhiteLight(QState* parent) : TraceableState(QStringLiteral("whiteLight"), parent) {}

WhiteLight::~WhiteLight() = default;

void WhiteLight::setup(Morvane_P& p)
{
    // Images that stop coming while previewing are a camera failure too.
    setupPreviewSubStates(*this, p, PreviewTimeOut::IsCameraError);
}

} // namespace zv::devices::state
