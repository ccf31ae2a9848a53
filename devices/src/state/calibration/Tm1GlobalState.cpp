/*
 * Corrects the TM1 coefficients by repeated turns: measure the spot's offsets, fit a Fourier
 * series to the opposite movement, add it to the coefficients and turn again. Tm1GlobalState holds
 * the steps of the procedure, Tm1GlobalStateImpl the data and the arithmetic. analyse() fills the
 * entries through measureTurn() and chooses between success, failure and another turn; update()
 * works from those same entries, so it must follow the analysis of its turn. The choice is left in
 * status, from which finalise() selects the signal. setCalib() has to supply the starting
 * coefficients after makePimpl() and before initialise().
 */
#include "devices/state/calibration/Tm1GlobalState.h"

#include "FullTurnDiagnostics.h"
#include "Tm1GlobalStateImpl.h"

#include "DevicesLog.h"
#include "devices/LogAndThrow.h"
#include "devices/support/CalibrationsManager.h"
#include "devices/support/HologramsAnalyser.h"
#include "devices/support/ICalibrationHelper.h"
#include "devices/state/HardwareAbstraction.h"

#include <algochain/procchain/ProcChainFourierFromTm1Traj.h>
#include <hardware/Disconnection.h>
#include <logging/Logger.h>
#include <zvmath/FourierBase.h>
#include <zvtools/Exception.h>

#include <cmath>
#include <utility>

