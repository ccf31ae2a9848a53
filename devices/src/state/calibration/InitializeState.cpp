/*
 * Clears the results of an earlier run before a full calibration begins: the ongoing calibration
 * returns to default values and the stored carrier wave maximum is reset. It returns true at once,
 * so the base class moves on to the next state.
 */
#include "devices/state/calibration/InitializeState.h"

#include "devices/support/CalibrationsManager.h"
#include "devices/support/DeviceActiveContext.h"
#include "devices/support/ICalibrationHelper.h"

#include <logging/Logger.h>

namespace zv::devices::state::calibstate {

InitializeState::InitializeState(QState* parent) : FullCalibrationSubState("Initialize", parent) {}

InitializeState::~InitializeState() = default;

bool InitializeState::runProcedure()
{
    auto& cursor = deviceActiveContext();
    // "Full calib" is active only while this step runs, however it ends.
    const auto previous = cursor.active();
    struct Restore
    {
        diagnostics::ActiveContext& cursor;
        std::shared_ptr<diagnostics::Context> context;
        // The guard is built before the subcontext is made active, so this also runs if that call
        // throws.
        ~Restore() { cursor.setActive(context); }
    } restore{cursor, previous};
    cursor.makeActiveSubcontext("Full calib");

    logger::getLogger("Devices")->info("{}:{} Full calibration....................", ZV_HERE);
    helper()->calibrations().ongoingCalib() = CalibRoiParams{};
    helper()->carrierWaveMaxPos().reset();
    return true;
}

} // namespace zv::devices::state::calibstate
