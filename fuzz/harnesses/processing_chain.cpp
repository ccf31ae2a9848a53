// Processing chains read from their JSON form, as stored in archives. A chain read is written,
// read and written again to the same steps.

#include "FuzzSupport.h"

#include <processing/backend/Serializer.h>
#include <zvtools/Exception.h>

#include <json/value.h>

#include <map>
#include <stdexcept>

namespace {

/// The steps of a document by name: element order follows addresses and carries no meaning.
std::map<std::string, std::string> stepsOf(const Json::Value& document)
{
    std::map<std::string, std::string> steps;
    for (const Json::Value& element : document) {
        steps[element["name"].asString()] = element.toStyledString();
    }
    return steps;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using zv::processing::Serializer;
    std::unique_ptr<Json::Value> written;
    try {
        written = Serializer::serializeChain(*Serializer::unserializeChain(zv::fuzz::text(data, size)));
    } catch (const zv::Exception&) {
        return 0; // refusals of the reader, the chain and the parameter rules
    } catch (const std::out_of_range&) {
        return 0; // a stain colour text that cannot be read
    } catch (const std::runtime_error&) {
        return 0; // "Invalid JSON"
    }
    const std::unique_ptr<Json::Value> again = Serializer::serializeChain(*Serializer::unserializeChain(*written));
    zv::fuzz::check(stepsOf(*again) == stepsOf(*written), "steps after a round trip");
    return 0;
}
