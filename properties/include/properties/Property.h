#pragma once

#include "properties/Serialization.h"
#include "properties/detail/PropertyText.h"
#include "properties/ValidationError.h"

#include <memory>
#include <string>

namespace zv {

/// A named, typed value of a settings record. Instances live in trees, owned through
/// std::shared_ptr<Property>. Not thread-safe: callers serialise access to a tree.
class Property
{
public:
    virtual bool operator==(const Property& other) const;
    virtual bool operator!=(const Property& other) const = 0;
    virtual std::shared_ptr<Property> clone() const = 0;
    /// Throws ValidationError when the value breaks the property's constraints.
    virtual void validate() const = 0;
    /// One-line text for messages and logs.
    virtual std::string str() const = 0;
    virtual ~Property();

    const std::string& name() const { return m_name.str(); }
    const std::string& displayName() const { return m_displayName.str(); }
    const std::string& type() const { return m_type.str(); }
    void setDisplayName(const std::string& displayName);

    /// Writes "type", "name", "displayname", then the keys of the concrete class.
    void write(SerializationWriter& writer) const;

    /// Whether name obeys the rule ^[a-zA-Z][a-zA-Z0-9_]*$.
    static bool isValidName(const std::string& name);
    /// max_frame_rate -> "Max Frame Rate": underscores become blanks, words start upper-case.
    static std::string displayNameFromName(const std::string& name);

protected:
    /// An empty display name is derived from the name; an invalid name throws ValidationError.
    Property(const std::string& name, const std::string& displayName, const char* typeName);
    /// Takes "name" and "displayname" as stored: no check, no derivation.
    Property(const SerializationReader& reader, const char* typeName);
    Property(const Property& other);
    Property& operator=(const Property& other) = default;

    bool baseDataEquals(const Property& other) const;

private:
    virtual void writeValues(SerializationWriter& writer) const = 0;

    detail::PropertyText m_type;
    detail::PropertyText m_name;
    detail::PropertyText m_displayName;
};

} // namespace zv
