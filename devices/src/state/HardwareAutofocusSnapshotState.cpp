#include "devices/state/HardwareAutofocusSnapshotState.h"

#include "devices/state/base/SkeletonBody.h"

namespace zv::devices::state {

HardwareAutofocusSnapshotState::HardwareAutofocusSnapshotState(QState* parent)
    : TraceableState(QStringLiteral("hardwareAutofocusSnapshot"), parent)
{
}

HardwareAutofocusSnapshotState::~HardwareAutofocusSnapshotState() = default;

void HardwareAutofocusSnapshotState::setup(Morvane_P& /*p*/)
{
    SkeletonBody::install(*this);
}

} // namespace zv::devices::state
