#include "devices/state/HardwareAutofocusState.h"

#include "devices/state/base/SkeletonBody.h"

namespace zv::devices::state {

HardwareAutofocusState::HardwareAutofocusState(QState* parent)
    : TraceableState(QStringLiteral("hardwareAutofocus"), parent)
{
}

HardwareAutofocusState::~HardwareAutofocusState() = default;

void HardwareAutofocusState::setup(Morvane_P& /*p*/)
{
    SkeletonBody::install(*this);
}

} // namespace zv::devices::state
