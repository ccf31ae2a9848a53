/*
 * Closes a TM1 sequence by centring the main mirror and switching on the reference beam that
 * TM1InitializeState switched off.
 */
#include "devices/state/calibration/TM1FinalizeState.h"

#include "devices/LogAndThrow.h"
#include "devices/support/ICalibrationError.h"
#include "devices/support/ICalibrationHelper.h"

#include <logging/Logger.h>
#include <hardware/control/IControlLaser.h>
#include <hardware/control/IControlMems.h>
#include <hardware/control/IZVControlDevice.h>

namespace zv::devices::state::calibstate {

TM1FinalizeState::TM1FinalizeState(QState* parent) : FullCalibrationSubState("TM1Finalize", parent) {}

TM1FinalizeState::~TM1FinalizeState() = default;

bool TM1FinalizeState::runProcedure()
{
    IZVControlDevice* unit = control();
    if (unit == nullptr)
        logAndThrow<CalibrationConnectionLostError>(logger::located(ZV_HERE, ""), "", spdlog::level::err);
    unit->mems().setMain({0.0, 0.0}, true);
    // An abort or a lost device throws here, after the mirror is centred but before the beam is
    // switched, so the reference beam is then left as it was.
    helper()->throwOnAbortOrDisconnection();
    unit->laser().setReferenceBeam(true);
    return true;
}

} // namespace zv::devices::state::calibstate
