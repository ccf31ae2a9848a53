#include "devices/state/calibration/TM1WavySearchState.h"

#include "devices/impls/ICalibrationHelper.h"

namespace zv::devices::state::calibstate {

TM1WavySearchState::TM1WavySearchState(QState* parent) : FullCalibrationSubState("TM1WavySearch", parent) {}

TM1WavySearchState::~TM1WavySearchState() = default;

bool TM1WavySearchState::runProcedure()
{
    helper()->throwOnAbortOrDisconnection();
    return true;
}

} // namespace zv::devices::state::calibstate
