#include "devices/state/calibration/DynDacState.h"

#include "devices/impls/ICalibrationHelper.h"

namespace zv::devices::state::calibstate {

DynDacState::DynDacState(QState* parent) : FullCalibrationSubState("DynDac", parent) {}

DynDacState::~DynDacState() = default;

bool DynDacState::runProcedure()
{
    helper()->throwOnAbortOrDisconnection();
    return true;
}

} // namespace zv::devices::state::calibstate
