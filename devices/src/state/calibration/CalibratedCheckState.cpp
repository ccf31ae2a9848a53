/*
 * Finds out whether the device is still calibrated by turning the arm twice under the laser and
 * measuring camera frames on the way. runProcedure drives the hardware, collects samples through
 * measure and passes them to the static helpers, which drop stray carrier waves and reduce
 * intensity and fringe quality to first quartiles. Those quartiles are then compared with the
 * configured minimums. True means the device is calibrated; the failed verdicts leave as
 * exceptions. If the helper has no carrier wave maximum position yet, one is derived from the
 * first turn and stored there.
 */
#include "devices/state/calibration/CalibratedCheckState.h"

#include "devices/LogAndThrow.h"
#include "devices/support/ICalibrationError.h"
#include "devices/support/ICalibrationHelper.h"
#include "devices/utils/FringeQualityEstimator.h"

#include <foundation/CallOn.h>
#include <foundation/WaitServingEvents.h>
#include <hardware/DeviceEvents.h>
#include <hardware/Disconnection.h>
#include <hardware/camera/ICameraDevice.h>
#include <hardware/control/IControlLaser.h>
#include <hardware/control/IControlRotatingArm.h>
#include <hardware/control/IZVControlDevice.h>
#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <fmt/format.h>

#include <QFutureInterface>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace zv::devices::state::calibstate {

namespace {

constexpr int CHECK_PROGRESS = 8;
// Odd, so that the window reaches equally far, seven samples, to either side of its centre.
constexpr int CARRIER_WINDOW = 15;
// Floor of the rejection limit. On a steady signal the median deviation is near zero, and a limit
// made from it alone would reject ordinary samples.
constexpr double MIN_KEEP_LIMIT = 50.0;
constexpr int FULL_TURN_OFFSET = 200;
constexpr auto PARK_WAIT = std::chrono::seconds(2);
// Bounds one wait inside the loop, not the wait for the turn, which is bounded by
// FULL_TURN_PATIENCE.
constexpr auto FULL_TURN_POLL = std::chrono::milliseconds(5);
constexpr auto UNIT_SYNC = std::chrono::milliseconds(500);
// Turns are timed by the unit; without one for this many full-turn time-outs the unit is taken as
// lost rather than waited for for ever.
constexpr int FULL_TURN_PATIENCE = 4;

std::shared_ptr<spdlog::logger> log()
{
    return logger::getLogger("Devices");
}

std::string carrierWaves(const std::vector<CalibratedCheckState::Sample>& samples)
{
    std::string text;
    for (const auto& sample : samples)
        text += fmt::format("[{}, {}], ", sample.x, sample.y);
    return text;
}

} // namespace

CalibratedCheckState::CalibratedCheckState(QState* parent) : FullCalibrationSubState("CalibratedCheck", parent) {}

CalibratedCheckState::~CalibratedCheckState() = default;

// Takes the values by copy because the selection reorders them. An empty list throws, so callers
// must check for it first.
double CalibratedCheckState::median(std::vector<double> values)
{
    if (values.empty())
        throw std::logic_error("median of empty list is undefined.");
    const std::size_t half = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(half), values.end());
    const double upper = values[half];
    if (values.size() % 2 == 1)
        return upper;
    // nth_element leaves nothing larger than upper in front of it, so the lower middle value is
    // the maximum of the front half. For {4, 1, 3, 2}, half is 2, upper is 3, the front holds 1
    // and 2, and the median is 2.5.
    const double lower = *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(half));
    return (lower + upper) / 2.0;
}

// Treats the list as a ring, so the first and last samples have full windows too. An even window
// shrinks to the next lower odd one: 4 gives a reach of 1, hence three values.
std::vector<double> CalibratedCheckState::circularMedianFilter(const std::vector<double>& values, int window)
{
    const auto count = static_cast<std::int64_t>(values.size());
    if (count <= 1)
        return values;
    const std::int64_t reach = std::max(window - 1, 0) / 2;
    std::vector<double> filtered(values.size());
    std::vector<double> neighbours(static_cast<std::size_t>(2 * reach + 1));
    for (std::int64_t i = 0; i < count; ++i) {
        // The remainder of a negative number is negative in C++, hence the added count and the
        // second remainder. With 100 values, i = 0 and k = -7 give -7, then 93. The first
        // remainder also covers lists shorter than the reach: with 3 values, -7 becomes -1, then
        // 2.
        for (std::int64_t k = -reach; k <= reach; ++k)
            neighbours[static_cast<std::size_t>(k + reach)] =
                values[static_cast<std::size_t>(((i + k) % count + count) % count)];
        filtered[static_cast<std::size_t>(i)] = median(neighbours);
    }
    return filtered;
}

