#include "devices/state/calibration/SetupState.h"

#include "devices/impls/ICalibrationHelper.h"

namespace zv::devices::state::calibstate {

SetupState::SetupState(QState* parent) : FullCalibrationSubState("Setup", parent) {}

SetupState::~SetupState() = default;

bool SetupState::runProcedure()
{
    helper()->throwOnAbortOrDisconnection();
    return true;
}

} // namespace zv::devices::state::calibstate
