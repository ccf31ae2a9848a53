#include "devices/state/calibration/FullCalibrationState.h"

#include "devices/state/base/SkeletonBody.h"

namespace zv::devices::state::calibstate {

FullCalibrationState::FullCalibrationState(QState* parent) : Calibration(QStringLiteral("fullCalibration"), parent) {}

FullCalibrationState::~FullCalibrationState() = default;

void FullCalibrationState::setup(Morvane_P& /*p*/)
{
    SkeletonBody::install(*this);
}

void FullCalibrationState::setupSubStates(const std::shared_ptr<ICalibrationHelper>& /*helper*/)
{
    // The stand-in body needs no helper.
}

} // namespace zv::devices::state::calibstate
