// A well-plate file of the catalogue folder: a property group read as a plate model, then
// upgraded as the catalogue does. A file that is no plate record fails with the exception of
// the failing step; a plate read is written and read again to the same text.

#include "FuzzSupport.h"

#include <definitions/stage/WellPlate.h>
#include <definitions/stage/WellplateCatalogue.h>
#include <properties/ValidationError.h>
#include <zvtools/Exception.h>
#include <zvtools/JsonSerializer.h>

#include <json/value.h>

#include <stdexcept>
#include <typeinfo>

namespace {

std::optional<zv::WellPlate> readPlate(const QByteArray& bytes)
{
    const std::shared_ptr<zv::Property> root = zv::JsonSerializer(bytes).deserialize();
    const auto* group = dynamic_cast<const zv::GroupProperty*>(root.get());
    if (!group)
        return std::nullopt;
    return zv::WellPlate(zv::CoordinateSystem(), *group);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    QByteArray written;
    try {
        const std::optional<zv::WellPlate> plate = readPlate(zv::fuzz::bytes(data, size));
        if (!plate)
            return 0;
        (void)zv::stage::WellplateCatalogue::upgrade(*plate);
        written = zv::propertyToByteArray(*plate);
    } catch (const zv::Exception&) {
        return 0;
    } catch (const Json::Exception&) {
        return 0;
    } catch (const std::runtime_error&) {
        return 0; // "Invalid JSON", validation errors, "invalid uuid string"
    } catch (const std::out_of_range&) {
        return 0; // a composite child without one of its values, as a record from a group reports it
    } catch (const std::bad_cast&) {
        return 0; // a composite child of another type, likewise
    }
    const std::optional<zv::WellPlate> reread = readPlate(written);
    zv::fuzz::check(reread && zv::propertyToByteArray(*reread) == written, "text after a round trip");
    return 0;
}
