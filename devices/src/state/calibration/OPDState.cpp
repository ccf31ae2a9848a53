#include "devices/state/calibration/OPDState.h"

#include "devices/impls/ICalibrationHelper.h"

namespace zv::devices::state::calibstate {

OPDState::OPDState(QState* parent) : FullCalibrationSubState("OPD", parent) {}

OPDState::~OPDState() = default;

bool OPDState::runProcedure()
{
    helper()->throwOnAbortOrDisconnection();
    return true;
}

} // namespace zv::devices::state::calibstate
