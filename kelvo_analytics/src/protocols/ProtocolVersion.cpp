#include "kelvo_analytics/protocols/ProtocolVersion.h"

#include "kelvo_analytics/LogAndThrow.h"

#include <zvtools/Exception.h>

#include <QStringList>

#include <tuple>

namespace zv::kelvo_analytics::protocols {

struct ProtocolVersion::Impl
{
    int major = 0;
    int minor = 0;
    bool hasMinor = false;
};

ProtocolVersion::ProtocolVersion(int major) : m_impl(std::make_unique<Impl>(Impl{major, 0, false})) {}

ProtocolVersion::ProtocolVersion(int major, int minor) : m_impl(std::make_unique<Impl>(Impl{major, minor, true})) {}

ProtocolVersion::ProtocolVersion(const ProtocolVersion& other) : m_impl(std::make_unique<Impl>(*other.m_impl)) {}

ProtocolVersion::ProtocolVersion(ProtocolVersion&& other) noexcept = default;

ProtocolVersion& ProtocolVersion::operator=(const ProtocolVersion& other)
{
    if (this == &other)
        return *this;
    if (m_impl)
        *m_impl = *other.m_impl;
    else
        m_impl = std::make_unique<Impl>(*other.m_impl);
    return *this;
}

ProtocolVersion& ProtocolVersion::operator=(ProtocolVersion&& other) noexcept = default;

ProtocolVersion::~ProtocolVersion() = default;

ProtocolVersion ProtocolVersion::fromString(const QString& text, const std::string& delimiter)
{
    if (delimiter.empty())
        logAndThrow<zv::LogicError>(ZV_HERE, "Delimiter must not be empty");
    const QStringList parts = text.split(QString::fromStdString(delimiter), Qt::KeepEmptyParts, Qt::CaseSensitive);
    if (parts.isEmpty() || parts.size() > 2)
        logAndThrow<zv::RuntimeError>(ZV_HERE, "Wrong version format: " + text.toStdString());
    const auto number = [&text](const QString& part) {
        bool ok = false;
        const int value = part.toInt(&ok, 10);
        if (!ok || value < 0)
            logAndThrow<zv::RuntimeError>(ZV_HERE, "Wrong version number: " + text.toStdString());
        return value;
    };
    const int major = number(parts[0]);
    if (parts.size() == 1)
        return ProtocolVersion(major);
    const int minor = number(parts[1]);
    return ProtocolVersion(major, minor);
}

std::string ProtocolVersion::toString(const std::string& delimiter) const
{
    std::string text = std::to_string(m_impl->major);
    if (m_impl->hasMinor)
        text += delimiter + std::to_string(m_impl->minor);
    return text;
}

int ProtocolVersion::major() const
{
    return m_impl->major;
}

int ProtocolVersion::minor() const
{
    if (!m_impl->hasMinor)
        logAndThrow<zv::LogicError>(ZV_HERE, "Version has no minor number: " + toString("."));
    return m_impl->minor;
}

bool ProtocolVersion::hasMinor() const
{
    return m_impl->hasMinor;
}

bool ProtocolVersion::operator==(const ProtocolVersion& other) const
{
    if (m_impl->major != other.m_impl->major || m_impl->hasMinor != other.m_impl->hasMinor)
        return false;
    return !m_impl->hasMinor || m_impl->minor == other.m_impl->minor;
}

bool ProtocolVersion::operator!=(const ProtocolVersion& other) const
{
    return !(*this == other);
}

bool ProtocolVersion::operator<(const ProtocolVersion& other) const
{
    return std::tie(m_impl->major, m_impl->minor) < std::tie(other.m_impl->major, other.m_impl->minor);
}

bool ProtocolVersion::operator>(const ProtocolVersion& other) const
{
    return other < *this;
}

std::ostream& operator<<(std::ostream& os, const ProtocolVersion& version)
{
    return os << version.toString(".");
}

} // namespace zv::kelvo_analytics::protocols
