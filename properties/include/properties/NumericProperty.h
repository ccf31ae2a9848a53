#pragma once

#include "properties/Property.h"
#include "properties/detail/ValueTraits.h"

#include <memory>
#include <string>
#include <typeinfo>

namespace zv {

/// A named value with inclusive limits and a display hint, validated whenever it is set from code.
/// Limits and hint are fixed at construction; equality looks at names and value only.
template <typename T, const char* const* TypeName = DefaultTypeName<T>::value>
class NumericProperty : public Property
{
    using Traits = detail::ValueTraits<T>;

public:
    using value_type = T;

    /// The full range: default limits, and the limits that are never written.
    static inline const T MINIMUM_POSSIBLE_VALUE = Traits::minimum();
    static inline const T MAXIMUM_POSSIBLE_VALUE = Traits::maximum();

    NumericProperty(const T& value, const std::string& name, const std::string& displayName,
                    const T& min = MINIMUM_POSSIBLE_VALUE, const T& max = MAXIMUM_POSSIBLE_VALUE,
                    const std::string& displayHint = std::string())
        : Property(name, displayName, *TypeName), m_value(value), m_displayHint(displayHint), m_min(min), m_max(max)
    {
        validate(m_value);
    }

    explicit NumericProperty(const SerializationReader& reader)
        : Property(reader, *TypeName), m_value(MINIMUM_POSSIBLE_VALUE), m_min(MINIMUM_POSSIBLE_VALUE),
          m_max(MAXIMUM_POSSIBLE_VALUE)
    {
        NumericProperty::readValues(reader);
    }

    NumericProperty(const NumericProperty&) = default;
    NumericProperty& operator=(const NumericProperty&) = default;
    ~NumericProperty() override = default;

    const T& value() const { return m_value; }
    const T& min() const { return m_min; }
    const T& max() const { return m_max; }
    const std::string& displayHint() const { return m_displayHint; }
    operator const T&() const { return m_value; }
    const T& operator*() const { return m_value; }

    using Property::operator==;
    // Exact matches for two objects of this class; without them the conversion to T would make
    // a == b ambiguous with the comparison of the values.
    bool operator==(const NumericProperty& other) const { return !(*this != static_cast<const Property&>(other)); }
    bool operator!=(const NumericProperty& other) const { return *this != static_cast<const Property&>(other); }
    bool operator==(const T& value) const { return m_value == value; }
    virtual bool operator!=(const T& value) const { return !(m_value == value); }

    bool operator!=(const Property& other) const override
    {
        if (!baseDataEquals(other))
            return true;
        const auto* same = dynamic_cast<const NumericProperty*>(&other);
        return same == nullptr || !(m_value == same->m_value);
    }

    /// Stores the value only when it lies within the limits; otherwise throws ValidationError.
    virtual void setValue(const T& value)
    {
        validate(value);
        m_value = value;
    }

    void validate() const override { validate(m_value); }

    std::string str() const override { return name() + "=" + str(m_value); }

    std::shared_ptr<Property> clone() const override { return std::make_shared<NumericProperty>(*this); }

private:
    void validate(const T& value) const
    {
        if (value > m_max)
            throw ValidationError("Value " + exact(value) + " exceeds maximum " + exact(m_max) + " for property "
                                  + name());
        if (value < m_min)
            throw ValidationError("Value " + exact(value) + " is less than minimum " + exact(m_min) + " for property "
                                  + name());
    }

    std::string str(const T& value) const { return Traits::text(value, m_displayHint); }

    /// A refused value as it was given: the display text where it rounds (durations) would show a
    /// value inside the limits as outside them.
    std::string exact(const T& value) const
    {
        if constexpr (requires { Traits::exactText(value, m_displayHint); })
            return Traits::exactText(value, m_displayHint);
        else
            return str(value);
    }

    virtual void readValues(const SerializationReader& reader)
    {
        m_value = readValue(reader, "value");
        m_min = reader.has("min") ? readValue(reader, "min") : MINIMUM_POSSIBLE_VALUE;
        m_max = reader.has("max") ? readValue(reader, "max") : MAXIMUM_POSSIBLE_VALUE;
        m_displayHint = reader.has("display_hint") ? reader.readString("display_hint") : std::string();
    }

    virtual T readValue(const SerializationReader& reader, const std::string& key) { return Traits::read(reader, key); }

    void writeValues(SerializationWriter& writer) const override
    {
        writeValue(writer, "value", m_value);
        if (m_min != MINIMUM_POSSIBLE_VALUE)
            writeValue(writer, "min", m_min);
        if (m_max != MAXIMUM_POSSIBLE_VALUE)
            writeValue(writer, "max", m_max);
        if (!m_displayHint.empty())
            writer.writeString("display_hint", m_displayHint);
    }

    virtual void writeValue(SerializationWriter& writer, const std::string& key, const T& value) const
    {
        Traits::write(writer, key, value);
    }

    T m_value;
    std::string m_displayHint;
    T m_min;
    T m_max;
};

extern template class NumericProperty<int>;
extern template class NumericProperty<double>;
extern template class NumericProperty<Distance>;
extern template class NumericProperty<SpectralDistance>;
extern template class NumericProperty<std::chrono::duration<double>>;
extern template class NumericProperty<RIType>;
extern template class NumericProperty<boost::local_time::local_date_time>;

} // namespace zv
