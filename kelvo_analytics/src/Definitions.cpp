#include "kelvo_analytics/Definitions.h"

#include "BindingsRequirement.h"
#include "kelvo_analytics/LogAndThrow.h"

#include <foundation/Features.h>

#include <exception>
#include <stdexcept>
#include <string>

namespace zv::kelvo_analytics {

// Of the refusals, only the SMA one is logged.
bool isProtocolSupported(const protocols::InstallInfo& protocol)
{
    if (!Features::SMAProtocol && protocol.uuid().value() == SMA_PROTOCOL_UUID) {
        analyticsLog()->error("{}:{} To use SMA protocol, you must set the corresponding feature flag", ZV_HERE);
        return false;
    }
    try {
        toPythonApiVersion(protocol.APIVersion().value());
        // A bindings text that does not read as a version cannot be shown to be met.
        return bindingsRequirementMet(protocol.requiredBindings());
    } catch (const std::exception&) {
        return false;
    }
}

PythonApiVersion toPythonApiVersion(std::int32_t apiVersion)
{
    if (apiVersion < static_cast<std::int32_t>(PythonApiVersion::V1)
        || apiVersion > static_cast<std::int32_t>(PythonApiVersion::V7))
        throw std::runtime_error("Unsupported Python Api version " + std::to_string(apiVersion));
    return static_cast<PythonApiVersion>(apiVersion);
}

} // namespace zv::kelvo_analytics
