#include "devices/state/base/Calibration.h"

namespace zv::devices::state {

Calibration::Calibration(const QString& name, QState* parent) : TraceableState(name, parent) {}

Calibration::~Calibration() = default;

void Calibration::setCurrentCalibId(const calibration::CalibId& calibId, bool flag)
{
    m_currentCalibId = calibId;
    m_currentCalibFlag = flag;
}

} // namespace zv::devices::state
