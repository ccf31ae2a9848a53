/*
 * Gives the control, fluo and stage connection errors their user errors, the disconnection of the
 * same part in each case.
 */
#include "devices/support/HardwareConnectionErrors.h"

#include "devices/UserErrors.h"

namespace zv::devices {

ZVError ControlConnectionError::userError() const
{
    return ControlDisconnection();
}

ZVError FluoConnectionError::userError() const
{
    return FluoDisconnection();
}

ZVError StageConnectionError::userError() const
{
    return StageDisconnection();
}

} // namespace zv::devices
