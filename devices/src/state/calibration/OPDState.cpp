/*
 * Finds the OPD position with the best fringe quality and derives from it the OPD trajectory over
 * a turn of the arm. The procedure moves the arm to its search position, puts the camera in
 * acquisition mode, scans the OPD range and picks the middle of the quality peak. From that
 * position it builds a trajectory, either from configured differences or by measuring offsets
 * around the turn, and sends it to the control unit. Results are stored in the helper's ongoing
 * calibration as soon as they are known. Failures are thrown, and the base class parks the
 * hardware and reports them.
 */
#include "devices/state/calibration/OPDState.h"

#include "devices/LogAndThrow.h"
#include "devices/support/CalibrationsManager.h"
#include "devices/support/DeviceActiveContext.h"
#include "devices/support/ICalibrationError.h"
#include "devices/support/ICalibrationHelper.h"
#include "devices/utils/DeviceUtils.h"
#include "devices/utils/FringeQualityEstimator.h"
#include "devices/utils/FringeQualityFourierBased.h"
#include "devices/utils/FringeQualityHistogramBased.h"
#include "devices/utils/FringeQualityMinMaxBased.h"

#include <algochain/procchain/ProcChainCudaOPD3.h>
#include <definitions/microscope/Configuration.h>
#include <diagnostics/Diagnose.h>
#include <hardware/camera/ICameraDevice.h>
#include <hardware/control/IControlLaser.h>
#include <hardware/control/IControlMems.h>
#include <hardware/control/IControlOpd.h>
#include <hardware/control/IControlRotatingArm.h>
#include <hardware/control/IZVControlDevice.h>
#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <tuple>
#include <cmath>
#include <sstream>

