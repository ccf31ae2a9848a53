// Unique frame names ("00001_0000002_03_RI") read against a few known locations. A name read
// is made again and reads back to the same identifier.

#include "FuzzSupport.h"

#include <framestore/processing/FrameDataUtils.h>
#include <zvtools/Exception.h>

#include <stdexcept>

namespace {

const std::map<std::int64_t, const zv::Location>& knownLocations()
{
    static const std::map<std::int64_t, const zv::Location> locations = [] {
        std::map<std::int64_t, const zv::Location> map;
        for (const auto& [x, y, number] : {std::tuple{0, 0, 1}, std::tuple{1, 2, 3}, std::tuple{7, 11, 0}}) {
            const zv::Location location(zv::WellAddress(x, y, ""), zv::Position(), number, "location", "Location");
            map.emplace(location.quickID(), location);
        }
        return map;
    }();
    return locations;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString name = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    std::optional<zv::ImageIdentifier> id;
    QString made;
    try {
        id.emplace(zv::framedata::utils::parseUniqueName(name, knownLocations()));
        made = zv::framedata::utils::makeUniqueName(*id);
    } catch (const zv::Exception&) {
        return 0;
    } catch (const std::out_of_range&) {
        return 0; // a location that is not known
    }
    zv::fuzz::check(zv::framedata::utils::parseUniqueName(made, knownLocations()) == *id,
                    "identifier after a round trip");
    return 0;
}
