#pragma once

// The devices library's one diagnostics cursor, shared by the device-thread object, the
// calibration states and the microscope's activeContext. Created on first use (thread-safe),
// destroyed at program exit; moving the cursor is not locked, so it is moved on the device thread.

#include <diagnostics/Diagnose.h>

namespace zv::devices {

zv::diagnostics::ActiveContext& deviceActiveContext();

} // namespace zv::devices
