// The microscope's capabilities record read back from its JSON form. A record read is written, read
// and written again to the same text, with the children in their fixed order.

#include "FuzzSupport.h"

#include <devices/CapabilitiesDescription.h>
#include <properties/ValidationError.h>
#include <zvtools/Exception.h>
#include <zvtools/JsonSerializer.h>

#include <json/value.h>

#include <memory>
#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::shared_ptr<zv::devices::CapabilitiesDescription> record;
    try {
        const auto group =
            std::dynamic_pointer_cast<zv::GroupProperty>(zv::byteArrayToProperty(zv::fuzz::bytes(data, size)));
        if (!group)
            return 0;
        record = std::make_shared<zv::devices::CapabilitiesDescription>(*group);
    } catch (const zv::Exception&) {
        return 0; // unknown channel names
    } catch (const Json::Exception&) {
        return 0;
    } catch (const std::runtime_error&) {
        return 0; // "Invalid JSON", missing or mistyped children, names breaking the name rule
    }
    // The JSON writer replaces malformed UTF-8, so the first written text is the reference.
    const QByteArray written = zv::propertyToByteArray(*record);
    const auto reread = std::dynamic_pointer_cast<zv::GroupProperty>(zv::byteArrayToProperty(written));
    zv::fuzz::check(reread != nullptr, "a group after a round trip");
    const zv::devices::CapabilitiesDescription again(*reread);
    zv::fuzz::check(zv::propertyToByteArray(again) == written, "text after a round trip");
    zv::fuzz::check(again.value().size() == 7 && again.value()[0]->name() == "model", "seven children in order");
    return 0;
}
