// The JSON frame reader (a document travelling with the frames). Written text must read back
// and write again as the same text.

#include "FuzzSupport.h"

#include <framestore/serialization/SerializerJson.h>

#include <json/value.h>

#include <memory>
#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const zv::framedata::SerializerJson serializer;
    std::unique_ptr<Json::Value> document;
    try {
        document.reset(std::get<0>(serializer.unserialize(zv::fuzz::bytes(data, size))));
    } catch (const std::runtime_error&) {
        return 0;
    }
    const QByteArray written = serializer.serialize(document.get(), {1});
    const std::unique_ptr<Json::Value> reread(std::get<0>(serializer.unserialize(written)));
    zv::fuzz::check(serializer.serialize(reread.get(), {1}) == written, "text after a round trip");
    return 0;
}
