/*
 * Finds the laser DAC values usable for acquisition and a camera gain for each, then checks every
 * pair on live images. runProcedure tunes the gain at both ends of a window around the stored
 * value, moves the window with dacLimitSearch when an end sits at a gain limit, and has gainTable
 * work out the values in between. Measurements judge whatever laser and gain setting is active, so
 * selectDac and setGain must come before measure. The searches count on a higher DAC value giving
 * fewer saturated pixels. The results go into the calibration manager's global parameters.
 */
#include "devices/state/calibration/DynDacState.h"

#include "devices/LogAndThrow.h"
#include "devices/support/CalibrationsManager.h"
#include "devices/support/DeviceActiveContext.h"
#include "devices/support/ICalibrationError.h"
#include "devices/support/ICalibrationHelper.h"

#include <definitions/microscope/Configuration.h>
#include <hardware/Disconnection.h>
#include <hardware/camera/CameraErrors.h>
#include <hardware/camera/ICameraDevice.h>
#include <hardware/control/IControlLaser.h>
#include <hardware/control/IZVControlDevice.h>
#include <logging/Logger.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>

namespace zv::devices::state::calibstate {

namespace {

using namespace std::chrono_literals;

constexpr auto DAC_SETTLE_WAIT = 100ms;
constexpr std::uint64_t DAC_MAX = 255;
// Distance between the two ends, not a number of values: 0 to 21 holds 22 of them.
constexpr std::uint64_t RANGE_WIDTH = 21;
constexpr std::uint64_t DAC_SEARCH_STEP = 2;
constexpr double SMALLEST_BISECTION_STEP = 0.0025;
constexpr double GAIN_STEP = 0.01;

std::shared_ptr<spdlog::logger> log()
{
    return logger::getLogger("Devices");
}

struct Devices
{
    IZVControlDevice& unit;
    ICameraDevice& camera;
};

// Turns the two pointers into references, so that callers need no null checks of their own. It is
// called anew in each method because control() and camera() may yield null once a device is gone.
Devices devicesOf(IZVControlDevice* unit, ICameraDevice* cam)
{
    if (unit == nullptr || cam == nullptr)
        logAndThrow<CalibrationConnectionLostError>(ZV_HERE, "");
    return {*unit, *cam};
}

/// Runs work; a lost camera becomes the calibration's lost connection.
template <class F>
auto cameraGuarded(F&& work)
{
    try {
        return work();
    } catch (const CameraConnectionError&) {
        logAndThrow<CalibrationConnectionLostError>(ZV_HERE, "");
    } catch (const Disconnection& lost) {
        // Only the camera's disconnection is translated; one from another module passes on with
        // its own type.
        if (lost.moduleType() != ModuleType::Camera)
            throw;
        logAndThrow<CalibrationConnectionLostError>(ZV_HERE, "");
    }
}

/// Mean (integer division) and the count of pixels at or above threshold.
std::pair<std::int64_t, std::int64_t> meanAndSaturated(const PlaneData<unsigned char>& image, int threshold)
{
    const std::size_t count = image.elementCount();
    // An empty image must leave here, as the mean below divides by the count.
    if (count == 0)
        return {0, 0};
    const unsigned char* pixels = image.data();
    std::int64_t sum = 0;
    std::int64_t saturated = 0;
    for (std::size_t i = 0; i < count; ++i) {
        sum += pixels[i];
        saturated += pixels[i] >= threshold ? 1 : 0;
    }
    return {sum / static_cast<std::int64_t>(count), saturated};
}

} // namespace

DynDacState::DynDacState(QState* parent) : FullCalibrationSubState("DynDac", parent) {}

DynDacState::~DynDacState() = default;

// Merges two images of one setting. Means of 100 and 103 differ by less than 4 and give 101 by
// integer division, with the counts averaged the same way. Means of 100 and 104 count as
// inconsistent, and the second, later image alone is used.
DynDacState::Measurement DynDacState::combine(const PlaneData<unsigned char>& first,
                                              const PlaneData<unsigned char>& second, int threshold)
{
    const auto [mean1, count1] = meanAndSaturated(first, threshold);
    const auto [mean2, count2] = meanAndSaturated(second, threshold);
    log()->trace("{}:{} Intensity: {}{}{}", ZV_HERE, mean1, ", ", mean2);
    log()->trace("{}:{} Sat.Pixel: {}{}{}", ZV_HERE, count1, ", ", count2);
    // The means decide, not the counts.
    if (std::abs(mean1 - mean2) < 4)
        return {static_cast<double>((mean1 + mean2) / 2), static_cast<double>((count1 + count2) / 2)};
    log()->trace("{}:{} Not consistent saturated pixel count..", ZV_HERE);
    return {static_cast<double>(mean2), static_cast<double>(count2)};
}

// Blocks until two images have arrived. Camera errors pass through untranslated, so callers wrap
// the call in cameraGuarded.
DynDacState::Measurement DynDacState::measure(int threshold)
{
    ICameraDevice& cam = devicesOf(control(), camera()).camera;
    const PlaneData<unsigned char> first = cam.waitForImage();
    const PlaneData<unsigned char> second = cam.waitForImage();
    return combine(first, second, threshold);
}

// Window of DAC values around centre, kept inside 0 to 255. A centre of 128 gives 118 to 138. Near
// an edge the window is moved rather than cut: 5 gives 0 to 21, and 250 gives 234 to 255.
std::pair<std::uint64_t, std::uint64_t> DynDacState::boundsAround(std::uint64_t centre, std::uint64_t stored)
{
    if (centre > DAC_MAX) {
        log()->error("{}:{} Center dac value inconsistent, set to firmware stored value", ZV_HERE);
        centre = stored;
    }
    // A stored value out of range as well must not leave the laser's range either.
    centre = std::min(centre, DAC_MAX);
    if (centre <= 9)
        return {0, RANGE_WIDTH};
    if (centre + 10 > DAC_MAX)
        return {DAC_MAX - RANGE_WIDTH, DAC_MAX};
    return {centre - 10, centre + 10};
}

// Sets the value only temporarily and then waits, so that the next image shows the new laser level
// and not the old one.
void DynDacState::selectDac(std::uint64_t dac)
{
    devicesOf(control(), camera()).unit.laser().setTemporaryResistance(dac);
    helper()->settleDelays().delay(DAC_SETTLE_WAIT);
}

// Finds the highest usable gain for the current DAC value in three stages: bisection on the
// saturated pixels, small steps down until the brightness fits too, and a last check with another
// threshold. The gain is returned, not left set: the camera goes back to the one it had on entry.
// atLimit may be null when the caller doesn't need to know whether the gain range was exhausted.
double DynDacState::tuneGain(bool* atLimit)
{
    ICameraDevice& cam = devicesOf(control(), camera()).camera;
    const auto& calibration = config().calibration;
    const double maxSaturated = calibration.maxNbrDeadPixels;
    const double remembered = cam.currentGain();
    const double g = cameraGuarded([&] {
        double gain = cam.modeGain(CameraMode::Acquisition);
        cam.setGain(gain);
        Measurement m = measure(calibration.saturationThresholdForTuning);
        // Width of the part still to be searched: from 0 up to gain if the image is too bright,
        // from gain up to 1 otherwise.
        const double base = m.saturated > maxSaturated ? gain : 1.0 - gain;
        for (int k = 0;; ++k) {
            // Halves the step each round. From a gain of 0.5 the steps are 0.25, 0.125 and so on
            // to about 0.0039; the next, about 0.00195, is below the limit, so seven steps are
            // made. Together they stay below base, so the search cannot leave the half chosen
            // above.
            const double step = base / std::pow(2.0, k + 1);
            if (step < SMALLEST_BISECTION_STEP)
                break;
            if (abortRequested())
                logAndThrow<CalibrationInterrupted>(ZV_HERE, "");
            gain += m.saturated > maxSaturated ? -step : step;
            cam.setGain(gain);
            m = measure(calibration.saturationThresholdForTuning);
        }
        // The bisection looks at saturated pixels only and may end on the bright side, so this
        // walks down until both the saturation and the mean intensity are acceptable, or the gain
        // is used up.
        for (;;) {
            if (m.saturated <= maxSaturated
                && m.intensity - calibration.gainTuningThreshold <= calibration.gainTuningTolerance)
                break;
            if (gain <= 0)
                break;
            gain -= GAIN_STEP;
            cam.setGain(gain);
            m = measure(calibration.saturationThresholdForTuning);
        }
        // The last step down can land just below zero. Clamping also makes the comparison with 0.0
        // below exact.
        gain = std::max(gain, 0.0);
        cam.setGain(gain);
        m = measure(calibration.intolerableSaturationThresholdForChecking);
        const double low = calibration.gainTuningThreshold - calibration.gainTuningTolerance;
        const bool tuned = m.saturated < maxSaturated && m.intensity > low;
        if (!tuned) {
            log()->warn("{}:{} Bisection gain tuning not optimal, too many saturated pixels (Gain: {}, "
                        "saturatedPixels: {}, intensity: {})",
                        ZV_HERE, gain, m.saturated, m.intensity);
        }
        // An untuned result at gain 0 means the light is too strong for this DAC value. A gain of
        // 1 counts as a limit even when the result is tuned.
        if (atLimit != nullptr) {
            *atLimit = (!tuned && gain == 0.0) || gain == 1.0;
            if (!tuned && gain != 0.0 && gain != 1.0) {
                log()->error("{}:{} Gain tuning problem, not well tuned and gain not at limit. This shouldn't happen.",
                             ZV_HERE);
                *atLimit = false;
            }
        }
        log()->info("{}:{} Gain tuned: {}, Tuned gain value: {}, high value pixels count: {}, average intensity: {}",
                    ZV_HERE, tuned, gain, m.saturated, m.intensity);
        if (m.saturated > maxSaturated)
            log()->warn("{}:{} Intensity too high ({}), too many high value pixels: {}", ZV_HERE, m.intensity,
                        m.saturated);
        else if (m.intensity < low)
            log()->warn("{}:{} Intensity too low: {}", ZV_HERE, m.intensity);
        return gain;
    });
    // Puts back the entry gain; callers that want the tuned one must set it themselves.
    cam.setGain(remembered);
    return g;
}

// Walks the DAC value in steps of 2 at the gain the caller has set. Upwards it stops at the first
// value with no more saturated pixels than allowed, downwards at the first that reaches the
// allowed number. The laser returns to its earlier resistance, so the caller must select the
// result.
std::uint64_t DynDacState::dacLimitSearch(std::uint64_t start, bool up)
{
    IControlLaser& laser = devicesOf(control(), camera()).unit.laser();
    const auto& calibration = config().calibration;
    const double maxSaturated = calibration.maxNbrDeadPixels;
    const std::uint64_t remembered = laser.resistance();
    std::uint64_t dac = std::min(start, DAC_MAX);
    cameraGuarded([&] {
        selectDac(dac);
        Measurement m = measure(calibration.saturationThresholdForTuning);
        while ((up && m.saturated > maxSaturated) || (!up && m.saturated < maxSaturated)) {
            if (abortRequested())
                logAndThrow<CalibrationInterrupted>(ZV_HERE, "");
            // The laser takes 0 to 255: the search ends at the bound, condition met or not.
            if ((up && dac >= DAC_MAX) || (!up && dac == 0)) {
                log()->warn("{}:{} DAC limit search stopped at {} without reaching the saturation limit", ZV_HERE, dac);
                break;
            }
            // Clamped at both ends: 254 goes up to 255, and 1 goes down to 0 without wrapping the
            // unsigned value.
            dac = up ? std::min(dac + DAC_SEARCH_STEP, DAC_MAX) : dac - std::min(dac, DAC_SEARCH_STEP);
            selectDac(dac);
            m = measure(calibration.saturationThresholdForTuning);
        }
        return 0;
    });
    laser.setTemporaryResistance(remembered);
    return dac;
}

// Works from maximum down to minimum and carries the gain along, since a lower DAC value never
// gets a higher gain than the one above it. If 138 starts at 0.60 and is accepted at 0.59, then
// 137 starts at 0.59. Measuring is left to saturatedAt, which keeps the devices out of this
// method.
std::map<std::uint64_t, double> DynDacState::gainTable(std::uint64_t minimum, std::uint64_t maximum,
                                                       double gainAtMinimum, double gainAtMaximum, double maxSaturated,
                                                       const std::function<double(std::uint64_t, double)>& saturatedAt)
{
    log()->trace("{}:{} Creating Dac-Gain LUT...", ZV_HERE);
    std::map<std::uint64_t, double> table{{minimum, gainAtMinimum}, {maximum, gainAtMaximum}};
    double gain = gainAtMaximum;
    double saturated = 0.0;
    // The test compares before it decrements, so both ends are visited and a minimum of 0 ends the
    // loop properly.
    for (std::uint64_t dac = maximum + 1; dac-- > minimum;) {
        while (gain >= 0) {
            saturated = saturatedAt(dac, gain);
            if (saturated <= maxSaturated)
                break;
            gain -= GAIN_STEP;
        }
        // Once the gain has dropped below zero, the remaining lower values get 0 without another
        // measurement.
        table[dac] = std::max(gain, 0.0);
        log()->trace("{}:{} Dac-Gain LUT Final: Dac={}{}{}{}{}", ZV_HERE, dac, ", Gain=", gain,
                     ", Sat. Pixels: ", saturated);
    }
    return table;
}

bool DynDacState::runProcedure()
{
    const Devices devices = devicesOf(control(), camera());
    IControlLaser& laser = devices.unit.laser();
    ICameraDevice& cam = devices.camera;
    const auto& calibration = config().calibration;
    setProgress(7);
    if (const auto active = deviceActiveContext().active())
        active->createSubcontext("Dyn DAC");
    // A reference into the manager: the range and table are already stored there when the check at
    // the end throws.
    auto& params = helper()->calibrations().calibGlobalParams();
    const std::uint64_t stored = laser.storedResistance();

    if (calibration.dynamicDacTuning && devices.unit.info().electronicsRevision > 1) {
        cam.setCapture(false);
        cam.setMode(CameraMode::Acquisition);
        cam.setCapture(true);

        // Copies, as both ends may be moved below.
        auto [minimum, maximum] = boundsAround(stored, stored);
        selectDac(minimum);
        bool minimumAtLimit = false;
        bool maximumAtLimit = false;
        double gainAtMinimum = tuneGain(&minimumAtLimit);
        selectDac(maximum);
        double gainAtMaximum = tuneGain(&maximumAtLimit);
        if (minimumAtLimit) {
            log()->debug("{}:{} Minimum gain tuning limit reached, recompute allowed dac range", ZV_HERE);
            cam.setGain(0.0);
            // Even with no gain the lower end is too bright, so it moves up until the saturation
            // is acceptable. The upper end follows at 21 above, but not past 255: a minimum of 250
            // leaves a range of only 5, which is logged and still used.
            minimum = dacLimitSearch(minimum, true);
            maximum = std::min(minimum + RANGE_WIDTH, DAC_MAX);
            if (maximum - minimum < 10)
                log()->error("{}:{} Possible dac tuning range too small, max = {}{}{}", ZV_HERE, maximum,
                             ", min = ", minimum);
            selectDac(maximum);
            gainAtMaximum = tuneGain(nullptr);
            gainAtMinimum = 0.0;
        } else if (maximumAtLimit) {
            log()->debug("{}:{} Maximum gain tuning limit reached, recompute allowed dac range", ZV_HERE);
            cam.setGain(1.0);
            // The mirror case: at full gain the upper end moves down until enough pixels saturate,
            // and the lower end follows, stopping at 0.
            maximum = dacLimitSearch(maximum, false);
            minimum = maximum >= RANGE_WIDTH ? maximum - RANGE_WIDTH : 0;
            selectDac(minimum);
            gainAtMinimum = tuneGain(nullptr);
            gainAtMaximum = 1.0;
        }
        log()->info("{}:{} Allowed DAC tuning range: {}{}{}", ZV_HERE, minimum, " - ", maximum);

        // A value outside the range, so that the first probe selects its DAC value. Later probes
        // of the same value change only the gain and skip the settling wait.
        std::uint64_t selected = maximum + 1;
        params.dacStart = minimum;
        params.dacEnd = maximum;
        params.dacGainLut = gainTable(
            minimum, maximum, gainAtMinimum, gainAtMaximum, calibration.maxNbrDeadPixels,
            [&](std::uint64_t dac, double gain) {
                if (dac != selected) {
                    selectDac(dac);
                    selected = dac;
                }
                cam.setGain(gain);
                return cameraGuarded([&] { return measure(calibration.saturationThresholdForTuning).saturated; });
            });
    } else {
        params.dacStart = stored;
        params.dacEnd = stored;
        params.dacGainLut[stored] = tuneGain(nullptr);
    }
    if (params.dacEnd < params.dacStart)
        std::swap(params.dacStart, params.dacEnd);

    const double low = calibration.gainTuningThreshold - calibration.gainTuningTolerance;
    // Applies each pair as acquisition would use it. One entry that is too dark fails the whole
    // step.
    for (const auto& [dac, gain] : params.dacGainLut) {
        laser.setTemporaryResistance(dac);
        cam.setGain(gain);
        helper()->settleDelays().delay(DAC_SETTLE_WAIT);
        const Measurement m =
            cameraGuarded([&] { return measure(calibration.intolerableSaturationThresholdForChecking); });
        if (m.intensity < low)
            logAndThrow<CalibrationCameraBadGainError>(ZV_HERE, "");
    }
    // Leaves the laser at the upper end of the range and stores the matching gain for acquisition
    // mode, so that the two belong together.
    laser.setTemporaryResistance(params.dacEnd);
    cam.setModeGain(CameraMode::Acquisition, params.dacGainLut[params.dacEnd]);
    return true;
}

} // namespace zv::devices::state::calibstate