namespace zv::devices::state::calibstate {

namespace {

template <class Member>
std::vector<double> column(const std::vector<Tm1GlobalStateImpl::Entry>& entries, Member member)
{
    std::vector<double> values;
    values.reserve(entries.size());
    for (const auto& entry : entries)
        values.push_back(entry.*member);
    return values;
}

} // namespace

Tm1GlobalStateImpl::Tm1GlobalStateImpl(QObject* parent, const std::shared_ptr<ICalibrationHelper>& helper,
                                       HologramsAnalyser& analyser)
    : BaseFullTurnStateImpl(parent, helper, analyser, HardwareAbstraction::Tm1Global,
                            static_cast<float>(helper->config().calibration.tm1Global.armRevPerSec),
                            updatesOf(helper->config().calibration.tm1Global.maxIter)),
      intensityThreshold(helper->config().calibration.tm1Global.intensityThreshold),
      fourierOrder(helper->config().calibration.tm1Global.fourierOrder),
      correctionCoeffX(helper->config().calibration.tm1Global.correctionCoeffX),
      correctionCoeffY(helper->config().calibration.tm1Global.correctionCoeffY),
      calibCrit(helper->config().calibration.tm1Global.calibCrit),
      calibMinImages(helper->config().calibration.tm1Global.calibMinImages)
{
}

HologramsAnalyser::Level Tm1GlobalStateImpl::analysisLevel() const
{
    return HologramsAnalyser::Level::TM1;
}

// Turns the records into one entry per hologram and computes the mean length of the accepted
// offsets. The figures of the preceding turn are saved first, because improving() compares the two
// accepted counts; a second call for the same turn would make it its own predecessor.
void Tm1GlobalStateImpl::measureTurn()
{
    entries.clear();
    previousMeanOffsetNorm = meanOffsetNorm;
    previousAcceptedImages = acceptedImages;
    acceptedImages = 0;
    double sum = 0.0;
    // The record holds a sum over the image while the threshold is per pixel, hence the product:
    // 1000x1000 pixels and a threshold of 20 ask for a sum of at least 20,000,000.
    const double minimum = static_cast<double>(analyser().imageSize()) * intensityThreshold;
    for (const auto& record : analyser().tm1Data()) {
        const double intensity = record.sum;
        // Written so that a NaN intensity is rejected rather than turned into NaN offsets.
        if (!(intensity >= minimum)) {
            // The entry is kept with weight 0 instead of being left out, since correction() takes
            // an entry's index as its place in the turn.
            entries.push_back({0.0, 0.0, intensity, 0.0});
            continue;
        }
        ++acceptedImages;
        // Dividing by the intensity takes the brightness out of the offset. Tilts of 300 and 400
        // with an intensity of 100 give (3, 4), which adds 5 to the sum of norms.
        const double x = record.tiltX / intensity;
        const double y = record.tiltY / intensity;
        entries.push_back({x, y, intensity, 1.0});
        sum += std::sqrt(x * x + y * y);
    }
    // A turn without an accepted hologram gets 0 instead of a division by zero. That 0 looks like
    // a perfect result, so criteriaMet() also needs the number of accepted images.
    meanOffsetNorm = acceptedImages > 0 ? sum / static_cast<double>(acceptedImages) : 0.0;

    const auto coefficients = npArray(calib.tm1Calib.toFirmwareOrder());
    const auto offsetX = npArray(column(entries, &Entry::offsetX));
    const auto offsetY = npArray(column(entries, &Entry::offsetY));
    const auto intensity = npArray(column(entries, &Entry::intensity));
    const auto weight = npArray(column(entries, &Entry::weight));
    const auto context = diagnosticsContext();
    recordDiagnostic(context, __FILE__, __LINE__, "tm1_coeffs", coefficients);
    recordDiagnostic(context, __FILE__, __LINE__, "tm1_offset_x", offsetX);
    recordDiagnostic(context, __FILE__, __LINE__, "tm1_offset_y", offsetY);
    recordDiagnostic(context, __FILE__, __LINE__, "tm1_intensity", intensity);
    recordDiagnostic(context, __FILE__, __LINE__, "tm1_weight", weight);

    const auto log = devicesLog();
    log->debug("{}:{} TM1_coeffs_current = {}", ZV_HERE, coefficients);
    log->debug("{}:{} TM1_offsetX = {}", ZV_HERE, offsetX);
    log->debug("{}:{} TM1_offsetY = {}", ZV_HERE, offsetY);
    log->debug("{}:{} TM1_intensity = {}", ZV_HERE, intensity);
    log->debug("{}:{} TM1_weight = {}", ZV_HERE, weight);
    log->debug("{}:{} TM1_meanOffsetNorm = {}", ZV_HERE, meanOffsetNorm);
    log->debug("{}:{} TM1_acceptedImages = {}", ZV_HERE, acceptedImages);
}

bool Tm1GlobalStateImpl::criteriaMet() const
{
    devicesLog()->debug("{}:{} TM1 calibration criteria: mean offset norm {}<{} and number of accepted images (i.e. "
                        "mean intensity >{}) {}>={} ?",
                        ZV_HERE, meanOffsetNorm, calibCrit, intensityThreshold, acceptedImages, calibMinImages);
    recordDiagnostic(diagnosticsContext(), __FILE__, __LINE__, "tm1_criteria",
                     streamed(meanOffsetNorm) + "<" + streamed(calibCrit) + " and " + streamed(acceptedImages)
                         + ">=" + streamed(calibMinImages));
    return meanOffsetNorm < calibCrit && acceptedImages >= static_cast<std::uint64_t>(calibMinImages);
}

bool Tm1GlobalStateImpl::enoughImagesForFit() const
{
    // A series of order N has one constant, N cosines and N sines for each axis. Order 3 gives 7,
    // and as the comparison is strict, at least 8 accepted images are required.
    const auto coefficients = 2 * static_cast<std::uint64_t>(fourierOrder) + 1;
    devicesLog()->debug("{}:{} TM1 enough images for fit: number of accepted images={} > total fourier "
                        "coefficients={} ?",
                        ZV_HERE, acceptedImages, coefficients);
    return acceptedImages > coefficients;
}

// Judges progress by the number of accepted images; the mean offset plays no part. With a minimum
// of 50, a turn with 30 images after one with 20 goes on, and 30 after 30 stops. On the first turn
// the previous count is 0, so one accepted image is enough here.
bool Tm1GlobalStateImpl::improving() const
{
    devicesLog()->debug("{}:{} TM1 calibration improving: enough images {}>={}, or number of accepted images is "
                        "increasing from previous iteration {}>{} ?",
                        ZV_HERE, acceptedImages, calibMinImages, acceptedImages, previousAcceptedImages);
    return acceptedImages >= static_cast<std::uint64_t>(calibMinImages) || acceptedImages > previousAcceptedImages;
}

CalibRoiParams::tm1Calib_t Tm1GlobalStateImpl::correction() const
{
    const auto n = entries.size();
    std::vector<std::pair<float, float>> corrections;
    std::vector<float> weights;
    corrections.reserve(n);
    weights.reserve(n);
    for (const auto& entry : entries) {
        // The minus sign moves the spot against its offset, and the coefficient scales the step:
        // an offset of 2 with a coefficient of 0.5 gives -1.
        corrections.emplace_back(static_cast<float>(-correctionCoeffX * entry.offsetX),
                                 static_cast<float>(-correctionCoeffY * entry.offsetY));
        weights.push_back(static_cast<float>(entry.weight));
    }

    // A dark hologram keeps its place in the turn: its correction comes from the smooth order-1 path
    // through the others, so that the final fit sees no artificial zero there.
    const auto gapFit = algochain::ProcChainFourierFromTm1Traj(1)(corrections, weights);
    // The fit returns cosine X, cosine Y, sine X and sine Y in that order, so X takes elements 0
    // and 2 and Y takes 1 and 3. Evaluating over n points gives one value per entry, on which the
    // index below relies.
    const auto fillX = math::fourierBaseEvaluation1D(gapFit[0], gapFit[2], n);
    const auto fillY = math::fourierBaseEvaluation1D(gapFit[1], gapFit[3], n);
    for (std::size_t i = 0; i < n; ++i) {
        if (weights[i] == 0.0f)
            corrections[i] = {fillX[i], fillY[i]};
    }

    // All weights are 1 now that the gaps are filled, so filled values count as much as measured
    // ones.
    const auto fit = algochain::ProcChainFourierFromTm1Traj(static_cast<std::size_t>(fourierOrder))(
        corrections, std::vector<float>(n, 1.0f));
    return CalibRoiParams::tm1Calib_t(fit[0], fit[1], fit[2], fit[3]);
}

Tm1GlobalState::Tm1GlobalState(zv::TraceableState& parent) : BaseFullTurnState("Tm1GlobalCalibrationState", &parent) {}

Tm1GlobalState::~Tm1GlobalState() = default;

void Tm1GlobalState::setCalib(const CalibRoiParams& calib)
{
    if (!m_pimpl)
        logAndThrow<RuntimeError>(ZV_HERE, "TM1 state pimpl not set");
    m_pimpl->calib = calib;
}

CalibRoiParams Tm1GlobalState::getCalib() const
{
    if (!m_pimpl)
        logAndThrow<RuntimeError>(ZV_HERE, "TM1 state pimpl not set");
    return m_pimpl->calib;
}

BaseFullTurnStateImpl* Tm1GlobalState::makePimpl(const std::shared_ptr<ICalibrationHelper>& helper,
                                                 HologramsAnalyser& analyser)
{
    m_pimpl = new Tm1GlobalStateImpl(this, helper, analyser);
    return m_pimpl;
}

BaseFullTurnStateImpl& Tm1GlobalState::pimpl() const
{
    return *m_pimpl;
}

BaseFullTurnState::FullTurn Tm1GlobalState::initialise()
{
    auto& d = *m_pimpl;
    d.calibrationHelper()->hardware()->initialise(HardwareAbstraction::Tm1Global, &d.calib,
                                                  &d.calibrationHelper()->calibrations().calibGlobalParams());
    // The next measureTurn() copies these figures into the previous ones. A count left from an
    // earlier run would make improving() compare the first turn with that run.
    d.meanOffsetNorm = 1.0;
    d.acceptedImages = 0;
    d.previousMeanOffsetNorm = 1.0;
    d.previousAcceptedImages = 0;
    devicesLog()->debug("{}:{} Starting TM1 global calibration procedure", ZV_HERE);
    return FullTurn::Start;
}

// Tests success first, then whether another turn makes sense, and otherwise fails. Converged ends
// the turns and is returned for failure too, so finalise() must read status to tell the outcomes
// apart. The tm1_calib diagnostic shows the way taken: 0 success, 1 another iteration, 2 out of
// updates, 3 no progress, 4 too few images; 0 and 2 are written by finalise().
BaseFullTurnState::AnalysisResult Tm1GlobalState::analyse()
{
    auto& d = *m_pimpl;
    // Stays Undecided when another turn is asked for, which is how finalise() recognises a
    // procedure that ran out of updates.
    d.status = Tm1GlobalStateImpl::Undecided;
    d.measureTurn();
    const auto log = devicesLog();
    const auto context = d.diagnosticsContext();
    if (d.criteriaMet()) {
        d.analyser().acceptData(HologramsAnalyser::Level::TM1);
        d.status = Tm1GlobalStateImpl::Succeeded;
        return AnalysisResult::Converged;
    }
    const bool enough = d.enoughImagesForFit();
    if (enough && d.improving()) {
        recordDiagnostic(context, __FILE__, __LINE__, "tm1_calib", "1");
        log->debug("{}:{} New iteration in the TM1 global correction procedure. TM1_calib = 1", ZV_HERE);
        // The analyser then refuses to hand out this turn's records. update() does not miss them,
        // as measureTurn() has already copied what correction() needs.
        d.analyser().invalidateData();
        return AnalysisResult::NotConverged;
    }
    if (enough) {
        recordDiagnostic(context, __FILE__, __LINE__, "tm1_calib", "3");
        log->error("{}:{} Last iteration did not improve TM1 global calibration. Failing the calibration. "
                   "TM1_calib = 3",
                   ZV_HERE);
    } else {
        recordDiagnostic(context, __FILE__, __LINE__, "tm1_calib", "4");
        log->error("{}:{} Not enough enlighted images to start the TM1 global correction procedure. Failing the "
                   "calibration. TM1_calib = 4",
                   ZV_HERE);
    }
    d.analyser().acceptData(HologramsAnalyser::Level::TM1);
    d.status = Tm1GlobalStateImpl::Failed;
    return AnalysisResult::Converged;
}

BaseFullTurnState::FullTurn Tm1GlobalState::update()
{
    auto& d = *m_pimpl;
    // The offsets were measured with the current coefficients applied, so the fit is a change to
    // add and not a new set.
    d.calib.tm1Calib += d.correction();
    devicesLog()->debug("{}:{} TM1_coeffs_corrected = {}", ZV_HERE, npArray(d.calib.tm1Calib.toFirmwareOrder()));
    try {
        d.calibrationHelper()->hardware()->updateCalibration(
            HardwareAbstraction::Tm1Global, d.calib, &d.calibrationHelper()->calibrations().calibGlobalParams());
    } catch (const Disconnection&) {
        // The hardware abstraction reports the loss itself, which takes the state to its error.
        return FullTurn::Pending;
    }
    return FullTurn::Start;
}

void Tm1GlobalState::finalise()
{
    auto& d = *m_pimpl;
    const auto log = devicesLog();
    log->debug("{}:{} Ending TM1 global calibration procedure", ZV_HERE);
    // Failure is the default and is replaced on success alone. The signal is handed to
    // finaliseHardware() instead of being emitted at this point.
    std::function<void()> continuation = [this] { emit failedToConverge(); };
    const auto context = d.diagnosticsContext();
    if (d.status == Tm1GlobalStateImpl::Undecided) {
        if (d.updateCount() < d.maxUpdates())
            logAndThrow<RuntimeError>(ZV_HERE, "This should not happen");
        recordDiagnostic(context, __FILE__, __LINE__, "tm1_calib", "2");
        log->error("{}:{} Tm1 global procedure did not converge after {} iterations. Failing the calibration. "
                   "TM1_calib = 2",
                   ZV_HERE, d.updateCount());
        d.status = Tm1GlobalStateImpl::Failed;
    } else if (d.status == Tm1GlobalStateImpl::Succeeded) {
        continuation = [this, coefficients = d.calib.tm1Calib] { emit updatedTm1Calib(coefficients); };
        recordDiagnostic(context, __FILE__, __LINE__, "tm1_calib", "0");
        log->debug("{}:{} Success of TM1 global calibration. TM1_calib = 0", ZV_HERE);
    }
    d.finaliseHardware(std::move(continuation));
}

} // namespace zv::devices::state::calibstate
