#include "devices/state/base/BaseFullTurnStateImpl.h"

#include "devices/impls/ICalibrationHelper.h"

#include <diagnostics/Diagnose.h>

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
    m_analyser.addHologram(img);
}

std::string BaseFullTurnStateImpl::callerName(int /*caller*/)
{
    return {};
}

void BaseFullTurnStateImpl::beginProcedure() {}

void BaseFullTurnStateImpl::startRecording(FullTurnRecordingState& /*recording*/) {}

void BaseFullTurnStateImpl::stopRecording() {}

void BaseFullTurnStateImpl::setError(const ZVError& error)
{
    m_error = error;
}

void BaseFullTurnStateImpl::finaliseHardware(const std::function<void()>& continuation)
{
    continuation();
}

void BaseFullTurnStateImpl::dropDiagnosticsContext()
{
    m_diagnosticsContext.reset();
}

} // namespace zv::devices::state
