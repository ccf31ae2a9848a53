/*
 * Refines the OPD trajectory over repeated full turns until the measured OPD error is small
 * enough. Each analysed turn is reduced to errors, coherences and weights, from which analyse
 * decides whether to stop or go on. To go on, update computes a corrected trajectory from them and
 * hands it to the hardware for the next turn. At the end, finalise grades the last measurement and
 * emits either the trajectory with its quality or failedToConverge. These steps share one
 * implementation object, which must be created by makePimpl before setCalib supplies the starting
 * trajectory.
 */
#include "devices/state/calibration/Opd3GlobalState.h"

#include "FullTurnDiagnostics.h"
#include "Opd3GlobalStateImpl.h"

#include "DevicesLog.h"
#include "devices/LogAndThrow.h"
#include "devices/support/CalibrationsManager.h"
#include "devices/support/HologramsAnalyser.h"
#include "devices/support/ICalibrationHelper.h"
#include "devices/state/HardwareAbstraction.h"

#include <algochain/procchain/ProcChainOpdTrajFromError.h>
#include <hardware/Disconnection.h>
#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <cmath>
#include <utility>

namespace zv::devices::state::calibstate {

namespace {

// The member pointer selects which field of the entries is copied, and the order of the entries is
// kept.
template <class Member>
std::vector<double> column(const std::vector<Opd3GlobalStateImpl::Entry>& entries, Member member)
{
    std::vector<double> values;
    values.reserve(entries.size());
    for (const auto& entry : entries)
        values.push_back(entry.*member);
    return values;
}

} // namespace

// The helper is dereferenced in these initialisers, so it must not be null.
Opd3GlobalStateImpl::Opd3GlobalStateImpl(QObject* parent, const std::shared_ptr<ICalibrationHelper>& helper,
                                         HologramsAnalyser& analyser)
    : BaseFullTurnStateImpl(parent, helper, analyser, HardwareAbstraction::Opd3Global,
                            static_cast<float>(helper->config().calibration.opd3Global.armRevPerSec),
                            updatesOf(helper->config().calibration.opd3Global.maxIter)),
      ticks(helper->config().control.ticks),
      meanCoherenceThreshold(helper->config().calibration.opd3Global.meanCoherenceThreshold),
      fourierOrder(helper->config().calibration.opd3Global.fourierOrder),
      calibCrit(helper->config().calibration.opd3Global.calibCrit),
      totalCoherenceCrit(helper->config().calibration.opd3Global.totalCoherenceCrit),
      lowQualityCalibCrit(helper->config().calibration.opd3Global.lowQualityCalibCrit),
      lowQualityCoherenceCrit(helper->config().calibration.opd3Global.lowQualityCoherenceCrit),
      calibMinImages(helper->config().calibration.opd3Global.calibMinImages)
{
}

HologramsAnalyser::Level Opd3GlobalStateImpl::analysisLevel() const
{
    return HologramsAnalyser::Level::OPD3;
}

// Reduces the turn's records to the figures that the decisions below use. It first shifts the
// current figures into the previous ones, so it must run once per turn: a second call would
// compare the turn with itself. With a threshold of 0.5, take records of error 0.4, -0.2, 3.0 and
// coherence 0.8, 0.6, 0.1. Two are accepted, the mean error norm is 0.3 and the total mean
// coherence is 0.5.
void Opd3GlobalStateImpl::measureTurn()
{
    entries.clear();
    previousMeanErrorNorm = meanErrorNorm;
    previousAcceptedHolograms = acceptedHolograms;
    previousTotalMeanCoherence = totalMeanCoherence;
    acceptedHolograms = 0;
    double errorSum = 0.0;
    double coherenceSum = 0.0;
    const auto records = analyser().opd3Data();
    for (const auto& record : records) {
        const double coherence = record.meanCoherence;
        const double error = record.opdCorrection;
        // Written so that a NaN coherence is rejected.
        if (!(coherence >= meanCoherenceThreshold)) {
            // A rejected hologram keeps its place with weight zero, so errors and weights stay
            // aligned with the records by index. Its error is set to zero, but its coherence still
            // enters the total mean.
            entries.push_back({0.0, coherence, 0.0});
        } else {
            ++acceptedHolograms;
            entries.push_back({error, coherence, 1.0});
            errorSum += std::abs(error);
        }
        coherenceSum += coherence;
    }
    // The average covers accepted holograms alone. With none accepted it is zero, which looks like
    // a perfect result, so it has to be read together with the accepted count, as criteriaMet
    // does.
    meanErrorNorm = acceptedHolograms > 0 ? errorSum / static_cast<double>(acceptedHolograms) : 0.0;
    // One NaN coherence makes the whole mean NaN, and so does a turn without records (zero divided
    // by zero). The grading treats both as bad.
    totalMeanCoherence = coherenceSum / static_cast<double>(records.size());

    std::vector<int> currentTicks;
    std::vector<int> currentPositions;
    // This is still the trajectory the turn was recorded with, as update replaces it after the
    // analysis.
    for (const auto& [tick, position] : calib.opdTraj) {
        currentTicks.push_back(tick);
        currentPositions.push_back(position);
    }
    const auto ticksText = npArray(currentTicks);
    const auto positionsText = npArray(currentPositions);
    const auto errorText = npArray(column(entries, &Entry::error));
    const auto coherenceText = npArray(column(entries, &Entry::coherence));
    const auto weightText = npArray(column(entries, &Entry::weight));
    const auto context = diagnosticsContext();
    recordDiagnostic(context, __FILE__, __LINE__, "opd3_ticks_current", ticksText);
    recordDiagnostic(context, __FILE__, __LINE__, "opd3_pos_current", positionsText);
    recordDiagnostic(context, __FILE__, __LINE__, "opd3_error", errorText);
    recordDiagnostic(context, __FILE__, __LINE__, "opd3_coherence", coherenceText);
    recordDiagnostic(context, __FILE__, __LINE__, "opd3_weight", weightText);
    recordDiagnostic(context, __FILE__, __LINE__, "opd3_total_mean_coherence", streamed(totalMeanCoherence));

    const auto log = devicesLog();
    log->debug("{}:{} OPD_Ticks_current = {}", ZV_HERE, ticksText);
    log->debug("{}:{} OPD_Pos_current = {}", ZV_HERE, positionsText);
    log->debug("{}:{} OPD_Error = {}", ZV_HERE, errorText);
    log->debug("{}:{} OPD_coherence = {}", ZV_HERE, coherenceText);
    log->debug("{}:{} OPD_weight = {}", ZV_HERE, weightText);
    log->debug("{}:{} OPD_meanError = {}", ZV_HERE, meanErrorNorm);
    log->debug("{}:{} OPD_acceptedHolograms = {}", ZV_HERE, acceptedHolograms);
    log->debug("{}:{} OPD_totalmeanCoh = {}", ZV_HERE, totalMeanCoherence);
}

// Both conditions are needed, because a small mean error from a handful of holograms says little
// about the whole turn.
bool Opd3GlobalStateImpl::criteriaMet() const
{
    devicesLog()->debug("{}:{} OPD calibration criteria: mean OPD error norm {}<{} and number of accepted holograms "
                        "(i.e. mean coherence >{}) {}>={} ?",
                        ZV_HERE, meanErrorNorm, calibCrit, meanCoherenceThreshold, acceptedHolograms, calibMinImages);
    return meanErrorNorm < calibCrit && acceptedHolograms >= static_cast<std::uint64_t>(calibMinImages);
}

bool Opd3GlobalStateImpl::enoughHologramsForFit() const
{
    // A Fourier series has one constant plus a sine and a cosine per order. Order 3 gives 7
    // coefficients, and the strict comparison below then asks for at least 8 accepted holograms.
    const auto coefficients = 2 * static_cast<std::uint64_t>(fourierOrder) + 1;
    devicesLog()->debug("{}:{} Enough holograms for fit: number of accepted holograms={} > total fourier "
                        "coefficients={} ?",
                        ZV_HERE, acceptedHolograms, coefficients);
    return acceptedHolograms > coefficients;
}

// Once enough holograms are accepted, iterating may continue whether or not the error fell. Below
// that number the count has to rise from turn to turn: with a minimum of 100, going from 40 to 55
// continues, while staying at 55 does not.
bool Opd3GlobalStateImpl::improving() const
{
    devicesLog()->debug("{}:{} OPD calibration improving: enough holograms {}>={}, or number of accepted holograms "
                        "is increasing from previous iteration {}>{} ?",
                        ZV_HERE, acceptedHolograms, calibMinImages, acceptedHolograms, previousAcceptedHolograms);
    return acceptedHolograms >= static_cast<std::uint64_t>(calibMinImages)
           || acceptedHolograms > previousAcceptedHolograms;
}

// Sorts the last measurement into three grades, testing High first. Suppose coherence limits of
// 0.7 and 0.4, error limits of 0.2 and 0.5, and enough holograms. Coherence 0.8 with error 0.1 is
// High, coherence 0.6 with error 0.1 is Poor, and coherence 0.8 with error 0.6 is Bad. Too few
// accepted holograms are Bad whatever the other values.
CalibrationQuality Opd3GlobalStateImpl::grade() const
{
    const auto log = devicesLog();
    const bool enough = acceptedHolograms >= static_cast<std::uint64_t>(calibMinImages);
    if (totalMeanCoherence > lowQualityCoherenceCrit && meanErrorNorm < calibCrit && enough) {
        log->debug("{}:{} Sufficient OPD calibration criteria: mean OPD error norm {}<{}, number of accepted "
                   "holograms (i.e. mean coherence >{}) {}>={} and total mean coherence {}>{}",
                   ZV_HERE, meanErrorNorm, calibCrit, meanCoherenceThreshold, acceptedHolograms, calibMinImages,
                   totalMeanCoherence, lowQualityCoherenceCrit);
        log->debug("{}:{} Success of OPD global calibration. OPD_calib = 0", ZV_HERE);
        return CalibrationQuality::High;
    }
    // Written so that a NaN coherence or error grades bad.
    if (!(totalMeanCoherence > totalCoherenceCrit) || !(meanErrorNorm < lowQualityCalibCrit) || !enough) {
        log->debug("{}:{} Bad OPD calibration criteria: mean OPD error norm {}>{}, number of accepted holograms (i.e. "
                   "mean coherence >{}) {}<{} or total mean coherence {}<{}",
                   ZV_HERE, meanErrorNorm, lowQualityCalibCrit, meanCoherenceThreshold, acceptedHolograms,
                   calibMinImages, totalMeanCoherence, totalCoherenceCrit);
        log->error("{}:{} Calibration fails: please check the sample conditions", ZV_HERE);
        log->debug("{}:{} Failure OPD global calibration. OPD_calib = 3", ZV_HERE);
        return CalibrationQuality::Bad;
    }
    log->debug("{}:{} Low OPD calibration criteria: mean OPD error norm {}<{} or total mean coherence {}>={}>{}",
               ZV_HERE, meanErrorNorm, lowQualityCalibCrit, lowQualityCoherenceCrit, totalMeanCoherence,
               totalCoherenceCrit);
    log->warn("{}:{} Low quality acquisition: please check the sample conditions", ZV_HERE);
    log->debug("{}:{} Low OPD global calibration. OPD_calib = 2", ZV_HERE);
    return CalibrationQuality::Poor;
}

Opd3GlobalState::Opd3GlobalState(zv::TraceableState& parent) : BaseFullTurnState("Opd3GlobalCalibrationState", &parent)
{
}

Opd3GlobalState::~Opd3GlobalState() = default;

// The trajectory is stored in the implementation object, so this must follow makePimpl and precede
// initialise, which passes it to the hardware.
void Opd3GlobalState::setCalib(const CalibRoiParams& calib)
{
    if (!m_pimpl)
        logAndThrow<RuntimeError>(ZV_HERE, "OPD3 state pimpl not set");
    m_pimpl->calib = calib;
}

// The new object knows nothing of an earlier setCalib, so the calibration has to be set again
// after this call.
BaseFullTurnStateImpl* Opd3GlobalState::makePimpl(const std::shared_ptr<ICalibrationHelper>& helper,
                                                  HologramsAnalyser& analyser)
{
    m_pimpl = new Opd3GlobalStateImpl(this, helper, analyser);
    return m_pimpl;
}

BaseFullTurnStateImpl& Opd3GlobalState::pimpl() const
{
    return *m_pimpl;
}

BaseFullTurnState::FullTurn Opd3GlobalState::initialise()
{
    auto& d = *m_pimpl;
    d.calibrationHelper()->hardware()->initialise(HardwareAbstraction::Opd3Global, &d.calib,
                                                  &d.calibrationHelper()->calibrations().calibGlobalParams());
    // Resets the figures so that a new run does not compare itself with the last one. measureTurn
    // copies the current count into the previous one, so the zero accepted holograms set here let
    // a first turn with an accepted hologram pass as improving.
    d.meanErrorNorm = 10.0;
    d.acceptedHolograms = 0;
    d.totalMeanCoherence = 0.0;
    d.previousMeanErrorNorm = 10.0;
    d.previousAcceptedHolograms = 0;
    d.previousTotalMeanCoherence = 0.0;
    devicesLog()->debug("{}:{} Starting OPD global calibration procedure", ZV_HERE);
    return FullTurn::Start;
}

// Converged tells the caller to stop iterating, not that the calibration worked: it is also
// returned when the procedure gives up. The status field separates the two cases and is what
// finalise reads.
BaseFullTurnState::AnalysisResult Opd3GlobalState::analyse()
{
    auto& d = *m_pimpl;
    d.status = Opd3GlobalStateImpl::Undecided;
    d.measureTurn();
    const auto log = devicesLog();
    const auto context = d.diagnosticsContext();
    if (d.criteriaMet()) {
        d.analyser().acceptData(HologramsAnalyser::Level::OPD3);
        d.status = Opd3GlobalStateImpl::Succeeded;
        return AnalysisResult::Converged;
    }
    const bool enough = d.enoughHologramsForFit();
    if (enough && d.improving()) {
        recordDiagnostic(context, __FILE__, __LINE__, "opd3_calib", "1");
        log->debug("{}:{} New iteration in the OPD global correction procedure. OPD_calib = 1", ZV_HERE);
        // These holograms belong to the trajectory about to be replaced, so they must not be mixed
        // with those of the next turn.
        d.analyser().invalidateData();
        return AnalysisResult::NotConverged;
    }
    if (enough) {
        recordDiagnostic(context, __FILE__, __LINE__, "opd3_calib", "4");
        log->error("{}:{} Last iteration did not improve OPD global calibration. Failing the calibration. "
                   "OPD_calib = 4",
                   ZV_HERE);
    } else {
        recordDiagnostic(context, __FILE__, __LINE__, "opd3_calib", "5");
        log->error("{}:{} Not enough holograms with sufficient visibility to start the OPD global correction "
                   "procedure.  Failing the calibration. OPD_calib = 5",
                   ZV_HERE);
    }
    d.status = Opd3GlobalStateImpl::Failed;
    return AnalysisResult::Converged;
}

// Computes the corrected trajectory from the current one and the weighted errors left by
// measureTurn, so it relies on the entries of the turn just analysed.
BaseFullTurnState::FullTurn Opd3GlobalState::update()
{
    auto& d = *m_pimpl;
    std::vector<std::pair<int, int>> current(d.calib.opdTraj.begin(), d.calib.opdTraj.end());
    std::vector<float> errors;
    std::vector<float> weights;
    errors.reserve(d.entries.size());
    weights.reserve(d.entries.size());
    for (const auto& entry : d.entries) {
        errors.push_back(static_cast<float>(entry.error));
        weights.push_back(static_cast<float>(entry.weight));
    }
    const auto corrected = algochain::ProcChainOpdTrajFromError(current, static_cast<std::size_t>(d.fourierOrder),
                                                                d.ticks)(errors, weights);
    // The old points are cleared after the correction has been computed, so an exception from the
    // chain leaves the trajectory intact. Clearing is needed because a corrected point may lie at
    // another tick, and the old one would then remain beside it.
    d.calib.opdTraj.clear();
    std::vector<int> newTicks;
    std::vector<int> newPositions;
    for (const auto& [tick, position] : corrected) {
        d.calib.opdTraj.insert(tick, position);
        newTicks.push_back(tick);
        newPositions.push_back(position);
    }
    const auto log = devicesLog();
    log->debug("{}:{} OPD_Ticks_corrected = {}", ZV_HERE, npArray(newTicks));
    log->debug("{}:{} OPD_Pos_corrected = {}", ZV_HERE, npArray(newPositions));
    // The stored trajectory is already the corrected one here, even if the hardware is lost before
    // taking it over.
    try {
        d.calibrationHelper()->hardware()->updateCalibration(
            HardwareAbstraction::Opd3Global, d.calib, &d.calibrationHelper()->calibrations().calibGlobalParams());
    } catch (const Disconnection&) {
        // The hardware abstraction reports the loss itself, which takes the state to its error.
        return FullTurn::Pending;
    }
    return FullTurn::Start;
}

void Opd3GlobalState::finalise()
{
    auto& d = *m_pimpl;
    const auto log = devicesLog();
    // Failure is the default outcome; it is replaced further down for a successful status with a
    // grade other than Bad.
    std::function<void()> continuation = [this] { emit failedToConverge(); };
    // Reaching the limit is not a failure in itself. The status is set to Succeeded even if the
    // last analysis gave up, which leaves the verdict to the grade of the last turn.
    if (d.updateCount() >= d.maxUpdates()) {
        log->warn("{}:{} OPD Global procedure did not converge after {} iterations.", ZV_HERE, d.updateCount());
        d.status = Opd3GlobalStateImpl::Succeeded;
    }
    log->debug("{}:{} Ending OPD global calibration procedure", ZV_HERE);
    if (d.status == Opd3GlobalStateImpl::Succeeded) {
        const auto quality = d.grade();
        // The recorded codes 0, 2 and 3 stand for High, Poor and Bad; analyse records 1, 4 and 5
        // for a new iteration, no improvement and too few holograms.
        const auto context = d.diagnosticsContext();
        if (quality == CalibrationQuality::Bad) {
            recordDiagnostic(context, __FILE__, __LINE__, "opd3_calib", "3");
        } else {
            recordDiagnostic(context, __FILE__, __LINE__, "opd3_calib",
                             quality == CalibrationQuality::High ? "0" : "2");
            // The trajectory is captured by value, so the signal carries the one that was graded
            // even if the stored calibration changes before the continuation runs.
            continuation = [this, trajectory = d.calib.opdTraj, quality] {
                emit updatedOpdTrajCalib(trajectory, quality);
            };
        }
    }
    // The signal is handed over as a continuation instead of being emitted here, so the hardware
    // step determines when the state is left.
    d.finaliseHardware(std::move(continuation));
}

} // namespace zv::devices::state::calibstate
