/*
 * Holds a value between two limits for numbers, refractive types and dates, and moves it to and
 * from a store. The class template carries the rules on limits, null values and comparison, while
 * NumericTraits supplies what depends on the value type. Constructors and assignment from a value
 * check the limits and throw; deserialise checks them too, but logs a warning and gives false. On
 * saving, the base fields go first, then the value, then the limits that differ from the defaults
 * of Limits.
 */
#include "propstore/NumericProperty.h"

#include "propstore/IKeyValueStore.h"
#include "propstore/LogAndThrow.h"

#include <foundation/DateTime.h>
#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <boost/date_time/local_time/local_time.hpp>

#include <fmt/format.h>
#include <fmt/printf.h>

namespace zv::property {

namespace detail {

// Infinite limits stand for no limit: no finite number fails a check against them, and serialise
// leaves them out of the store.
const RIType RIPropertyLimits::min{-std::numeric_limits<double>::infinity()};
const RIType RIPropertyLimits::max{std::numeric_limits<double>::infinity()};
const RIType RIPropertyLimits::quiet_NaN{std::numeric_limits<double>::quiet_NaN()};

const boost::local_time::local_date_time DatePropertyLimits::min{boost::date_time::neg_infin};
const boost::local_time::local_date_time DatePropertyLimits::max{boost::date_time::pos_infin};
const boost::local_time::local_date_time DatePropertyLimits::quiet_NaN{boost::date_time::not_a_date_time};

} // namespace detail

namespace {

// Gathers what differs between value types: type name, text for messages, printed form and store
// calls. The primary template has no definition, so a value type without its own specialisation
// does not compile.
template <class T>
struct NumericTraits;

template <>
struct NumericTraits<double>
{
    static const std::string& typeName()
    {
        // A function-local static is built on first use, so the returned reference stays valid and
        // the call also works during start-up of other static objects.
        static const std::string name = "float";
        return name;
    }
    // Gives six decimals: 0.25 becomes 0.250000 and 0.0000001 becomes 0.000000. The stored number
    // does not pass through here; write hands over the full double.
    static std::string format(double value) { return fmt::sprintf("%f", value); }
    static void print(std::ostream& os, double value) { os << "[" << value << "]"; }
    static bool write(IKeyValueStore& store, const std::string& key, double value)
    {
        return store.setDouble(key, value);
    }
    // The unnamed last parameter is there to give all specialisations one signature; the date
    // version is the one that fills it.
    static bool read(const IKeyValueStore& store, const std::string& key, double& value, std::string&)
    {
        return store.getDouble(key, value);
    }
};

template <>
struct NumericTraits<std::int64_t>
{
    static const std::string& typeName()
    {
        static const std::string name = "int";
        return name;
    }
    static std::string format(std::int64_t value) { return std::to_string(value); }
    static void print(std::ostream& os, std::int64_t value) { os << "[" << value << "]"; }
    static bool write(IKeyValueStore& store, const std::string& key, std::int64_t value)
    {
        return store.setInt64(key, value);
    }
    static bool read(const IKeyValueStore& store, const std::string& key, std::int64_t& value, std::string&)
    {
        return store.getInt64(key, value);
    }
};

template <>
struct NumericTraits<RIType>
{
    static const std::string& typeName()
    {
        static const std::string name = "ri";
        return name;
    }
    static std::string format(const RIType& value) { return fmt::sprintf("%f", static_cast<double>(value)); }
    static void print(std::ostream& os, const RIType& value) { os << "[" << static_cast<double>(value) << "]"; }
    static bool write(IKeyValueStore& store, const std::string& key, const RIType& value)
    {
        return store.setDouble(key, static_cast<double>(value));
    }
    // Goes through a plain double, and value changes only once the read has succeeded.
    static bool read(const IKeyValueStore& store, const std::string& key, RIType& value, std::string&)
    {
        double number = 0.0;
        if (!store.getDouble(key, number))
            return false;
        value = RIType(number);
        return true;
    }
};

template <>
struct NumericTraits<DateTime>
{
    static const std::string& typeName()
    {
        static const std::string name = "date";
        return name;
    }
    static std::string format(const DateTime& value) { return dateTimeToIsoString(value); }
    static void print(std::ostream& os, const DateTime& value) { os << "[\"" << dateTimeToIsoString(value) << "\"]"; }
    static bool write(IKeyValueStore& store, const std::string& key, const DateTime& value)
    {
        return store.setString(key, dateTimeToIsoString(value));
    }
    // Always replaces the value: a text that cannot be read gives not-a-date-time.
    static bool read(const IKeyValueStore& store, const std::string& key, DateTime& value, std::string& text)
    {
        // Emptied first, so that text left over from an earlier use cannot be taken for the stored
        // date.
        text.clear();
        const bool result = store.getString(key, text);
        value = dateTimeFromIsoString(text);
        return result;
    }
};

} // namespace

template <class T, class Limits>
NumericProperty<T, Limits>::NumericProperty(const std::string& name, const T& value, const T& min, const T& max,
                                            const std::string& displayName)
    : Property(name, displayName), m_value(value), m_min(min), m_max(max)
{
    // The first broken rule gives the message: min 5 with max 3 is reported as such, whatever the
    // value. For double, comparisons with NaN are false, so a NaN value passes all three checks.
    std::string message;
    if (min > max)
        message = "Min " + formatValue(min) + " must be smaller or equal to max " + formatValue(max);
    else if (value < min)
        message = "Min value " + formatValue(min) + " was not respected: " + formatValue(value);
    else if (value > max)
        message = "Max value " + formatValue(max) + " was not respected: " + formatValue(value);
    if (!message.empty())
        logAndThrow<zv::OutOfRange>(logger::located(ZV_HERE, message), message, spdlog::level::err);
}

// Uses the widest limits of the type, but still runs through the checking constructor.
template <class T, class Limits>
NumericProperty<T, Limits>::NumericProperty(const std::string& name, const T& value, std::string displayName)
    : NumericProperty(name, value, Limits::min, Limits::max, displayName)
{
}

// Takes value and limits from other under a new name. An empty displayName takes over the display
// name of other, not one derived from the new name.
template <class T, class Limits>
NumericProperty<T, Limits>::NumericProperty(const std::string& name, const NumericProperty& other,
                                            std::string displayName)
    : NumericProperty(name, other.m_value, other.m_min, other.m_max,
                      displayName.empty() ? other.displayName() : displayName)
{
}

template <class T, class Limits>
NumericProperty<T, Limits>::NumericProperty(const NumericProperty& other) = default;
template <class T, class Limits>
NumericProperty<T, Limits>::NumericProperty(NumericProperty&& other) noexcept = default;
template <class T, class Limits>
NumericProperty<T, Limits>::~NumericProperty() = default;

// Copies value and limits but not the base part, so the target keeps its own name and display
// name. The limits come along with the value, so no check is needed.
template <class T, class Limits>
NumericProperty<T, Limits>& NumericProperty<T, Limits>::operator=(const NumericProperty& other)
{
    m_value = other.m_value;
    m_min = other.m_min;
    m_max = other.m_max;
    return *this;
}

template <class T, class Limits>
NumericProperty<T, Limits>& NumericProperty<T, Limits>::operator=(NumericProperty&& other) noexcept
{
    // Only the base part of other is handed over here; its value and limits are still intact for
    // the lines below.
    Property::operator=(std::move(other));
    m_value = other.m_value;
    m_min = other.m_min;
    m_max = other.m_max;
    return *this;
}

// Checks against the limits of this object before storing, so a throw leaves the old value in
// place: with limits 0 to 10 and value 4, assigning 11 throws and the value stays 4. A double NaN
// is accepted, as it compares false with both limits.
template <class T, class Limits>
NumericProperty<T, Limits>& NumericProperty<T, Limits>::operator=(const T& value)
{
    std::string message;
    if (value < m_min)
        message = "Min value was not respected";
    else if (value > m_max)
        message = "Max value was not respected";
    if (!message.empty())
        logAndThrow<zv::OutOfRange>(logger::located(ZV_HERE, message), message, spdlog::level::err);
    m_value = value;
    return *this;
}

// Needs the same type, name, value and limits; the display name does not count. Two double
// properties that both hold NaN are unequal, since NaN differs from itself.
template <class T, class Limits>
bool NumericProperty<T, Limits>::operator==(const NumericProperty& other) const
{
    return equivalent(other) && m_value == other.m_value && m_min == other.m_min && m_max == other.m_max;
}

template <class T, class Limits>
const std::string& NumericProperty<T, Limits>::type() const
{
    return NumericTraits<T>::typeName();
}

template <class T, class Limits>
std::ostream& NumericProperty<T, Limits>::str(std::ostream& os) const
{
    // The base writes the display name first, so a double of 1.5 displayed as Width gives
    // Width=float[1.5].
    Property::str(os) << "=" << type();
    NumericTraits<T>::print(os, m_value);
    return os;
}

template <class T, class Limits>
std::string NumericProperty<T, Limits>::formatValue(const T& value)
{
    return NumericTraits<T>::format(value);
}

template <class T, class Limits>
bool NumericProperty<T, Limits>::serialiseValue(IKeyValueStore& store, const std::string& key, const T& value)
{
    return NumericTraits<T>::write(store, key, value);
}

template <class T, class Limits>
bool NumericProperty<T, Limits>::deserialiseValue(const IKeyValueStore& store, const std::string& key, T& value,
                                                  std::string& text)
{
    return NumericTraits<T>::read(store, key, value, text);
}

template <class T, class Limits>
bool NumericProperty<T, Limits>::serialise(IKeyValueStore& store) const
{
    bool result = Property::serialise(store);
    if (!result)
        return false;
    // A value that Limits counts as NaN is stored as an explicit null, which deserialise turns
    // back into quiet_NaN.
    result = Limits::isNan(m_value) ? store.setNull("value") : serialiseValue(store, "value", m_value);
    // Limits equal to the type's defaults are not stored: limits 0 to infinity on a double write
    // min but no max. A failed write stops the ones after it.
    if (result && m_min != Limits::min)
        result = serialiseValue(store, "min", m_min);
    if (result && m_max != Limits::max)
        result = serialiseValue(store, "max", m_max);
    return result;
}

template <class T, class Limits>
bool NumericProperty<T, Limits>::deserialise(const IKeyValueStore& store)
{
    bool result = Property::deserialise(store);
    std::string text;
    // Asked before the typed read, because a null cannot be read as a number or date. The stores
    // differ on a missing key: JsonStore counts it as null, InMemoryStore does not, so there the
    // read below gives false.
    if (store.isNull("value"))
        m_value = Limits::quiet_NaN;
    else
        result = deserialiseValue(store, "value", m_value, text);
    // Tested against the limits this object already has; the stored min and max are not read here.
    // A double NaN from a null passes, as both comparisons are false.
    if (m_value < m_min || m_value > m_max) {
        // Dates show the stored text; it stays empty after a null.
        const std::string valueText = std::is_same_v<T, DateTime> ? text : formatValue(m_value);
        zv::logger::getLogger("Properties")
            ->warn("{}:{} Cannot read '{}': out of limits ({} < {} < {})", ZV_HERE, name(), formatValue(m_min),
                   valueText, formatValue(m_max));
        return false;
    }
    return result;
}

// The member templates are defined in this source file, so other files can link only against the
// instances named here. A new value type needs a NumericTraits specialisation and a line below.
template class NumericProperty<double, detail::NumericPropertyLimits<double>>;
template class NumericProperty<std::int64_t, detail::NumericPropertyLimits<std::int64_t>>;
template class NumericProperty<RIType, detail::RIPropertyLimits>;
template class NumericProperty<DateTime, detail::DatePropertyLimits>;

} // namespace zv::property
