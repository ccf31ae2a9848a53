/*
 * Holds the id of the calibration in hand, and a flag set with it, for the calibration states
 * derived from this one.
 */
#include "devices/state/base/Calibration.h"

namespace zv::devices::state {

Calibration::Calibration(const QString& name, QState* parent) : TraceableState(name, parent) {}

Calibration::~Calibration() = default;

void Calibration::setCurrentCalibId(const calibration::CalibId& calibId, bool fixed)
{
    m_currentCalibId = calibId;
    m_currentCalibFlag = fixed;
}

} // namespace zv::devices::state