// Takes the value at a quarter of the sorted list without interpolating: ten values give index 2,
// the third smallest. An empty list yields 0.0 instead of throwing as median does.
double CalibratedCheckState::firstQuartile(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 4];
}

// Drops samples whose distance from the mean carrier wave departs from that of their neighbours.
// Comparing with a local median keeps a slow drift over the turn and removes isolated jumps. The
// kept samples stay in their original order.
std::vector<CalibratedCheckState::Sample> CalibratedCheckState::keptCarrierWaves(const std::vector<Sample>& samples)
{
    if (samples.empty())
        return {};
    // Signed on purpose: dividing a negative sum by the unsigned size would convert the sum to a
    // huge positive number.
    const auto count = static_cast<std::int64_t>(samples.size());
    std::int64_t sumX = 0;
    std::int64_t sumY = 0;
    for (const auto& sample : samples) {
        // The fraction of each coordinate is dropped before summing, so the sums are exact
        // integers.
        sumX += static_cast<std::int64_t>(sample.x);
        sumY += static_cast<std::int64_t>(sample.y);
    }
    // Integer division truncates toward zero, as the mean carrier wave is a whole frequency step.
    const auto meanX = static_cast<double>(sumX / count);
    const auto meanY = static_cast<double>(sumY / count);
    std::vector<double> distances;
    distances.reserve(samples.size());
    for (const auto& sample : samples)
        distances.push_back(std::hypot(meanY - sample.y, meanX - sample.x));
    const std::vector<double> filtered = circularMedianFilter(distances, CARRIER_WINDOW);
    std::vector<double> deviations(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i)
        deviations[i] = std::abs(distances[i] - filtered[i]);
    // A median deviation of 4 would give 20, so the floor of 50 applies; a median of 12 gives 60.
    // A deviation equal to the limit is still kept.
    const double limit = std::max(MIN_KEEP_LIMIT, 5.0 * median(deviations));
    std::vector<Sample> kept;
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (deviations[i] <= limit)
            kept.push_back(samples[i]);
    return kept;
}

// Converts the index of the strongest carrier wave to arm ticks, taking the samples as evenly
// spread over the turn. With 3600 ticks and 90 samples, index 30 gives 3600 * 30 / 90 = 1200. The
// index stays below the sample count, so for positive ticks the result stays below ticks.
int CalibratedCheckState::carrierWaveMaxPosition(const std::vector<Sample>& firstTurn, int ticks)
{
    if (firstTurn.empty())
        return 0;
    std::size_t best = 0;
    // Below any magnitude, so that even a zero first sample is taken. The strict comparison then
    // keeps the earliest of equal maxima.
    double largest = -1.0;
    for (std::size_t i = 0; i < firstTurn.size(); ++i) {
        const double magnitude = std::sqrt(firstTurn[i].x * firstTurn[i].x + firstTurn[i].y * firstTurn[i].y);
        if (magnitude > largest) {
            largest = magnitude;
            best = i;
        }
    }
    // Multiplied in 64 bits before dividing: the product could overflow an int, and dividing first
    // would lose the position.
    return static_cast<int>(static_cast<std::int64_t>(ticks) * static_cast<std::int64_t>(best)
                            / static_cast<std::int64_t>(firstTurn.size()));
}

// Waits for a camera image and reduces it to one sample, so the camera sets the pace of the
// two-turn loop.
CalibratedCheckState::Sample CalibratedCheckState::measure()
{
    const PlaneData<unsigned char> image = camera()->waitForImage();
    const FringeQualityEstimator::Result result = helper()->fringeQualityEstimator().run(image.data());
    return {result.quality, result.intensity, static_cast<double>(result.carrierI),
            static_cast<double>(result.carrierJ)};
}

