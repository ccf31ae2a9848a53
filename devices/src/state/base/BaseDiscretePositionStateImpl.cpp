/*
 * Holds the calibration helper and the two timers that a discrete-position run shares between its
 * steps.
 */
#include "devices/state/base/BaseDiscretePositionStateImpl.h"

#include "devices/support/ICalibrationHelper.h"

namespace zv::devices::state {

BaseDiscretePositionStateImpl::BaseDiscretePositionStateImpl(std::shared_ptr<ICalibrationHelper> calibrationHelper,
                                                             QObject* parent)
    : QObject(parent), m_calibrationHelper(std::move(calibrationHelper)), m_positioningTimer(this),
      m_recordingTimer(this)
{
    // One time-out per start is enough, as the first already ends the recording.
    m_recordingTimer.setSingleShot(true);
}

BaseDiscretePositionStateImpl::~BaseDiscretePositionStateImpl() = default;

} // namespace zv::devices::state
