// The JSON frame reader (a document travelling with the frames). Written text must read back
// and write again as the same text; a key that is no UTF-8 is refused on writing.

#include "FuzzSupport.h"

#include <framestore/serialization/SerializerJson.h>
#include <zvtools/Exception.h>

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
    QByteArray written;
    try {
        written = serializer.serialize(document.get(), {1});
    } catch (const zv::RuntimeError&) {
        return 0; // a key that is no UTF-8
    }
    const std::unique_ptr<Json::Value> reread(std::get<0>(serializer.unserialize(written)));
    zv::fuzz::check(serializer.serialize(reread.get(), {1}) == written, "text after a round trip");
    return 0;
}
