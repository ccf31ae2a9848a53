/*
 * Puts the unit in the state the TM1 search starts from: OPD one below its scan limit, arm
 * rotation at speed zero, reference beam off and a null Fourier correction.
 */
#include "devices/state/calibration/TM1InitializeState.h"

#include "devices/LogAndThrow.h"
#include "devices/support/CalibRoiParams.h"
#include "devices/support/ICalibrationError.h"
#include "devices/utils/DeviceUtils.h"

#include <logging/Logger.h>
#include <definitions/microscope/Configuration.h>
#include <hardware/control/IControlLaser.h>
#include <hardware/control/IControlOpd.h>
#include <hardware/control/IControlRotatingArm.h>
#include <hardware/control/IZVControlDevice.h>

#include <vector>

namespace zv::devices::state::calibstate {

TM1InitializeState::TM1InitializeState(QState* parent) : FullCalibrationSubState("TM1Initialize", parent) {}

TM1InitializeState::~TM1InitializeState() = default;

bool TM1InitializeState::runProcedure()
{
    IZVControlDevice* unit = control();
    if (unit == nullptr)
        logAndThrow<CalibrationConnectionLostError>(logger::located(ZV_HERE, ""), "", spdlog::level::err);
    unit->opd().moveToWithMirrors(config().calibration.maxOpdScanLimit - 1);
    unit->arm().rotate(0.0);
    // Stays off for the search that follows; TM1FinalizeState switches it on again.
    unit->laser().setReferenceBeam(false);
    // The search must see the mirror's own position: no Fourier correction on top of it.
    const std::vector<double> cosines(6, 0.0);
    // One sine fewer than cosines, as in a Fourier series of order 5, whose constant term has no
    // sine. The zeros go to the unit only; the ongoing calibration is not changed here.
    const std::vector<double> sines(5, 0.0);
    utils::sendTm1Calib(*unit, CalibRoiParams::tm1Calib_t(cosines, cosines, sines, sines));
    return true;
}

} // namespace zv::devices::state::calibstate
