#include "sqlite3/statement/PackedLocations.h"

#include "sqlite3/statement/Utils.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <system_error>

namespace zv::storage::statement {

namespace {

constexpr std::size_t LOCATION_PARTS = 6;

/// Calls piece(text) for every stretch between separators; an empty text has none.
template <class Piece>
void forEachPiece(std::string_view text, char separator, Piece&& piece)
{
    if (text.empty())
        return;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            piece(text.substr(start));
            return;
        }
        piece(text.substr(start, end - start));
        start = end + 1;
    }
}

// The C library's number reading follows LC_NUMERIC, which a GUI application takes from the
// environment: under a comma-decimal locale "0.5" would read as 0. The packed text is SQLite's,
// always with a point.
double parseNumber(std::string_view part)
{
    std::size_t at = 0;
    while (at < part.size() && (part[at] == ' ' || (part[at] >= '\t' && part[at] <= '\r')))
        ++at;
    if (at < part.size() && part[at] == '+' && at + 1 < part.size() && part[at + 1] != '-')
        ++at;
    double value = 0.0;
    const auto [end, error] = std::from_chars(part.data() + at, part.data() + part.size(), value);
    if (error == std::errc::invalid_argument)
        throw std::invalid_argument("no number in location part '" + std::string(part) + "'");
    if (error == std::errc::result_out_of_range)
        throw std::out_of_range("location part out of range '" + std::string(part) + "'");
    (void)end;
    return value;
}

/// The whole-number part of value, refused when it does not fit (a cast would be undefined).
template <class Integer>
Integer truncated(double value)
{
    // Both limits are exact as doubles for 32 and 64 bits (powers of two).
    const double low = static_cast<double>(std::numeric_limits<Integer>::min());
    const double high = -low;
    if (!(value >= low && value < high))
        throw std::out_of_range("location number out of range");
    return static_cast<Integer>(value);
}

} // namespace

LocationList locationsFromPackedText(std::string_view packed)
{
    LocationList locations;
    forEachPiece(packed, '|', [&locations](std::string_view piece) {
        std::array<double, LOCATION_PARTS> numbers{};
        std::size_t count = 0;
        forEachPiece(piece, ':', [&numbers, &count](std::string_view part) {
            // Parts after the sixth are ignored, but still have to be numbers.
            const double value = parseNumber(part);
            if (count < LOCATION_PARTS)
                numbers[count] = value;
            ++count;
        });
        if (count < LOCATION_PARTS)
            throw std::out_of_range("location with fewer than six parts");
        locations.push_back(locationInfoFromColumns(truncated<std::int64_t>(numbers[0]),
                                                    truncated<std::int32_t>(numbers[1]),
                                                    truncated<std::int32_t>(numbers[2]), numbers[3], numbers[4],
                                                    truncated<std::int32_t>(numbers[5]))
                                .location);
    });
    return locations;
}

} // namespace zv::storage::statement
