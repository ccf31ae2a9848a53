#include "devices/state/base/BaseFullTurnState.h"

#include "devices/state/FullTurnRecordingState.h"
#include "devices/state/base/BaseFullTurnStateImpl.h"

namespace zv::devices::state {

BaseFullTurnState::BaseFullTurnState(const QString& name, QState* parent) : TraceableState(name, parent) {}

BaseFullTurnState::~BaseFullTurnState() = default;

void BaseFullTurnState::setup(const std::shared_ptr<ICalibrationHelper>& calibrationHelper, HologramsAnalyser& analyser)
{
    m_impl = makePimpl(calibrationHelper, analyser);
}

} // namespace zv::devices::state
