#include "devices/state/calibration/FinalizeState.h"

#include "devices/impls/ICalibrationHelper.h"

namespace zv::devices::state::calibstate {

FinalizeState::FinalizeState(QState* parent) : FullCalibrationSubState("Finalize", parent) {}

FinalizeState::~FinalizeState() = default;

bool FinalizeState::runProcedure()
{
    helper()->throwOnAbortOrDisconnection();
    return true;
}

} // namespace zv::devices::state::calibstate
