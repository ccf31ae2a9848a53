/*
 * Keeps what one full-turn run needs between its states: the analyser, the calibration helper, the
 * update count, the last error and a diagnostics context. beginProcedure resets the run's data,
 * startRecording and stopRecording open and close the hologram set around a turn, and
 * finaliseHardware ends the run.
 */
#include "devices/state/base/BaseFullTurnStateImpl.h"

#include "devices/support/DeviceActiveContext.h"
#include "devices/support/ICalibrationHelper.h"
#include "devices/state/FullTurnRecordingState.h"

#include <diagnostics/Diagnose.h>
#include <logging/Guard.h>
#include <logging/Logger.h>

#include <array>
#include <exception>

namespace zv::devices::state {

BaseFullTurnStateImpl::BaseFullTurnStateImpl(QObject* parent, std::shared_ptr<ICalibrationHelper> calibrationHelper,
                                             HologramsAnalyser& analyser, HardwareAbstraction::Caller caller,
                                             float armRevPerSecond, std::size_t maxUpdates)
    : QObject(parent), m_armRevPerSecond(armRevPerSecond), m_analyser(analyser),
      m_calibrationHelper(std::move(calibrationHelper)), m_caller(caller), m_maxUpdates(maxUpdates)
{
}

BaseFullTurnStateImpl::~BaseFullTurnStateImpl() = default;

void BaseFullTurnStateImpl::onNewHologram(const zv::PlaneData<unsigned char>& img)
{
    logger::getLogger("Devices")->trace("{}:{} New hologram received", ZV_HERE);
    // A slot: nothing may leave it. A refused hologram has failed the analyser's set, which the
    // procedure finds when it reads the set.
    logger::guard("Devices", ZV_HERE, "Hologram dropped", [&] { m_analyser.addHologram(img); });
}

std::string BaseFullTurnStateImpl::callerName(int caller)
{
    static const std::array<const char*, 7> names = {"Pre-calib check", "TM1",        "OPD3",    "Post-calib check",
                                                     "Autofocus",       "DAC tuning", "Holo one"};
    // A number outside the table gives an empty name instead of reading past its end; 4 gives
    // "Autofocus".
    if (caller < 0 || caller >= static_cast<int>(names.size())) {
        return {};
    }
    return names[static_cast<std::size_t>(caller)];
}

void BaseFullTurnStateImpl::beginProcedure()
{
    // The old context is released before a new one is created; without an active context the run
    // simply has none.
    m_diagnosticsContext.reset();
    if (auto active = deviceActiveContext().active()) {
        m_diagnosticsContext = active->createSubcontext(callerName(m_caller) + " state");
    }
    m_updateCount = 0;
    m_error.reset();
}

void BaseFullTurnStateImpl::startRecording(FullTurnRecordingState& recording)
{
    const auto level = analysisLevel();
    logger::getLogger("Devices")->trace("{}:{} Start recording at level {}", ZV_HERE,
                                        HologramsAnalyser::levelName(level));
    // Checked before the analyser is reset, so an aborted run keeps its earlier data and receives
    // no images.
    if (m_calibrationHelper->hasAbortRequest().load()) {
        emit aborted();
        return;
    }
    m_analyser.reset(level);
    // A procedure can record several turns; without this, each hologram would be added once per
    // earlier connection.
    disconnect(m_imageConnection);
    m_imageConnection =
        connect(&recording, &FullTurnRecordingState::onImage, this, &BaseFullTurnStateImpl::onNewHologram);
}

void BaseFullTurnStateImpl::stopRecording()
{
    logger::getLogger("Devices")->trace("{}:{} Stop recording", ZV_HERE);
    if (m_calibrationHelper->hasAbortRequest().load()) {
        emit aborted();
    }
    // Also done after an abort. Images are cut off first, so none arrives once the set is closed.
    disconnect(m_imageConnection);
    m_analyser.closeHologramSet();
}

void BaseFullTurnStateImpl::setError(const ZVError& error)
{
    // A later error replaces an earlier one, so callers that must report the first take a copy.
    m_error = error;
    logger::getLogger("Devices")->error("{}:{} {}: {} [{}]", ZV_HERE, error.problem, error.userAction,
                                        error.explanation);
}

// The order matters: the hardware is restored before the continuation announces the end. If
// finalise throws, the continuation is not called and the caller has to report the outcome.
void BaseFullTurnStateImpl::finaliseHardware(const std::function<void()>& continuation)
{
    if (auto hardware = m_calibrationHelper->hardware()) {
        hardware->finalise(m_caller);
    }
    dropDiagnosticsContext();
    continuation();
}

void BaseFullTurnStateImpl::dropDiagnosticsContext()
{
    m_diagnosticsContext.reset();
}

} // namespace zv::devices::state
