/*
 * Judges a calibration by the mean coherence of the holograms of a full turn. Run before a
 * calibration, it compares that mean with the target given through setTarget; run after one, it
 * publishes the mean as the new target. initialise decides whether a turn has to be recorded,
 * analyse computes the verdict, and finalise turns it into validCalibration or invalidCalibration.
 * The verdict passes between these steps in the failed field of the pimpl, so makePimpl has to
 * come first.
 */
#include "devices/state/calibration/CalibCheckState.h"

#include "CalibCheckStatePimpl.h"
#include "FullTurnDiagnostics.h"

#include "devices/LogAndThrow.h"
#include "devices/support/CalibrationsManager.h"
#include "devices/support/HologramsAnalyser.h"
#include "devices/support/ICalibrationHelper.h"
#include "devices/state/HardwareAbstraction.h"

#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <cmath>

namespace zv::devices::state::calibstate {

namespace {

HardwareAbstraction::Caller callerOf(bool post)
{
    return post ? HardwareAbstraction::PostCalibrationCheck : HardwareAbstraction::PreCalibrationCheck;
}

const char* prefixOf(bool post)
{
    return post ? "post" : "pre";
}

} // namespace

CalibCheckState::Pimpl::Pimpl(CalibCheckState& state, const std::shared_ptr<ICalibrationHelper>& helper,
                              HologramsAnalyser& analyser, bool post)
    : BaseFullTurnStateImpl(&state, helper, analyser, callerOf(post),
                            static_cast<float>(helper->config().autofocusArmRevPerSec), 1),
      coherenceProportion(static_cast<float>(helper->config().calibration.calibCheckCoherenceProportion)),
      meanCoherenceThreshold(static_cast<float>(helper->config().calibration.opd3Global.meanCoherenceThreshold)),
      // Sign-extended as configured: a negative count makes every pre-check fail on the count.
      calibMinImages(
          static_cast<std::uint64_t>(static_cast<std::int64_t>(helper->config().calibration.opd3Global.calibMinImages)))
{
}

HologramsAnalyser::Level CalibCheckState::Pimpl::analysisLevel() const
{
    return HologramsAnalyser::Level::CHECK;
}

// The parameters are kept by address: they must outlive this state, and initialise sees whatever
// they hold when it runs.
CalibCheckState::CalibCheckState(zv::TraceableState& parent, const CalibRoiParams& params, bool post)
    : BaseFullTurnState(post ? "PostCalibCheckState" : "PreCalibCheckState", &parent), m_post(post), m_params(&params)
{
}

CalibCheckState::~CalibCheckState() = default;

// The target lives in the pimpl, so it can be set only after makePimpl has created one.
void CalibCheckState::setTarget(float target)
{
    if (!m_pimpl)
        logAndThrow<LogicError>(ZV_HERE, "Calibration check target set before the state was set up");
    m_pimpl->target = target;
}

// The same object is kept here and returned to the base, so both work on one target and one
// verdict.
BaseFullTurnStateImpl* CalibCheckState::makePimpl(const std::shared_ptr<ICalibrationHelper>& helper,
                                                  HologramsAnalyser& analyser)
{
    m_pimpl = new Pimpl(*this, helper, analyser, m_post);
    return m_pimpl;
}

BaseFullTurnStateImpl& CalibCheckState::pimpl() const
{
    return *m_pimpl;
}

BaseFullTurnState::FullTurn CalibCheckState::initialise()
{
    auto& d = *m_pimpl;
    d.calibrationHelper()->hardware()->initialise(callerOf(m_post), m_params,
                                                  &d.calibrationHelper()->calibrations().calibGlobalParams());
    const auto name = objectName().toStdString();
    // A NaN target is a target: only an exact 0 means none was given.
    if (m_post || d.target != 0.0f) {
        // Holograms already present at the CHECK level are judged as they are, which spares a turn
        // of the arm.
        if (!d.analyser().hasData(HologramsAnalyser::Level::CHECK))
            return FullTurn::Start;
        logger::getLogger("Devices")->debug("{}:{} {} - Using holograms from previous state!", ZV_HERE, name);
        return FullTurn::Skip;
    }
    logger::getLogger("Devices")->debug("{}:{} {} - No target, failing", ZV_HERE, name);
    // No turn is needed here: for a zero target, analyse fails the check without reading a
    // hologram.
    return FullTurn::Skip;
}

BaseFullTurnState::AnalysisResult CalibCheckState::analyse()
{
    auto& d = *m_pimpl;
    // Converged is returned on a failed check too. It ends the analysis, while the verdict itself
    // is in failed and in the result signal.
    if (!m_post && d.target == 0.0f) {
        d.failed = 1;
        emit result(CalibCheckResult{false, 0, 0.0f, {}});
        return AnalysisResult::Converged;
    }

    // Failure is assumed until shown otherwise; a post-check without a finite mean relies on this
    // value staying as it is.
    d.failed = 1;
    const auto values = d.analyser().meanCoherenceData();
    std::uint64_t accepted = 0;
    float sum = 0.0f;
    for (const float value : values) {
        sum += value;
        // A NaN value compares false and is not counted as accepted, yet it still makes the sum,
        // and so the mean, NaN.
        if (value >= d.meanCoherenceThreshold)
            ++accepted;
    }
    // With no values this is 0.0f / 0.0f, which gives NaN rather than a trap, and both branches
    // below treat NaN as a failure.
    d.meanCoh = sum / static_cast<float>(values.size());

    const std::string prefix = prefixOf(m_post);
    const auto flat = npArray(values);
    const auto context = d.diagnosticsContext();
    recordDiagnostic(context, __FILE__, __LINE__, prefix + "_calib_check_flat", flat);
    recordDiagnostic(context, __FILE__, __LINE__, prefix + "_calib_check_accepted", std::to_string(accepted));
    recordDiagnostic(context, __FILE__, __LINE__, prefix + "_calib_check_values",
                     streamed(d.meanCoh) + "<(" + streamed(d.target) + "*" + streamed(d.coherenceProportion) + ")");

    const auto log = logger::getLogger("Devices");
    // With a target of 0.8 and a proportion of 0.9, the mean must reach 0.72: 0.75 passes and 0.70
    // fails, provided enough values were accepted.
    const float required = d.coherenceProportion * d.target;
    log->debug("{}:{} {}CalibCheckFlat = {}", ZV_HERE, prefix, flat);
    log->debug("{}:{} {}CalibCheck meanCoh = {}", ZV_HERE, prefix, d.meanCoh);
    log->debug("{}:{} {}CalibCheckValues = {} accepted, meanCoh = {} < {}= {} * {}", ZV_HERE, prefix, accepted,
               d.meanCoh, required, d.target, d.coherenceProportion);

    if (m_post) {
        // A turn without a measurable coherence (no hologram, or NaN values) must not become the
        // target: every later pre-check would fail against it.
        if (std::isfinite(d.meanCoh)) {
            // CalibrationFromExisting stores this value under the current calibration id and gives
            // it back as the target of the next pre-check.
            emit calibrationValues(d.meanCoh);
            d.failed = 0;
        } else {
            log->warn("{}:{} Post-calibration check measured no coherence; the target is left unchanged", ZV_HERE);
        }
    } else {
        // Written so that a NaN on either side fails.
        d.failed = (accepted < d.calibMinImages || !(d.meanCoh >= required)) ? 1 : 0;
    }

    emit result(CalibCheckResult{d.failed == 0, accepted, d.meanCoh, values});
    d.analyser().acceptData(HologramsAnalyser::Level::CHECK);
    return AnalysisResult::Converged;
}

// analyse has no outcome but Converged, so there is nothing to adjust between turns and a call
// here is an error.
BaseFullTurnState::FullTurn CalibCheckState::update()
{
    logAndThrow<RuntimeError>(ZV_HERE, "CalibCheckState should not be updating anything!");
}

void CalibCheckState::finalise()
{
    auto& d = *m_pimpl;
    const std::string prefix = prefixOf(m_post);
    const std::string passed = d.failed != 0 ? "False" : "True";
    recordDiagnostic(d.diagnosticsContext(), __FILE__, __LINE__, prefix + "_calib_check_passed", passed);
    logger::getLogger("Devices")->debug("{}:{} {}CalibCheckPassed = {}", ZV_HERE, prefix, passed);
    // The verdict is copied into the callback, so the emitted signal matches this check whatever
    // the pimpl holds when the callback runs.
    d.finaliseHardware([this, failed = d.failed] {
        if (failed != 0)
            emit invalidCalibration();
        else
            emit validCalibration();
    });
}

} // namespace zv::devices::state::calibstate
