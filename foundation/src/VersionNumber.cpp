#include "foundation/VersionNumber.h"

#include <charconv>
#include <regex>
#include <stdexcept>
#include <tuple>

namespace zv {

constinit const VersionNumber VersionNumber::currentVersion(2, 2, 0, 999999);
constinit const VersionNumber VersionNumber::firmwareVersion(1, 6, 141, 0);

namespace {

const std::regex& versionExpression()
{
    // Function-local static: compiled once, thread-safe, on first use.
    static const std::regex expression(R"(^v?(\d+)[.](\d+)[.](\d+)(?:[.](\d+))?b?$)",
                                       std::regex::ECMAScript);
    return expression;
}

[[noreturn]] void throwInvalid(const std::string& text)
{
    throw std::runtime_error("Invalid version number " + text);
}

// Components were always read as int: a larger one is reported as an invalid version, the
// same error as any other malformed text (never a conversion exception of its own).
constexpr std::uint64_t LARGEST_COMPONENT = 2147483647;

std::uint64_t parseComponent(const std::string& digits, const std::string& text)
{
    std::uint64_t value = 0;
    const auto* end = digits.data() + digits.size();
    const auto [ptr, ec] = std::from_chars(digits.data(), end, value, 10);
    if (ec != std::errc() || ptr != end || value > LARGEST_COMPONENT)
        throwInvalid(text);
    return value;
}

} // namespace

VersionNumber VersionNumber::fromFullString(const std::string& text)
{
    std::smatch match;
    if (!std::regex_match(text, match, versionExpression()))
        throwInvalid(text);
    const std::uint64_t build = match[4].matched && match[4].length() > 0 ? parseComponent(match[4].str(), text) : 0;
    return VersionNumber(parseComponent(match[1].str(), text), parseComponent(match[2].str(), text),
                         parseComponent(match[3].str(), text), build);
}

std::string VersionNumber::str(bool shortForm) const
{
    if (shortForm)
        return "v" + std::to_string(m_major) + "." + std::to_string(m_minor) + "." + std::to_string(m_patch);
    return std::to_string(m_major) + "." + std::to_string(m_minor) + "." + std::to_string(m_patch) + "."
           + std::to_string(m_build);
}

std::uint64_t VersionNumber::value(Level level) const
{
    switch (level) {
    case Major: return m_major;
    case Minor: return m_minor;
    case Patch: return m_patch;
    case Build: return m_build;
    }
    throw std::invalid_argument("VersionNumber::value: level out of range");
}

bool VersionNumber::equalTo(const VersionNumber& other, Level level) const
{
    for (int l = Major; l <= level; ++l)
        if (value(Level(l)) != other.value(Level(l)))
            return false;
    return true;
}

bool VersionNumber::operator==(const VersionNumber& other) const
{
    return std::tie(m_major, m_minor, m_patch, m_build)
           == std::tie(other.m_major, other.m_minor, other.m_patch, other.m_build);
}

bool VersionNumber::operator!=(const VersionNumber& other) const { return !(*this == other); }

bool VersionNumber::operator<(const VersionNumber& other) const
{
    return std::tie(m_major, m_minor, m_patch, m_build)
           < std::tie(other.m_major, other.m_minor, other.m_patch, other.m_build);
}

bool VersionNumber::operator<=(const VersionNumber& other) const { return !(other < *this); }
bool VersionNumber::operator>(const VersionNumber& other) const { return other < *this; }
bool VersionNumber::operator>=(const VersionNumber& other) const { return !(*this < other); }

} // namespace zv
