// The post-processing document, as the archive hands it over (its JSON reader, then the manager).
// A document the manager takes is written, read into another manager and written again to the same
// chains; a document it refuses leaves its pipelines as they were.

#include "FuzzSupport.h"

#include <api/PostProcessingManager.h>

#include <framestore/FileData.h>
#include <framestore/serialization/tiffutils.h>

#include <json/value.h>

#include <map>
#include <stdexcept>
#include <string>

namespace {

using Document = zv::FileData<Json::Value, zv::FrameDataType::PostProcessing>;

/// Each pipeline's steps by name: the order of a chain's elements carries no meaning.
std::map<std::string, std::map<std::string, std::string>> chainsOf(const Json::Value& document)
{
    std::map<std::string, std::map<std::string, std::string>> chains;
    for (const std::string& member : document.getMemberNames()) {
        auto& steps = chains[member];
        for (const Json::Value& step : document[member]) {
            steps[step["name"].asString()] = step.toStyledString();
        }
    }
    return chains;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const zv::annotations::Annotations record(zv::annotations::Annotations::Seconds(0.0));
    Json::Value document;
    try {
        document = Document::unserialize(zv::fuzz::bytes(data, size), SerializeFormat::JSON, record).data();
    } catch (const std::runtime_error&) {
        return 0; // not JSON
    }
    zv::PostProcessingManager manager;
    const Json::Value before = manager.serialize();
    try {
        manager.loadPostProcessings(document);
    } catch (const zv::framedata::CorruptFile&) {
        zv::fuzz::check(chainsOf(manager.serialize()) == chainsOf(before), "pipelines kept after a refusal");
        return 0;
    }
    const Json::Value written = manager.serialize();
    zv::PostProcessingManager other;
    other.loadPostProcessings(written);
    zv::fuzz::check(chainsOf(other.serialize()) == chainsOf(written), "chains after a round trip");
    return 0;
}
