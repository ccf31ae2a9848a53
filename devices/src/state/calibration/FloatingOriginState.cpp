#include "devices/state/calibration/FloatingOriginState.h"

#include "devices/impls/ICalibrationHelper.h"

namespace zv::devices::state::calibstate {

FloatingOriginState::FloatingOriginState(QState* parent) : FullCalibrationSubState("FloatingOrigin", parent) {}

FloatingOriginState::~FloatingOriginState() = default;

bool FloatingOriginState::runProcedure()
{
    helper()->throwOnAbortOrDisconnection();
    return true;
}

} // namespace zv::devices::state::calibstate
