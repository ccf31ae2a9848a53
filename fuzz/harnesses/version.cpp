// Version texts (stored documents' meta.version, appconfig.xml's version attribute). A version
// read prints in its full form and reads back equal.

#include "FuzzSupport.h"

#include <foundation/VersionNumber.h>

#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::optional<zv::VersionNumber> version;
    try {
        version.emplace(zv::VersionNumber::fromFullString(zv::fuzz::text(data, size)));
    } catch (const std::runtime_error&) {
        return 0;
    }
    zv::fuzz::check(zv::VersionNumber::fromFullString(version->str(false)) == *version, "full form");
    zv::fuzz::check(zv::VersionNumber::fromFullString(version->str(true)).equalTo(*version, zv::VersionNumber::Patch),
                    "short form");
    return 0;
}
