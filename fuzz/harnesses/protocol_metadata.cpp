// The "metadata.json" of an analysis protocol package, read into its installed-protocol record.
// A record read is written in the property JSON form and read back equal, as the installed-protocol
// database keeps it.

#include "FuzzSupport.h"

#include <kelvo_analytics/protocols/InstallInfo.h>
#include <zvtools/Exception.h>
#include <zvtools/JsonSerializer.h>

#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace zv::kelvo_analytics::protocols;
    std::optional<InstallInfo> info;
    try {
        info.emplace(loadMetadataJson(parseJsonData(zv::fuzz::bytes(data, size))));
    } catch (const zv::Exception&) {
        return 0; // no JSON, or a version that does not suit the API version
    } catch (const std::out_of_range&) {
        return 0; // an unknown protocol kind
    } catch (const std::runtime_error&) {
        return 0; // a missing key or a value of the wrong kind
    }
    const auto stored = zv::byteArrayToProperty(zv::propertyToByteArray(*info));
    const InstallInfo reread(dynamic_cast<const zv::GroupProperty&>(*stored));
    zv::fuzz::check(reread == *info, "record after a round trip");
    zv::fuzz::check(reread.fullVersion() == info->fullVersion(), "version after a round trip");
    return 0;
}
