#pragma once

#include "properties/Property.h"
#include "properties/detail/ValueTraits.h"

#include <memory>
#include <string>

namespace zv {

/// A named value without limits: booleans, text and file-system paths. Always valid.
template <typename T, const char* const* TypeName = DefaultTypeName<T>::value>
class SimpleProperty : public Property
{
    using Traits = detail::ValueTraits<T>;

public:
    using value_type = T;

    SimpleProperty(const T& value, const std::string& name, const std::string& displayName)
        : Property(name, displayName, *TypeName), m_value(value)
    {
    }

    explicit SimpleProperty(const SerializationReader& reader) : Property(reader, *TypeName)
    {
        SimpleProperty::readValues(reader);
    }

    SimpleProperty(const SimpleProperty&) = default;
    SimpleProperty& operator=(const SimpleProperty&) = default;
    ~SimpleProperty() override = default;

    void operator=(const T& value) { m_value = value; }
    virtual void setValue(const T& value) { m_value = value; }

    const T& value() const { return m_value; }
    operator const T&() const { return m_value; }
    const T& operator*() const { return m_value; }

    using Property::operator==;
    // Exact matches for two objects of this class; without them the conversion to T would make
    // a == b ambiguous with the comparison of the values.
    bool operator==(const SimpleProperty& other) const { return !(*this != static_cast<const Property&>(other)); }
    bool operator!=(const SimpleProperty& other) const { return *this != static_cast<const Property&>(other); }
    bool operator==(const T& value) const { return Traits::equal(m_value, value); }
    virtual bool operator!=(const T& value) const { return !Traits::equal(m_value, value); }

    bool operator!=(const Property& other) const override
    {
        if (!baseDataEquals(other))
            return true;
        const auto* same = dynamic_cast<const SimpleProperty*>(&other);
        return same == nullptr || !Traits::equal(m_value, same->m_value);
    }

    void validate() const override {}

    std::string str() const override { return name() + "=" + Traits::text(m_value, std::string()); }

    std::shared_ptr<Property> clone() const override { return std::make_shared<SimpleProperty>(*this); }

private:
    virtual void readValues(const SerializationReader& reader) { m_value = Traits::read(reader, "value"); }

    void writeValues(SerializationWriter& writer) const override { Traits::write(writer, "value", m_value); }

    T m_value{};
};

extern template class SimpleProperty<bool>;
extern template class SimpleProperty<std::string>;
extern template class SimpleProperty<boost::filesystem::path>;

} // namespace zv
