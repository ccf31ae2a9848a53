/*
 * Provides the part all properties share: a checked name, a display name, the printed prefix and
 * the fields stored ahead of the value. Derived classes call these steps first and then add their
 * own.
 */
#include "propstore/Property.h"

#include "propstore/IKeyValueStore.h"
#include "propstore/LogAndThrow.h"

#include <zvtools/Exception.h>

#include <fmt/format.h>

#include <sstream>

namespace zv::property {

Property::Property(const std::string& name, const std::string& displayName)
    : m_name(name), m_displayName(displayName.empty() ? defaultDisplayName(name) : displayName)
{
    if (m_name.empty()) {
        const std::string message = "Property name cannot be empty";
        logAndThrow<zv::LogicError>(logger::located(ZV_HERE, message), message, spdlog::level::err);
    }
}

// Turns underscores into spaces and raises the first letter of each word: exposure_time gives
// Exposure Time. Only a to z are raised; other characters are copied as they are, and a leading
// digit also ends the word start.
std::string Property::defaultDisplayName(const std::string& name)
{
    std::string result;
    result.reserve(name.size());
    bool wordStart = true;
    for (const char c : name) {
        if (c == '_') {
            result += ' ';
            wordStart = true;
            continue;
        }
        result += (wordStart && c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        wordStart = false;
    }
    return result;
}

std::ostream& Property::str(std::ostream& os) const
{
    return os << m_displayName;
}

// Reads nothing: the stored name, display name and type are not compared with this object.
bool Property::deserialise(const IKeyValueStore&)
{
    return true;
}

bool Property::serialise(IKeyValueStore& store) const
{
    if (!store.setString("name", m_name))
        return false;
    if (!store.setString("displayname", m_displayName))
        return false;
    // type() comes from the derived class, so the stored text names the concrete kind.
    return store.setString("type", type());
}

std::string Property::str() const
{
    std::ostringstream stream;
    str(stream);
    return stream.str();
}

bool Property::equivalent(const Property& other) const
{
    return other.type() == type() && other.name() == name();
}

std::ostream& operator<<(std::ostream& os, const Property& property)
{
    return property.str(os);
}

} // namespace zv::property
