#pragma once

#include <cstdint>
#include <string>

namespace zv {

/// A four-component version (major.minor.patch.build), ordered component by component.
class VersionNumber
{
public:
    enum Level
    {
        Major = 0,
        Minor = 1,
        Patch = 2,
        Build = 3,
    };

    // constexpr, so that the constants below are ready before any other library's static initialisers.
    constexpr VersionNumber(std::uint64_t major, std::uint64_t minor, std::uint64_t patch, std::uint64_t build)
        : m_major(major), m_minor(minor), m_patch(patch), m_build(build)
    {
    }

    /// Reads "1.2.3", "1.2.3.4", "v1.2.3" and a trailing "b", each component at most 2147483647;
    /// throws std::runtime_error "Invalid version number <text>" for anything else.
    static VersionNumber fromFullString(const std::string& text);

    /// "1.2.3.4", or "v1.2.3" in the short form.
    std::string str(bool shortForm) const;
    std::uint64_t value(Level level) const;
    /// True when every component from major up to and including level is equal.
    bool equalTo(const VersionNumber& other, Level level) const;

    bool operator==(const VersionNumber& other) const;
    bool operator!=(const VersionNumber& other) const;
    bool operator<(const VersionNumber& other) const;
    bool operator<=(const VersionNumber& other) const;
    bool operator>(const VersionNumber& other) const;
    bool operator>=(const VersionNumber& other) const;

    static const VersionNumber currentVersion;
    static const VersionNumber firmwareVersion;

private:
    std::uint64_t m_major;
    std::uint64_t m_minor;
    std::uint64_t m_patch;
    std::uint64_t m_build;
};

} // namespace zv
