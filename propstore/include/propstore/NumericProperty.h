#pragma once

// Numbers, refractive indices and dates between a minimum and a maximum. Construction and
// assignment refuse a value outside the limits (zv::OutOfRange); a value read from a store is
// kept even when outside them, with a warning and a false result.

#include <propstore/Property.h>
#include <propstore/detail/NumericPropertyLimits.h>

#include <boost/date_time/local_time/local_date_time.hpp>

#include <cstdint>
#include <string>

namespace zv::property {

/// The library builds exactly the instances double, std::int64_t, zv::RIType and the date.
template <class T, class Limits = detail::NumericPropertyLimits<T>>
class NumericProperty : public Property
{
public:
    using value_type = T;
    using limits_type = Limits;

    NumericProperty(const std::string& name, const T& value, const T& min, const T& max,
                    const std::string& displayName = {});
    NumericProperty(const std::string& name, const T& value, std::string displayName = {});
    /// The other's value and limits under a new name, checked again.
    NumericProperty(const std::string& name, const NumericProperty& other, std::string displayName = {});
    NumericProperty(const NumericProperty& other);
    NumericProperty(NumericProperty&& other) noexcept;
    ~NumericProperty() override;

    /// Takes value and limits without a check; the target keeps its name and display name.
    NumericProperty& operator=(const NumericProperty& other);
    NumericProperty& operator=(NumericProperty&& other) noexcept;
    /// Checks the value against the current limits; the old value stays when it throws.
    NumericProperty& operator=(const T& value);

    bool operator==(const NumericProperty& other) const;
    bool operator!=(const NumericProperty& other) const { return !(*this == other); }
    bool operator==(const T& value) const { return m_value == value; }
    bool operator!=(const T& value) const { return !(m_value == value); }

    const T& value() const { return m_value; }
    const T& min() const { return m_min; }
    const T& max() const { return m_max; }
    operator T() const { return m_value; }

    const std::string& type() const override;
    std::ostream& str(std::ostream& os) const override;
    using Property::str;
    bool serialise(IKeyValueStore& store) const override;
    bool deserialise(const IKeyValueStore& store) override;

private:
    static std::string formatValue(const T& value);
    static bool serialiseValue(IKeyValueStore& store, const std::string& key, const T& value);
    /// text receives what was read for messages (dates only).
    static bool deserialiseValue(const IKeyValueStore& store, const std::string& key, T& value, std::string& text);

    T m_value;
    T m_min;
    T m_max;
};

using DateTime = boost::local_time::local_date_time;

extern template class NumericProperty<double, detail::NumericPropertyLimits<double>>;
extern template class NumericProperty<std::int64_t, detail::NumericPropertyLimits<std::int64_t>>;
extern template class NumericProperty<RIType, detail::RIPropertyLimits>;
extern template class NumericProperty<DateTime, detail::DatePropertyLimits>;

using DoubleProperty = NumericProperty<double, detail::NumericPropertyLimits<double>>;
using Int64Property = NumericProperty<std::int64_t, detail::NumericPropertyLimits<std::int64_t>>;
using RIProperty = NumericProperty<RIType, detail::RIPropertyLimits>;
using DateProperty = NumericProperty<DateTime, detail::DatePropertyLimits>;

} // namespace zv::property
