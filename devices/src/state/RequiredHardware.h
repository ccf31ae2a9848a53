#pragma once

// The hardware abstraction a full-turn procedure prepares: a helper without one is refused with
// a logic error (which ends the run in its error state) instead of being dereferenced.

#include "devices/LogAndThrow.h"
#include "devices/support/ICalibrationHelper.h"
#include "devices/state/HardwareAbstraction.h"
#include "devices/state/base/BaseFullTurnStateImpl.h"

#include <logging/Logger.h>
#include <zvtools/Exception.h>

namespace zv::devices::state {

inline HardwareAbstraction& requiredHardware(const BaseFullTurnStateImpl& impl)
{
    const auto hardware = impl.calibrationHelper()->hardware();
    if (!hardware)
        logAndThrow<zv::LogicError>(ZV_HERE, "The calibration helper has no hardware to prepare.");
    return *hardware;
}

} // namespace zv::devices::state
