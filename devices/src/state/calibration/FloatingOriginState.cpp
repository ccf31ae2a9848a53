/*
 * Searches for the motor position with the brightest camera image and makes it the origin of the
 * optical path difference. The scan runs once through a range around a configured start, with the
 * object beam off, and takes one image per position. If the controller already has an origin, the
 * step succeeds without moving anything.
 */
#include "devices/state/calibration/FloatingOriginState.h"

#include "devices/LogAndThrow.h"
#include "devices/support/DeviceActiveContext.h"
#include "devices/support/ICalibrationError.h"
#include "devices/support/ICalibrationHelper.h"

#include <hardware/camera/ICameraDevice.h>
#include <hardware/control/IControlLaser.h>
#include <hardware/control/IControlOpd.h>
#include <hardware/control/IZVControlDevice.h>
#include <logging/Logger.h>

#include <cstdint>
#include <optional>

namespace zv::devices::state::calibstate {

namespace {

// Unlike an integer mean, this keeps fractions, so neighbouring positions with nearly equal
// brightness can still be ranked. An empty image counts as dark.
double meanOf(const PlaneData<unsigned char>& image)
{
    const std::size_t count = image.elementCount();
    if (count == 0)
        return 0.0;
    const unsigned char* pixels = image.data();
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < count; ++i)
        sum += pixels[i];
    return static_cast<double>(sum) / static_cast<double>(count);
}

} // namespace

FloatingOriginState::FloatingOriginState(QState* parent) : FullCalibrationSubState("FloatingOrigin", parent) {}

FloatingOriginState::~FloatingOriginState() = default;

bool FloatingOriginState::runProcedure()
{
    if (const auto active = deviceActiveContext().active())
        active->createSubcontext("OPD origin");
    IZVControlDevice* unit = control();
    ICameraDevice* cam = camera();
    if (unit == nullptr || cam == nullptr)
        logAndThrow<CalibrationConnectionLostError>(ZV_HERE, "");
    // A zero defined by an earlier run is kept.
    if (unit->opd().hasOrigin())
        return true;

    setProgress(1);
    const auto log = logger::getLogger("Devices");
    const int start = config().calibration.opdOriginSearchPos;
    const int range = config().calibration.opdOriginRange;
    log->debug("{}:{} Starting in {} +/- {}", ZV_HERE, start, range);
    auto& opd = unit->opd();
    unit->laser().setObjectBeam(false);
    opd.moveToWithMirrorsAndWait(start);
    opd.isStopped();
    // Goes to the lower end first, so that the scan itself advances by single steps in one
    // direction.
    opd.moveTo(start - range);
    opd.waitForStopped();

    double bestIntensity = 0.0;
    int bestOffset = 0;
    // Both ends are included: a range of 50 gives 101 positions.
    for (int i = -range; i <= range; ++i) {
        if (abortRequested())
            logAndThrow<CalibrationInterrupted>(ZV_HERE, "");
        opd.moveTo(start + i);
        opd.isStopped();
        opd.waitForStopped();
        const double mean = meanOf(cam->waitForImage());
        log->trace("{}:{} {}", ZV_HERE, mean);
        // Of equal maxima the lowest position wins.
        if (mean > bestIntensity) {
            bestIntensity = mean;
            bestOffset = i;
        }
        log->trace("{}:{} SPOT at {}; (INTENSITY={}{}", ZV_HERE, start + i, bestIntensity, ")");
    }
    log->debug("{}:{} Floating point found. Offset defined at: {}", ZV_HERE, bestOffset);
    log->debug("{}:{} Passing value to ZV_Control to adjust zero of OPD motor!", ZV_HERE);
    unit->laser().setObjectBeam(true);
    // Takes the offset from start, not the absolute position. With start 1000 and the brightest
    // image at 1012 it passes 12; if all images are black it passes 0.
    opd.setOrigin(bestOffset);
    return true;
}

} // namespace zv::devices::state::calibstate
