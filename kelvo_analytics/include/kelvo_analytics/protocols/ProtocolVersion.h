#pragma once

// The version of an analysis protocol: a major number and, from analysis API 3 on, a minor one.

#include <QString>

#include <memory>
#include <ostream>
#include <string>

namespace zv::kelvo_analytics::protocols {

class ProtocolVersion
{
public:
    /// A version without minor (minor() fails on it).
    explicit ProtocolVersion(int major);
    ProtocolVersion(int major, int minor);
    ProtocolVersion(const ProtocolVersion& other);
    /// The source is left without state: only destruction or a move assignment into it are allowed.
    ProtocolVersion(ProtocolVersion&& other) noexcept;
    ProtocolVersion& operator=(const ProtocolVersion& other);
    ProtocolVersion& operator=(ProtocolVersion&& other) noexcept;
    ~ProtocolVersion();

    /// One or two non-negative decimal numbers separated by delimiter. zv::LogicError "Delimiter
    /// must not be empty"; zv::RuntimeError "Wrong version format: <text>" for more than two parts,
    /// "Wrong version number: <text>" for a part that is no such number.
    static ProtocolVersion fromString(const QString& text, const std::string& delimiter);

    /// "3" or "3<delimiter>2".
    std::string toString(const std::string& delimiter) const;

    int major() const;
    /// zv::LogicError "Version has no minor number: <version>" without one.
    int minor() const;
    bool hasMinor() const;

    /// Equal majors, the same hasMinor, and equal minors when there are any: 2 is not 2.0.
    bool operator==(const ProtocolVersion& other) const;
    bool operator!=(const ProtocolVersion& other) const;
    /// (major, minor) in lexicographic order, an absent minor counting as 0: 2 and 2.0 are
    /// neither equal nor ordered.
    bool operator<(const ProtocolVersion& other) const;
    bool operator>(const ProtocolVersion& other) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

/// toString(".").
std::ostream& operator<<(std::ostream& os, const ProtocolVersion& version);

} // namespace zv::kelvo_analytics::protocols
