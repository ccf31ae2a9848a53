#include "devices/state/calibration/CalibrationFromExisting.h"

#include "devices/state/base/SkeletonBody.h"

namespace zv::devices::state::calibstate {

CalibrationFromExisting::CalibrationFromExisting(QState* parent, HologramsAnalyser& analyser)
    : Calibration(QStringLiteral("calibrationFromExisting"), parent), m_analyser(analyser)
{
}

CalibrationFromExisting::~CalibrationFromExisting() = default;

void CalibrationFromExisting::setup(Morvane_P& /*p*/)
{
    SkeletonBody::install(*this);
}

void CalibrationFromExisting::setupSubStates(const std::shared_ptr<ICalibrationHelper>& /*helper*/)
{
    // The stand-in body needs no helper.
}

void CalibrationFromExisting::setCurrentQuality(zv::CalibrationQuality quality)
{
    m_currentQuality = quality;
}

void CalibrationFromExisting::setPreCheckOnly(bool preCheckOnly)
{
    m_preCheckOnly = preCheckOnly;
}

} // namespace zv::devices::state::calibstate
