#include "definitions/stage/WellAddress.h"

#include "RecordUtils.h"
#include "definitions/LogAndThrow.h"

#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <regex>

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
    static const std::regex pattern("([A-Z]+)(\\d+)", std::regex::ECMAScript);
    std::smatch match;
    // Only the first letter names the column: a second letter (AB12) cannot be a well name.
    if (!std::regex_match(text, match, pattern) || match.length(1) != 1) {
        const std::string message = "Cannot return a valid well address for " + text;
        definitions::logAndThrow<LogicError>(logger::located(ZV_HERE, message), message,
                                             spdlog::level::err);
    }
    const char column = text.front();
    const int number = std::stoi(text.substr(1));
    return WellAddress(column - 'A', number - 1, std::string());
}

} // namespace zv
