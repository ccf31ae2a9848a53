#include "devices/state/calibration/TM1ProdState.h"

#include "devices/impls/ICalibrationHelper.h"

namespace zv::devices::state::calibstate {

TM1ProdState::TM1ProdState(QState* parent) : FullCalibrationSubState("TM1", parent) {}

TM1ProdState::~TM1ProdState() = default;

bool TM1ProdState::runProcedure()
{
    helper()->throwOnAbortOrDisconnection();
    return true;
}

} // namespace zv::devices::state::calibstate
