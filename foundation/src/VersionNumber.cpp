/*
 * Parses, prints and compares version numbers of four components: major, minor, patch and build.
 * fromFullString first checks the form of the whole text and then converts the digits, with the
 * same error for both steps. Comparison goes from major down to build, and the other ordering
 * operators derive from operator<.
 */
#include "foundation/VersionNumber.h"

#include <charconv>
#include <stdexcept>
#include <tuple>

namespace zv {

// constinit makes these constants ready before any dynamic initialisation, so static objects
// elsewhere can read them.
constinit const VersionNumber VersionNumber::currentVersion(2, 2, 0, 999999);
constinit const VersionNumber VersionNumber::firmwareVersion(1, 6, 141, 0);

namespace {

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
    // from_chars reports an overflow of 64 bits through ec; 2147483648 fits the type but exceeds
    // the limit and is refused as well.
    if (ec != std::errc() || ptr != end || value > LARGEST_COMPONENT)
        throwInvalid(text);
    return value;
}

} // namespace

VersionNumber VersionNumber::fromFullString(const std::string& text)
{
    // The form is v?D.D.D(.D)?b? with D one or more decimal digits. Read by hand, not with
    // std::regex, whose matcher recurses once per character and overflows the stack on a long
    // text (a stored document's version is outside input).
    std::size_t position = 0;
    // Takes the longest run of digits at position and throws if there is none, so "1..2" fails at
    // the second dot.
    const auto digits = [&]() -> std::string {
        const std::size_t start = position;
        while (position < text.size() && text[position] >= '0' && text[position] <= '9')
            ++position;
        if (position == start)
            throwInvalid(text);
        return text.substr(start, position - start);
    };
    const auto skip = [&](char c) {
        if (position < text.size() && text[position] == c) {
            ++position;
            return true;
        }
        return false;
    };
    skip('v');
    std::string components[4];
    for (int i = 0; i < 3; ++i) {
        if (i > 0 && !skip('.'))
            throwInvalid(text);
        components[i] = digits();
    }
    // A dot here commits to a fourth component: "1.2.3." throws, while "1.2.3" gets build 0.
    if (skip('.'))
        components[3] = digits();
    skip('b');
    if (position != text.size())
        throwInvalid(text);
    const std::uint64_t build = components[3].empty() ? 0 : parseComponent(components[3], text);
    return VersionNumber(parseComponent(components[0], text), parseComponent(components[1], text),
                         parseComponent(components[2], text), build);
}

std::string VersionNumber::str(bool shortForm) const
{
    // 2.2.0 with build 999999 gives "v2.2.0" in the short form and "2.2.0.999999" in the full one.
    if (shortForm)
        return "v" + std::to_string(m_major) + "." + std::to_string(m_minor) + "." + std::to_string(m_patch);
    return std::to_string(m_major) + "." + std::to_string(m_minor) + "." + std::to_string(m_patch) + "."
           + std::to_string(m_build);
}

std::uint64_t VersionNumber::value(Level level) const
{
    switch (level) {
    case Major:
        return m_major;
    case Minor:
        return m_minor;
    case Patch:
        return m_patch;
    case Build:
        return m_build;
    }
    throw std::invalid_argument("VersionNumber::value: level out of range");
}

bool VersionNumber::equalTo(const VersionNumber& other, Level level) const
{
    // Components finer than level are ignored: at Minor, 2.2.0 equals 2.2.5. The loop needs the
    // enumerators to be consecutive from Major to Build.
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

bool VersionNumber::operator!=(const VersionNumber& other) const
{
    return !(*this == other);
}

bool VersionNumber::operator<(const VersionNumber& other) const
{
    return std::tie(m_major, m_minor, m_patch, m_build)
           < std::tie(other.m_major, other.m_minor, other.m_patch, other.m_build);
}

bool VersionNumber::operator<=(const VersionNumber& other) const
{
    return !(other < *this);
}
bool VersionNumber::operator>(const VersionNumber& other) const
{
    return other < *this;
}
bool VersionNumber::operator>=(const VersionNumber& other) const
{
    return !(*this < other);
}

} // namespace zv
