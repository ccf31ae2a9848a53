#include "devices/state/AutofocusState2.h"

#include "devices/state/base/SkeletonBody.h"

namespace zv::devices::state {

AutofocusState2::AutofocusState2(QState* parent, std::function<zv::BandPass1024()> bandPassProvider)
    : TraceableState(QStringLiteral("autofocus"), parent), m_bandPassProvider(std::move(bandPassProvider))
{
}

AutofocusState2::~AutofocusState2() = default;

void AutofocusState2::setup(const std::shared_ptr<ICalibrationHelper>& /*calibrationHelper*/,
                            HologramsAnalyser& /*analyser*/)
{
    SkeletonBody::install(*this);
}

} // namespace zv::devices::state
