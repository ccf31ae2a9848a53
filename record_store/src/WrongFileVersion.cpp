/*
 * An exception that carries a version number both in its message and as a field, and that can be
 * copied and rethrown without losing its type.
 */
#include "record_store/WrongFileVersion.h"

#include <utility>

namespace zv::storage {

WrongFileVersion::WrongFileVersion(VersionNumber softwareVersion)
    : Exception("The .seg file cannot be opened because it has been created with a different version of Kelvo ("
                + softwareVersion.str(false) + ")"),
      m_softwareVersion(softwareVersion)
{
}

WrongFileVersion::WrongFileVersion(const WrongFileVersion& other) = default;

WrongFileVersion::WrongFileVersion(WrongFileVersion&& other) noexcept
    : Exception(std::move(other)), m_softwareVersion(other.m_softwareVersion)
{
}

WrongFileVersion::~WrongFileVersion() = default;

Exception* WrongFileVersion::clone() const
{
    return new WrongFileVersion(*this);
}

void WrongFileVersion::raise() const
{
    // Throws a copy by static type, which here is WrongFileVersion, so handlers for that type
    // match.
    throw *this;
}

} // namespace zv::storage
