/*
 * Shares one diagnostics context, built at the first call, among all callers.
 */
#include "devices/support/DeviceActiveContext.h"

namespace zv::devices {

zv::diagnostics::ActiveContext& deviceActiveContext()
{
    static zv::diagnostics::ActiveContext context;
    return context;
}

} // namespace zv::devices
