#include "devices/state/DacTuningState.h"

#include "devices/state/base/SkeletonBody.h"

namespace zv::devices::state {

DacTuningState::DacTuningState(QState* parent) : TraceableState(QStringLiteral("dacTuning"), parent) {}

DacTuningState::~DacTuningState() = default;

void DacTuningState::setup(const std::shared_ptr<ICalibrationHelper>& /*calibrationHelper*/,
                           HologramsAnalyser& /*analyser*/)
{
    SkeletonBody::install(*this);
}

} // namespace zv::devices::state
