#include "propstore/PropertyToJson.h"

#include "propstore/JsonStore.h"

#include <foundation/FileUtils.h>
#include <foundation/PathUtils.h>
#include <foundation/VersionNumber.h>
#include <logging/Logger.h>

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>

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
    namespace fs = boost::filesystem;
    fs::path temporary;
    const auto fail = [&](const std::string& reason) {
        if (!temporary.empty()) {
            boost::system::error_code ignored;
            fs::remove(temporary, ignored);
        }
        logger::getLogger("Properties")->error("{}:{} Could not write {}: {}", ZV_HERE, stringFromPath(path), reason);
        return false;
    };
    try {
        JsonStore store(VersionNumber::currentVersion);
        property.serialise(store);
        // Written beside the target and renamed over it only when complete, so that a failed
        // write never leaves a truncated file behind.
        temporary = path.parent_path() / fs::unique_path("." + stringFromPath(path.filename()) +
                                                         ".%%%%-%%%%-%%%%-%%%%.tmp");
        fs::ofstream stream;
        openFile(stream, temporary, std::ios_base::out);
        store.write(stream, withMeta);
        stream.flush();
        stream.close();
        if (stream.fail())
            return fail("the text could not be written completely");
        boost::system::error_code error;
        const fs::file_status old = fs::status(path, error);
        if (!error && fs::is_regular_file(old))
            fs::permissions(temporary, old.permissions(), error);
        fs::rename(temporary, path, error);
        if (error)
            return fail(error.message());
        return true;
    } catch (const std::exception& error) {
        return fail(error.what());
    }
}

} // namespace zv
