#include "definitions/stage/WellAddress.h"

#include "RecordUtils.h"
#include "definitions/LogAndThrow.h"

#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <algorithm>
#include <charconv>

namespace zv {

namespace {

const std::string DEFAULT_NAME = "well_address";

std::string groupName(const std::string& name)
{
    return name.empty() ? DEFAULT_NAME : name;
}

} // namespace

WellAddress::WellAddress(int x, int y, const std::string& name)
    : Dim2DProperty(x, y, groupName(name), name, 0, NumericProperty<int>::MAXIMUM_POSSIBLE_VALUE)
{
    // The property model would derive "Well Address"; an unnamed address has no display name.
    setDisplayName(name);
}

WellAddress::WellAddress(const GroupProperty& group)
    : Dim2DProperty(group, 0, NumericProperty<int>::MAXIMUM_POSSIBLE_VALUE)
{
    setDisplayName(group.displayName());
}

WellAddress::WellAddress(const WellAddress& other) = default;
WellAddress& WellAddress::operator=(const WellAddress& other) = default;
WellAddress::~WellAddress() = default;

bool WellAddress::isValid() const
{
    return x().value() != INVALID_COORD && y().value() != INVALID_COORD;
}

std::string WellAddress::wellName() const
{
    if (!isValid())
        return "Invalid";
    // Columns past Z run on into the characters that follow it, as stored names always did.
    const auto letter = static_cast<char>((65u + static_cast<unsigned>(x().value())) & 0xFFu);
    return letter + std::to_string(static_cast<long long>(y().value()) + 1);
}

bool WellAddress::operator<(const WellAddress& other) const
{
    if (x().value() != other.x().value())
        return x().value() < other.x().value();
    return y().value() < other.y().value();
}

std::shared_ptr<Property> WellAddress::clone() const
{
    return std::make_shared<WellAddress>(*this);
}

const WellAddress wellAddressFromString(std::string text)
{
    // One capital letter names the column, the decimal number after it the row (from 1). Read by
    // hand: std::regex recurses once per character, and a long text overflowed the stack.
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    int number = 0;
    const bool wellFormed = text.size() >= 2 && text.front() >= 'A' && text.front() <= 'Z'
                            && std::all_of(text.begin() + 1, text.end(), isDigit);
    const auto [end, error] =
        wellFormed ? std::from_chars(text.data() + 1, text.data() + text.size(), number) : std::from_chars_result{};
    if (!wellFormed || error != std::errc() || end != text.data() + text.size() || number < 1) {
        const std::string message = "Cannot return a valid well address for " + text;
        definitions::logAndThrow<LogicError>(logger::located(ZV_HERE, message), message, spdlog::level::err);
    }
    return WellAddress(text.front() - 'A', number - 1, std::string());
}

} // namespace zv
