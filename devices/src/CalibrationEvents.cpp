#include "devices/CalibrationEvents.h"

namespace zv::devices {

CalibrationEvents::CalibrationEvents() = default;

CalibrationEvents::~CalibrationEvents() = default;

} // namespace zv::devices
