#include "devices/state/SensitivityCalibration.h"

#include "devices/state/base/SkeletonBody.h"

namespace zv::devices::state {

SensitivityCalibration::SensitivityCalibration(QState* parent)
    : TraceableState(QStringLiteral("sensitivityCalibration"), parent)
{
}

SensitivityCalibration::~SensitivityCalibration() = default;

void SensitivityCalibration::setup(Morvane_P& /*p*/)
{
    SkeletonBody::install(*this);
}

} // namespace zv::devices::state
