#include "devices/state/calibration/TM1State.h"

#include "devices/impls/ICalibrationHelper.h"

namespace zv::devices::state::calibstate {

TM1State::TM1State(QState* parent) : FullCalibrationSubState("TM1", parent) {}

TM1State::~TM1State() = default;

bool TM1State::runProcedure()
{
    helper()->throwOnAbortOrDisconnection();
    return true;
}

} // namespace zv::devices::state::calibstate
