#include "devices/state/HoloOneState.h"

#include "devices/state/base/SkeletonBody.h"

namespace zv::devices::state {

HoloOneState::HoloOneState(QState* parent) : TraceableState(QStringLiteral("holoOne"), parent) {}

HoloOneState::~HoloOneState() = default;

void HoloOneState::setup(const std::shared_ptr<ICalibrationHelper>& /*calibrationHelper*/,
                         HologramsAnalyser& /*analyser*/)
{
    SkeletonBody::install(*this);
}

} // namespace zv::devices::state
