// Properties and groups of properties read from their JSON form (the first-generation
// serializer). A property read is written, read and written again to the same text.

#include "FuzzSupport.h"

#include <properties/ValidationError.h>
#include <zvtools/Exception.h>
#include <zvtools/JsonSerializer.h>

#include <json/value.h>

#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::shared_ptr<zv::Property> property;
    QByteArray written;
    try {
        property = zv::byteArrayToProperty(zv::fuzz::bytes(data, size));
        if (!property)
            return 0;
        written = zv::propertyToByteArray(*property);
    } catch (const zv::Exception&) {
        return 0;
    } catch (const Json::Exception&) {
        return 0; // members of a kind jsoncpp cannot convert
    } catch (const std::runtime_error&) {
        return 0; // "Invalid JSON" and validation errors
    }
    const std::shared_ptr<zv::Property> reread = zv::byteArrayToProperty(written);
    zv::fuzz::check(reread && zv::propertyToByteArray(*reread) == written, "text after a round trip");
    return 0;
}
