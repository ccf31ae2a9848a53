// A record sent by the page: one web-channel text frame parsed by Qt's JSON reader and read as a
// property through the web panel's Qt JSON serializer. A property read is written, read and
// written again to the same object.

#include "FuzzSupport.h"

#include <webpanel/QJsonSerializer.h>

#include <properties/ValidationError.h>
#include <zvtools/Exception.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QJsonDocument document = QJsonDocument::fromJson(zv::fuzz::bytes(data, size));
    if (!document.isObject())
        return 0;
    std::shared_ptr<zv::Property> property;
    QJsonObject written;
    try {
        property = zv::webpanel::propertyFromQJson(document.object());
        if (!property)
            return 0;
        written = zv::webpanel::propertyToQJson(*property);
    } catch (const zv::Exception&) {
        return 0;
    } catch (const std::runtime_error&) {
        return 0; // validation errors
    } catch (const std::logic_error&) {
        return 0; // values the property model refuses
    }
    const std::shared_ptr<zv::Property> reread = zv::webpanel::propertyFromQJson(written);
    zv::fuzz::check(reread && zv::webpanel::propertyToQJson(*reread) == written, "object after a round trip");
    return 0;
}
