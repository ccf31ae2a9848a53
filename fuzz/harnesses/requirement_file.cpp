// A protocol's requirement list: every entry that is accepted has a name and a version that
// make plain folder names, so its install folder stays below the public data folder.

#include "FuzzSupport.h"

#include <kelvo_analytics/protocols/Requirement.h>
#include <storage/accessors/libzip/ZipMemoryAccessor.h>
#include <zvtools/Exception.h>

#include <definitions/sarnik/zv_paths.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace zv::kelvo_analytics;
    static zv::storage::ZipMemoryAccessor module;
    module.writeFile(zv::fuzz::bytes(data, size), "requirements.txt");
    std::vector<protocols::Requirement> requirements;
    try {
        requirements = protocols::parseRequirementFile(module, "requirements.txt", EmbeddedPython());
    } catch (const zv::RuntimeError&) {
        return 0;
    }
    const auto root = zv::getPublicQuorDirPath();
    for (const auto& requirement : requirements) {
        for (const std::string& part : {requirement.name(), requirement.version()}) {
            zv::fuzz::check(!part.empty() && part != "." && part != "..", "a plain folder name");
            zv::fuzz::check(part.find('/') == std::string::npos && part.find('\\') == std::string::npos,
                            "no separator");
        }
        const auto path = requirement.installPath().lexically_normal();
        zv::fuzz::check(path.string().rfind(root.lexically_normal().string(), 0) == 0, "below the public folder");
    }
    return 0;
}
