#include "propstore/PropertyToJson.h"

#include "propstore/JsonStore.h"

#include <foundation/AtomicFile.h>
#include <foundation/PathUtils.h>
#include <foundation/VersionNumber.h>
#include <logging/Logger.h>

#include <sstream>

namespace zv {

std::string propertyToJson(const property::Property& property, bool withMeta)
{
    JsonStore store(VersionNumber::currentVersion);
    // A partly written property is still returned, as far as it got.
    property.serialise(store);
    std::ostringstream stream;
    store.write(stream, withMeta);
    return stream.str();
}

bool propertyToJson(const property::Property& property, const boost::filesystem::path& path, bool withMeta)
{
    const auto fail = [&](const std::string& reason) {
        logger::getLogger("Properties")->error("{}:{} Could not write {}: {}", ZV_HERE, stringFromPath(path), reason);
        return false;
    };
    try {
        JsonStore store(VersionNumber::currentVersion);
        property.serialise(store);
        // A failed write never leaves a truncated file behind.
        const FileReplaceResult result =
            replaceFile(path, [&](std::ostream& stream) { store.write(stream, withMeta); });
        return result.ok() || fail(result.reason);
    } catch (const std::exception& error) {
        return fail(error.what());
    }
}

} // namespace zv
