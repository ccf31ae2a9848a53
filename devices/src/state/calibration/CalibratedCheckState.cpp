#include "devices/state/calibration/CalibratedCheckState.h"

#include "devices/impls/ICalibrationHelper.h"

namespace zv::devices::state::calibstate {

CalibratedCheckState::CalibratedCheckState(QState* parent) : FullCalibrationSubState("CalibratedCheck", parent) {}

CalibratedCheckState::~CalibratedCheckState() = default;

bool CalibratedCheckState::runProcedure()
{
    helper()->throwOnAbortOrDisconnection();
    return true;
}

} // namespace zv::devices::state::calibstate
