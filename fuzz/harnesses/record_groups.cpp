// The packed location lists of the user-group listing of the record database (outside input:
// .seg files come from anywhere). Anything that is no list of six-number locations gives
// std::invalid_argument or std::out_of_range, numbers no location can have (a negative well, a
// number within the well beyond 999) the property layer's zv::ValidationError, nothing else; a
// list read is written again as the listing writes it and reads back to the same locations.

#include "FuzzSupport.h"

#include "src/sqlite3/statement/PackedLocations.h"

#include <definitions/stage/Position.h>
#include <properties/ValidationError.h>

#include <fmt/format.h>

#include <cmath>
#include <stdexcept>
#include <string>

namespace {

bool sameNumber(double a, double b)
{
    return a == b || (std::isnan(a) && std::isnan(b));
}

std::string packed(const zv::LocationList& locations)
{
    std::string text;
    for (const zv::Location& location : locations) {
        if (!text.empty())
            text += '|';
        text += fmt::format("0:{}:{}:{}:{}:{}", location.well().x().value(), location.well().y().value(),
                            location.centerOffset().coord(zv::Axis::X).count(),
                            location.centerOffset().coord(zv::Axis::Y).count(), location.numberWithinWell().value());
    }
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text = zv::fuzz::text(data, size);
    zv::LocationList locations;
    try {
        locations = zv::storage::statement::locationsFromPackedText(text);
    } catch (const std::invalid_argument&) {
        return 0;
    } catch (const std::out_of_range&) {
        return 0;
    } catch (const zv::ValidationError&) {
        return 0;
    }
    const zv::LocationList again = zv::storage::statement::locationsFromPackedText(packed(locations));
    zv::fuzz::check(again.size() == locations.size(), "location count after a round trip");
    for (std::size_t i = 0; i < locations.size(); ++i) {
        const zv::Location& a = locations[i];
        const zv::Location& b = again[i];
        zv::fuzz::check(
            a.well().x().value() == b.well().x().value() && a.well().y().value() == b.well().y().value()
                && a.numberWithinWell().value() == b.numberWithinWell().value()
                && sameNumber(a.centerOffset().coord(zv::Axis::X).count(), b.centerOffset().coord(zv::Axis::X).count())
                && sameNumber(a.centerOffset().coord(zv::Axis::Y).count(), b.centerOffset().coord(zv::Axis::Y).count()),
            "location after a round trip");
    }
    return 0;
}
