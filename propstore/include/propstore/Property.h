#pragma once

// Base of the second property generation: a named value that writes itself into a key-value
// store and reads itself back. Properties are plain values used by one thread at a time.

#include <ostream>
#include <string>

namespace zv {
class IKeyValueStore;
} // namespace zv

namespace zv::property {

class Property
{
public:
    virtual ~Property() = default;

    /// The type name of the concrete class; the reference stays valid while the library is loaded.
    virtual const std::string& type() const = 0;
    /// Writes the display name only; concrete classes add their value.
    virtual std::ostream& str(std::ostream& os) const;
    /// Reads nothing; concrete classes read "value".
    virtual bool deserialise(const IKeyValueStore& store);
    /// Writes "name", "displayname" and "type", stopping at the first failed write.
    virtual bool serialise(IKeyValueStore& store) const;

    const std::string& name() const { return m_name; }
    const std::string& displayName() const { return m_displayName; }
    std::string str() const;
    operator std::string() const { return str(); }

    /// "max_frame_rate" gives "Max Frame Rate": only underscores separate words.
    static std::string defaultDisplayName(const std::string& name);

protected:
    /// An empty display name is derived from the name; an empty name throws zv::LogicError.
    Property(const std::string& name, const std::string& displayName);
    Property(const Property& other) = default;
    Property(Property&& other) noexcept = default;
    Property& operator=(const Property&) = delete;
    Property& operator=(Property&& other) noexcept = default;

    std::string& displayNameRef() { return m_displayName; }
    /// Same type name and same name: where every equality starts.
    bool equivalent(const Property& other) const;

private:
    std::string m_name;
    std::string m_displayName;
};

std::ostream& operator<<(std::ostream& os, const Property& property);

} // namespace zv::property