bool CalibratedCheckState::runProcedure()
{
    ICalibrationHelper& calibrationHelper = *helper();
    const auto& calibration = config().calibration;
    const int ticks = config().control.ticks;
    const auto vectors = static_cast<std::int64_t>(calibration.searchVectors.size());
    // The count divides the park position below, so zero has to be refused before the hardware is
    // touched.
    if (vectors == 0)
        logAndThrow<RuntimeError>(ZV_HERE, "The configuration has no search vectors to place the arm");
    ICameraDevice* cam = camera();
    IZVControlDevice* unit = control();
    if (cam == nullptr || unit == nullptr)
        logAndThrow<CalibrationConnectionLostError>(ZV_HERE, "");

    setProgress(CHECK_PROGRESS);
    // The interface may be null, in which case the check runs without reporting its start or its
    // end.
    if (QFutureInterface<void>* check = calibrationHelper.calibrationCheckFutureInterface()) {
        check->reportStarted();
        check->setProgressValue(0);
    }

    IControlLaser& laser = unit->laser();
    IControlRotatingArm& arm = unit->arm();
    laser.setObjectBeam(true);
    laser.setReferenceBeam(true);
    log()->info("{}:{} In calibrated(), check if calibration is needed ", ZV_HERE);
    // Places the arm at the last of the equally spaced search vectors: 3600 ticks and 4 vectors
    // give 3600 * 3 / 4 = 2700.
    const auto checkPosition = static_cast<int>(
        std::lround(static_cast<double>(ticks) * static_cast<double>(vectors - 1) / static_cast<double>(vectors)));
    arm.moveRelativeToPark(checkPosition);
    arm.waitParked(PARK_WAIT);

    laser.setLaser(1);
    cam->setMode(CameraMode::Acquisition);
    unit->setCalibrationTrigger();
    cam->setCapture(true);
    // The unit takes commands in turn: without this the spot test may judge a frame taken before
    // the laser came on and report a lost spot.
    unit->synchronise(UNIT_SYNC);
    calibrationHelper.throwOnAbortOrDisconnection();
    log()->trace("{}:{} start getting camera image.", ZV_HERE);

    const Sample spot = measure();
    // A single frame is held to half the minimum that the quartile over both turns must reach:
    // with a minimum of 40, a frame below 20 ends the check before the arm turns.
    if (calibration.minIntensityFirstQuartile * 0.5 > spot.intensity) {
        log()->debug("{}:{} No Spot within objective. Calibration needed!", ZV_HERE);
        logAndThrow<CalibrationLostSpotError>(logger::located(ZV_HERE, ""), "", spdlog::level::err);
    }

    arm.takeFullTurn();
    const double speed = calibrationHelper.armFullSpeed();
    log()->trace("{}:{} ask motor to rotate at {}", ZV_HERE, speed);
    arm.rotate(speed);

    using Clock = std::chrono::steady_clock;
    // With a full-turn time-out of 3 seconds, the check gives up after 12 seconds without a
    // signal.
    const auto patience = FULL_TURN_PATIENCE * arm.fullTurnTimeout(static_cast<float>(speed));
    const auto noTurnSince = [&](Clock::time_point since) {
        if (Clock::now() - since > patience) {
            log()->error("{}:{} No full-turn signal within {} ms", ZV_HERE, patience.count());
            throw Disconnection(ModuleType::Control,
                                "no full-turn signal within " + std::to_string(patience.count()) + " ms");
        }
    };
    // A signal that came with the start of the rotation does not mark a turn.
    arm.takeFullTurn();
    // Sampling has to start on a turn signal, because carrierWaveMaxPosition takes the first
    // sample as the start of the turn.
    const auto waitStart = Clock::now();
    for (;;) {
        // Connected before the flag is read: a turn between the two ends the wait at once. The
        // limit keeps the abort and the patience looked at while no turn comes.
        const QFuture<void> turned =
            nextEmission(&unit->events(), &ZVControlDeviceEvents::fullTurn, std::chrono::milliseconds(FULL_TURN_POLL));
        if (arm.takeFullTurn())
            break;
        // Device events queued to this thread (the camera's frames among them) keep flowing while
        // it waits, as they do while it waits for an image.
        waitServingEvents(turned);
        calibrationHelper.throwOnAbortOrDisconnection();
        noTurnSince(waitStart);
    }

    std::vector<Sample> samples;
    // Number of samples in the first turn, which is the part of the list used to locate the
    // carrier wave maximum.
    std::size_t firstTurn = 0;
    int turns = 0;
    auto turnStart = Clock::now();
    while (turns < 2) {
        calibrationHelper.throwOnAbortOrDisconnection();
        samples.push_back(measure());
        // The flag is read after the measurement, so the sample taken while the signal arrived
        // belongs to the turn that ends. The first turn therefore holds at least one sample.
        if (arm.takeFullTurn()) {
            ++turns;
            if (turns == 1)
                firstTurn = samples.size();
            // Patience is counted per turn, so a slow first turn does not shorten the time allowed
            // for the second.
            turnStart = Clock::now();
        } else {
            noTurnSince(turnStart);
        }
    }
    log()->debug("{}:{} two turns done.", ZV_HERE);
    arm.rotate(0.0);

    std::optional<int>& carrierWaveMaxPos = calibrationHelper.carrierWaveMaxPos();
    // A position found by an earlier check is kept, and the arm's positions are then left alone.
    if (!carrierWaveMaxPos.has_value()) {
        const std::vector<Sample> first(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(firstTurn));
        const int position = carrierWaveMaxPosition(first, ticks);
        carrierWaveMaxPos = position;
        log()->trace("{}:{} Found best estimate for carrier wave max = {}", ZV_HERE, position);
        arm.setPreparationPosition(static_cast<std::uint64_t>(position));
        arm.setFullTurnPosition(static_cast<std::uint64_t>(position + FULL_TURN_OFFSET));
    }

    std::vector<double> intensities;
    std::vector<double> qualities;
    std::vector<double> xs;
    std::vector<double> ys;
    for (const auto& sample : samples) {
        intensities.push_back(sample.intensity);
        qualities.push_back(sample.quality);
    }
    // The quartiles use all samples, the rejected carrier waves included. Three quarters of the
    // samples lie at or above a quartile, so a few poor frames do not fail the check.
    const double intensityQuartile = firstQuartile(intensities);
    const double fringeQuartile = firstQuartile(qualities);
    const std::vector<Sample> kept = keptCarrierWaves(samples);
    for (const auto& sample : kept) {
        xs.push_back(sample.x);
        ys.push_back(sample.y);
    }
    const double bandPassEstimate = calibrationHelper.getBandpassCenter(xs, ys);
    log()->info("{}:{} carrier wave detection\ncws = np.array([{}])\nfiltered_cws = np.array([{}{}", ZV_HERE,
                carrierWaves(samples), carrierWaves(kept), "])\n");
    const auto& bandPass = calibrationHelper.bandPass();
    log()->info("{}:{} Calibration report:\nintensity 1st quartile = {}\nfringe 1st quartile = {}\nestimated band "
                "pass center ({},{}{}",
                ZV_HERE, intensityQuartile, fringeQuartile, bandPass[0], bandPass[1], ").");

    // The arm is sent back and the capture stopped ahead of the verdict, so that passed and failed
    // checks alike go through both steps.
    arm.moveToPreparationPosition(false);
    cam->setCapture(false);
    // An estimate of exactly 0.0 is taken as no band pass centre found, and it fails the check
    // whatever the quartiles say.
    if (bandPassEstimate == 0.0)
        logAndThrow<BadFringeQualityUnrecoverableError>(logger::located(ZV_HERE, ""), "", spdlog::level::err);

    const bool fringeGood = fringeQuartile >= calibration.minFringeFirstQuartile;
    const bool intensityGood = intensityQuartile >= calibration.minIntensityFirstQuartile;
    if (fringeGood && intensityGood) {
        arm.waitParked(PARK_WAIT);
        // The check's waiters (a full calibration's included, which has no other end for it) are
        // released here; the failures are completed by the procedure that ran the check.
        if (QFutureInterface<void>* check = calibrationHelper.calibrationCheckFutureInterface())
            check->reportFinished();
        log()->info("{}:{} Device is calibrated", ZV_HERE);
        laser.setLaser(0);
        return true;
    }
    // When both quartiles are too low, only the fringe quality is named in the log.
    if (!fringeGood)
        log()->info("{}:{} Calibration verification failed: fringe first quartile too low.", ZV_HERE);
    else
        log()->info("{}:{} Calibration verification failed: too little intensity on the captor.", ZV_HERE);
    // Waiting for the arm and switching the laser off must come before the throw, since nothing
    // after it runs in this method.
    arm.waitParked(PARK_WAIT);
    laser.setLaser(0);
    logAndThrow<BadFringeQualityUnrecoverableError>(logger::located(ZV_HERE, ""), "", spdlog::level::err);
}

} // namespace zv::devices::state::calibstate