namespace zv::devices::state::calibstate {

namespace {

using namespace std::chrono_literals;

constexpr int ESTIMATOR_TILES = 4;
constexpr int OPD3_ARM_POSITIONS = 60;
constexpr std::uint64_t MAX_TRAJECTORY_STEPS = 32;
constexpr std::uint64_t MAX_TRAJECTORY_POSITIONS = 16;
constexpr auto DYNAMIC_OPD_WAIT = 50ms;
constexpr auto TRAJECTORY_WAIT = 1000ms;

std::shared_ptr<spdlog::logger> log()
{
    return logger::getLogger("Devices");
}

/// The unit and the camera, or the lost-connection calibration error.
std::pair<IZVControlDevice*, ICameraDevice*> devicesOf(IZVControlDevice* unit, ICameraDevice* cam)
{
    if (unit == nullptr || cam == nullptr)
        logAndThrow<CalibrationConnectionLostError>(ZV_HERE, "");
    return {unit, cam};
}

} // namespace

OPDState::OPDState(QState* parent) : FullCalibrationSubState("OPD", parent) {}

OPDState::~OPDState() = default;

bool OPDState::runProcedure()
{
    const auto [unit, cam] = devicesOf(control(), camera());
    const auto& calibration = config().calibration;
    setProgress(4);
    if (const auto active = deviceActiveContext().active())
        active->createSubcontext("OPD calibration");
    unit->arm().moveToAndWait(static_cast<std::uint64_t>(calibration.opdSearchPos));
    helper()->throwOnAbortOrDisconnection();
    log()->debug("{}:{} Going to OPDsearch", ZV_HERE);
    log()->trace("{}:{} Changing from Calibration to Acquisition Camera settings", ZV_HERE);
    // Capture is stopped for the mode change and must be started again afterwards, because the
    // scan below waits for images.
    cam->setCapture(false);
    cam->setMode(CameraMode::Acquisition);
    cam->setCapture(true);
    helper()->throwOnAbortOrDisconnection();

    const int found = searchBestOpd();
    auto& ongoing = helper()->calibrations().ongoingCalib();
    ongoing.opdPos = found;
    setProgress(5);

    // The object beam is off while the fine lookup table is filled and must be on again before
    // opd3EstimateAt takes frames. If a step in between throws, parkHardware switches the beam
    // back on.
    unit->laser().setObjectBeam(false);
    unit->opd().moveToWithMirrorsAndWait(found);
    helper()->throwOnAbortOrDisconnection();
    // Needed even when neither trajectory option is set, since filling the fine lookup table takes
    // it as input.
    CalibRoiParams::opdTraj_t configured = configuredTrajectory(calibration, found);
    helper()->fillFineOpdLutFromOpdTrajectory(configured, found, calibration.opd3);
    unit->laser().setObjectBeam(true);

    deviceActiveContext().replaceActiveSubcontext("Dynamic OPD");
    setProgress(6);
    helper()->settleDelays().delay(DYNAMIC_OPD_WAIT);
    // The measured trajectory takes precedence when both options are set. With neither, no
    // trajectory is stored or sent here.
    if (calibration.opd3 || calibration.opdDynamic) {
        if (calibration.opd3) {
            ongoing.opdTraj = opd3Trajectory(found, calibration.opdSearchPos, config().control.ticks,
                                             [this](int arm, int opd) { return opd3EstimateAt(arm, opd); });
        } else {
            // An empty table still has to give a usable trajectory, so it becomes one point: a
            // found position of 120 yields arm 0 with OPD 120.
            if (configured.empty())
                configured.insert(0, found);
            ongoing.opdTraj = configured;
        }
        utils::sendOpdTrajectory(*unit, ongoing.opdTraj, helper()->calibrations().calibGlobalParams());
    }
    helper()->throwOnAbortOrDisconnection();
    helper()->settleDelays().delay(TRAJECTORY_WAIT);
    return true;
}

// Returns an index into the samples, or -1 if no quality is above zero, which includes an empty
// scan. For qualities 0.2, 0.9, 0.9, 0.9, 0.3 the first best is index 1. If the tolerance leaves
// 0.3 below the floor, the run spans 1 to 3 and the result is index 2, the middle of the plateau
// instead of its edge.
int OPDState::bestOfScan(const std::vector<ScanSample>& samples)
{
    // Strictly better only: of equal qualities the first scanned, NaN never.
    int best = -1;
    double bestQuality = 0.0;
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (samples[i].quality > bestQuality) {
            bestQuality = samples[i].quality;
            best = static_cast<int>(i);
        }
    if (best < 0)
        return best;
    const double floor = bestQuality * (1.0 - TOP_TOLERANCE);
    // The bounds test lets the loops below probe one index past either end. A NaN quality fails
    // the comparison and ends the run, so the plateau is always one unbroken stretch around the
    // best sample.
    const auto onTop = [&](int i) {
        return i >= 0 && i < static_cast<int>(samples.size()) && samples[static_cast<std::size_t>(i)].quality >= floor;
    };
    int first = best;
    int last = best;
    while (onTop(first - 1))
        --first;
    while (onTop(last + 1))
        ++last;
    // Of an even run the first scanned of its two middle samples, whichever end the noise made best.
    return (first + last) / 2;
}

// Scans downwards from one below the upper limit to the lower limit inclusive: limits of 200 and
// 100 give positions 199 to 100. The samples are kept in scan order, which bestOfScan relies on to
// treat neighbouring indices as neighbouring positions.
int OPDState::searchBestOpd()
{
    const auto [unit, cam] = devicesOf(control(), camera());
    const auto& calibration = config().calibration;
    std::vector<ScanSample> samples;
    bool highReached = false;
    int position = calibration.maxOpdScanLimit - 1;
    auto& opd = unit->opd();
    if (opd.position() != position)
        opd.moveToWithMirrorsAndWait(position);
    for (; position >= calibration.minOpdScanLimit; --position) {
        // Checked before each move, so an abort or a lost device ends the scan by exception
        // without waiting for the remaining positions.
        if (abortRequested())
            logAndThrow<CalibrationInterrupted>(ZV_HERE, "");
        if (!helper()->isReady())
            logAndThrow<CalibrationConnectionLostError>(ZV_HERE, "");
        opd.moveToWithMirrorsAndWait(position);
        PlaneData<unsigned char> frame = cam->waitForImage();
        const FringeQualityEstimator& quality = estimator();
        // The estimator receives the pixel data without its dimensions, so a frame of another size
        // has to be refused here.
        if (frame.height() != quality.rows() || frame.width() != quality.columns()) {
            logAndThrow<LogicError>(ZV_HERE,
                                    "Frame of " + std::to_string(frame.height()) + " x " + std::to_string(frame.width())
                                        + " does not match the fringe-quality estimator's "
                                        + std::to_string(quality.rows()) + " x " + std::to_string(quality.columns()));
        }
        const auto result = quality.run(frame.data());
        log()->debug("{}:{} {}: Fringe quality: {}\t:{}", ZV_HERE, position, result.intensity, result.quality);
        auto context = deviceActiveContext().active();
        if (!context)
            context = diagnostics::globalContext();
        if (context) {
            std::ostringstream text;
            text << "(" << position << ", " << result.intensity << ", " << result.quality << ")";
            context->addDiagnostic(__FILE__, __LINE__, "fringe_quality", text.str());
        }
        samples.push_back({position, result.quality, result.intensity});
        if (result.quality >= calibration.fqThresholdHigh)
            highReached = true;
        // Stops once the peak has been passed. With thresholds 0.6 and 0.3, qualities 0.2, 0.7,
        // 0.5, 0.25 end the scan at 0.25. The first 0.2 does not stop it because the high
        // threshold had not been reached yet. The last sample has already been stored and still
        // counts in the evaluation.
        if (highReached && result.quality < calibration.fqThresholdLow)
            break;
    }
    const int best = bestOfScan(samples);
    // Without a usable sample the lower scan limit is returned, with quality and intensity of
    // zero.
    const ScanSample chosen =
        best < 0 ? ScanSample{calibration.minOpdScanLimit, 0.0, 0.0} : samples[static_cast<std::size_t>(best)];
    const int bestPosition = chosen.position;
    const double bestQuality = chosen.quality;
    const double bestIntensity = chosen.intensity;
    // Intensity affects the log message, not the result: the same position is returned on both
    // branches.
    if (bestIntensity >= calibration.opdIntThreshold) {
        log()->debug("{}:{} Best OPD search found at position {} with fringe quality {}{}", ZV_HERE, bestPosition,
                     bestQuality, ".");
    } else {
        log()->warn("{}:{} No OPD setting with sufficient intensity found, using best fringe quality {} with "
                    "intensity {} and position {}",
                    ZV_HERE, bestQuality, bestIntensity, bestPosition);
    }
    return bestPosition;
}

// The estimator is created on first use, sized from the camera's hologram size at that moment.
// Later calls return the same object, so a changed camera size or estimator setting does not reach
// it; searchBestOpd catches a size mismatch per frame.
FringeQualityEstimator& OPDState::estimator()
{
    // Nothing is thrown inside the once-call: an exception leaving it would leave the flag's
    // lock state to the implementation (and the thread sanitizer's ignores switched on).
    const int kind = static_cast<int>(config().camera.fqEstimator);
    const int zeroOrder = zeroOrderRadius(config().bandPassRadius);
    std::call_once(m_estimatorOnce, [this, kind, zeroOrder] {
        const auto [rows, columns] = camera()->hologramSize();
        switch (kind) {
        case 0:
            m_estimator = std::make_unique<FringeQualityFourierBased>(rows, columns, ESTIMATOR_TILES);
            break;
        case 1:
            m_estimator = std::make_unique<FringeQualityMinMaxBased>(rows, columns, ESTIMATOR_TILES);
            break;
        case 2:
            m_estimator = std::make_unique<FringeQualityHistogramBased>(rows, columns, ESTIMATOR_TILES);
            break;
        // The pointer stays null for an unknown kind and the error is raised after the once-call.
        // Since that call is then used up, each further request fails in the same way.
        default:
            break;
        }
        if (m_estimator)
            m_estimator->setZeroOrderRadius(zeroOrder);
    });
    if (!m_estimator)
        logAndThrow<LogicError>(ZV_HERE, "Unsupported fringe quality estimator " + std::to_string(kind));
    return *m_estimator;
}

// Measures the OPD offset at one arm position with the OPD set to the given value. The result is
// the raw estimate; opd3Trajectory decides whether it leads to a step.
double OPDState::opd3EstimateAt(int armPosition, int opd)
{
    const auto [unit, cam] = devicesOf(control(), camera());
    unit->arm().moveTo(static_cast<std::uint64_t>(armPosition));
    OpdPosition target{opd, 0, 0, 0, 0, 0, 0};
    const auto& fine = helper()->calibrations().calibGlobalParams().fineOpdLut;
    // A row of the fine lookup table supplies all six mirror values. Without one they are
    // interpolated from the auxiliary mirror positions.
    if (const auto row = fine.find(opd); row != fine.end()) {
        const RefMemsPosition& mirrors = row->second;
        target = {opd, mirrors.tm2X, mirrors.tm2Y, mirrors.tm3X, mirrors.tm3Y, mirrors.tm4X, mirrors.tm4Y};
    } else {
        auto& mems = unit->mems();
        // The index is unsigned, so a negative OPD is clamped first: -3 is looked up at 0 instead
        // of wrapping to a huge value. The target itself keeps -3.
        const auto at = static_cast<std::uint64_t>(std::max(opd, 0));
        std::tie(target.tm2x, target.tm2y) = mems.interpolatedAuxiliary(1, at);
        std::tie(target.tm3x, target.tm3y) = mems.interpolatedAuxiliary(2, at);
        std::tie(target.tm4x, target.tm4y) = mems.interpolatedAuxiliary(3, at);
    }
    unit->opd().moveToPositionAndWait(target);
    // The arm was set moving before the OPD stage and is waited for here, so that both motions
    // have been waited for before the frame is taken.
    unit->arm().waitParked(std::chrono::seconds(2));
    PlaneData<unsigned char> frame = cam->waitForImage();
    const auto pixel = cam->pixelSize();
    // The chain takes the pitch along its rows first.
    const std::array<float, 2> pixelSize{static_cast<float>(pixel.height().value().count()),
                                         static_cast<float>(pixel.width().value().count())};
    const std::pair<int, int> size{frame.height(), frame.width()};
    // The chain is built for a fixed frame size, so it is reused between arm positions and rebuilt
    // when the size changes.
    if (!m_opd3 || m_opd3Size != size) {
        m_opd3 = std::make_unique<algochain::ProcChainCudaOPD3>(
            static_cast<std::size_t>(size.first), static_cast<std::size_t>(size.second), pixelSize,
            static_cast<float>(1.0 / config().waveLength), false, 4, 4, 32);
        m_opd3Size = size;
    }
    const double estimate = (*m_opd3)(frame.data()).opd_corr;
    log()->debug("{}:{} Estimated OPD3 offset: {}", ZV_HERE, estimate);
    return estimate;
}

// The table holds differences between successive arm positions, and the sum has to be anchored so
// that the search position gets the found value. Take differences 2, -3, 1 at arms 100, 300, 500,
// with search position 200 and found value 50. The offset is -3 + 1 = -2, the sum starts at 48,
// and the points become 50, 47, 48. Arm 200 lies after the first point and so has 50. This match
// depends on the differences adding up to zero over the turn.
CalibRoiParams::opdTraj_t OPDState::configuredTrajectory(const CalibrationConfiguration& calibration, int found)
{
    int offset = 0;
    for (const auto& [arm, diff] : calibration.opdTrajectory)
        if (arm > calibration.opdSearchPos)
            offset += diff;
    CalibRoiParams::opdTraj_t trajectory;
    int value = found + offset;
    for (const auto& [arm, diff] : calibration.opdTrajectory) {
        value += diff;
        trajectory.insert(arm, value);
        log()->trace("{}:{} OpdTraj: ticks: {}, pos: {}", ZV_HERE, arm, value);
    }
    return trajectory;
}

// Follows the offset around one turn, starting at the arm position where the OPD was found. Each
// estimate is taken at the OPD reached so far, so the sampling order matters. An offset of at
// least one in size moves the OPD by one step against its sign: at 40, an offset of 2.3 stores 39,
// and the rest is left to the following positions. A NaN estimate causes no step.
CalibRoiParams::opdTraj_t OPDState::opd3Trajectory(int found, int opdSearchPos, int ticks,
                                                   const std::function<double(int, int)>& estimate)
{
    // A turn without ticks has no arm positions to sample (and would divide by zero).
    if (ticks <= 0)
        logAndThrow<LogicError>(ZV_HERE, "Arm ticks per turn must be positive: " + std::to_string(ticks));
    int opd = found;
    CalibRoiParams::opdTraj_t trajectory;
    bool inserted = false;
    for (int i = 0; i < OPD3_ARM_POSITIONS; ++i) {
        // Multiplying before dividing spreads the rounding over the turn: 100 ticks give steps 0,
        // 1, 3, 5 and so on, where dividing first would cover just 59 ticks. The modulo wraps the
        // arm into the turn: with 6000 ticks and a start at 1000, sample 50 falls on 0.
        const int arm = (opdSearchPos + (i * ticks) / OPD3_ARM_POSITIONS) % ticks;
        const double offset = estimate(arm, opd);
        if (std::abs(offset) >= 1.0) {
            opd += offset > 0 ? -1 : 1;
            trajectory.insert(arm, opd);
            inserted = true;
            log()->debug("{}:{} OPD3 Traj: {}, {}", ZV_HERE, arm, opd);
        }
    }
    // If no offset called for a step, one point keeps the trajectory from being empty and holds
    // the found OPD for the whole turn.
    if (!inserted)
        trajectory.insert(0, opd);
    return trajectory.clampTo(MAX_TRAJECTORY_STEPS, MAX_TRAJECTORY_POSITIONS, ticks);
}

} // namespace zv::devices::state::calibstate
