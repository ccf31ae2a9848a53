#include "devices/state/calibration/CalibrationCheckingState.h"

#include "devices/state/base/SkeletonBody.h"

namespace zv::devices::state::calibstate {

CalibrationCheckingState::CalibrationCheckingState(QState* parent)
    : Calibration(QStringLiteral("calibrationChecking"), parent)
{
}

CalibrationCheckingState::~CalibrationCheckingState() = default;

void CalibrationCheckingState::setup(Morvane_P& /*p*/)
{
    SkeletonBody::install(*this);
}

void CalibrationCheckingState::setupSubStates(const std::shared_ptr<ICalibrationHelper>& /*helper*/)
{
    // The stand-in body needs no helper.
}

} // namespace zv::devices::state::calibstate
