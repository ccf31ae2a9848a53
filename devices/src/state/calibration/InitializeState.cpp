#include "devices/state/calibration/InitializeState.h"

#include "devices/impls/ICalibrationHelper.h"

namespace zv::devices::state::calibstate {

InitializeState::InitializeState(QState* parent) : FullCalibrationSubState("Initialize", parent) {}

InitializeState::~InitializeState() = default;

bool InitializeState::runProcedure()
{
    helper()->throwOnAbortOrDisconnection();
    return true;
}

} // namespace zv::devices::state::calibstate
