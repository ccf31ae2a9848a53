/*
 * Defines, for each type a property can hold, how a value is read, written and shown as text.
 * Quantities and durations are stored as the bare double from count(), dates and paths as strings.
 * A hint changes only the unit of the shown text, never the stored number, so read() needs no hint
 * to undo write(). The property templates are then instantiated for these types.
 */
#include "properties/detail/ValueTraits.h"

#include "properties/NumericProperty.h"
#include "properties/SimpleProperty.h"

#include <foundation/DateTime.h>
#include <foundation/PathUtils.h>

#include <boost/date_time/local_time/local_time.hpp>

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace zv {

namespace {

// The C "%f" conversion, whatever the magnitude (the finite extremes need 300 digits).
std::string fixed(double value)
{
    // This first call only measures. Its result leaves out the closing zero, hence the + 1 for the
    // buffer and the resize that drops it again: 1.5 becomes "1.500000", length 8, written into 9
    // bytes.
    const int length = std::snprintf(nullptr, 0, "%f", value);
    std::string text(static_cast<size_t>(length) + 1, '\0');
    std::snprintf(text.data(), text.size(), "%f", value);
    text.resize(static_cast<size_t>(length));
    return text;
}

// Truncated toward zero; values without an integer get a fixed word.
std::string truncated(double value)
{
    // NaN and the infinities must be dealt with before the cast below, which is undefined for
    // them.
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    // 1.9 gives "1" and -1.9 gives "-1"; -0.5 gives "0", since the integer has no negative zero.
    const double whole = std::trunc(value);
    // The limit lies just under 2^63, about 9.223e18, the first value too large for std::int64_t.
    // Larger numbers take their digits from fixed(), cut off before the point.
    if (std::fabs(whole) < 9.2e18)
        return std::to_string(static_cast<std::int64_t>(whole));
    std::string text = fixed(whole);
    return text.substr(0, text.find('.'));
}

} // namespace

namespace detail {

// Stored as a bool of the format, not as the word that text() returns.
bool ValueTraits<bool>::read(const SerializationReader& reader, const std::string& key)
{
    return reader.readBool(key);
}
void ValueTraits<bool>::write(SerializationWriter& writer, const std::string& key, bool value)
{
    writer.writeBool(key, value);
}
std::string ValueTraits<bool>::text(bool value, const std::string&)
{
    return value ? "true" : "false";
}

std::string ValueTraits<std::string>::read(const SerializationReader& reader, const std::string& key)
{
    return reader.readString(key);
}
void ValueTraits<std::string>::write(SerializationWriter& writer, const std::string& key, const std::string& value)
{
    writer.writeString(key, value);
}
std::string ValueTraits<std::string>::text(const std::string& value, const std::string&)
{
    return value;
}

// Reading and writing use the pair pathFromString() and stringFromPath(); change one only together
// with the other, or stored paths no longer read back.
boost::filesystem::path ValueTraits<boost::filesystem::path>::read(const SerializationReader& reader,
                                                                   const std::string& key)
{
    return pathFromString(reader.readString(key));
}
void ValueTraits<boost::filesystem::path>::write(SerializationWriter& writer, const std::string& key,
                                                 const boost::filesystem::path& value)
{
    writer.writeString(key, stringFromPath(value));
}
std::string ValueTraits<boost::filesystem::path>::text(const boost::filesystem::path& value, const std::string&)
{
    return stringFromPath(value);
}

int ValueTraits<int>::read(const SerializationReader& reader, const std::string& key)
{
    return reader.readInt(key);
}
void ValueTraits<int>::write(SerializationWriter& writer, const std::string& key, int value)
{
    writer.writeInt(key, value);
}
std::string ValueTraits<int>::text(int value, const std::string&)
{
    return std::to_string(value);
}

double ValueTraits<double>::read(const SerializationReader& reader, const std::string& key)
{
    return reader.readDouble(key);
}
void ValueTraits<double>::write(SerializationWriter& writer, const std::string& key, double value)
{
    writer.writeDouble(key, value);
}
// Shows six decimals, so 0.0000001 appears as "0.000000", while write() passes on the unrounded
// double.
std::string ValueTraits<double>::text(double value, const std::string&)
{
    return fixed(value);
}

// The stored number is the count() of a Distance, which text() labels as metres.
Distance ValueTraits<Distance>::read(const SerializationReader& reader, const std::string& key)
{
    return Distance(reader.readDouble(key));
}
void ValueTraits<Distance>::write(SerializationWriter& writer, const std::string& key, const Distance& value)
{
    writer.writeDouble(key, value.count());
}
// Converts to the unit of the hint before formatting, which keeps digits that six decimals would
// lose: 0.00000025 m is "250.000000nm" with the hint "nm" but "0.000000m" without one.
std::string ValueTraits<Distance>::text(const Distance& value, const std::string& hint)
{
    if (hint == "mm")
        return fixed(Quantity<_distance, double, std::milli>(value).count()) + "mm";
    if (hint == "um")
        return fixed(Quantity<_distance, double, std::micro>(value).count()) + "um";
    if (hint == "nm")
        return fixed(Quantity<_distance, double, std::nano>(value).count()) + "nm";
    // Every other hint, an empty one included, shows metres.
    return fixed(value.count()) + "m";
}

SpectralDistance ValueTraits<SpectralDistance>::read(const SerializationReader& reader, const std::string& key)
{
    return SpectralDistance(reader.readDouble(key));
}
void ValueTraits<SpectralDistance>::write(SerializationWriter& writer, const std::string& key,
                                          const SpectralDistance& value)
{
    writer.writeDouble(key, value.count());
}
std::string ValueTraits<SpectralDistance>::text(const SpectralDistance& value, const std::string&)
{
    return fixed(value.count()) + "m^-1";
}

using Seconds = std::chrono::duration<double>;

Seconds ValueTraits<Seconds>::read(const SerializationReader& reader, const std::string& key)
{
    return Seconds(reader.readDouble(key));
}
void ValueTraits<Seconds>::write(SerializationWriter& writer, const std::string& key, const Seconds& value)
{
    writer.writeDouble(key, value.count());
}
// Cuts the fraction off after converting to the unit of the hint, so 1.5 seconds is "1s" without a
// hint and "1500ms" with "ms". Anything shorter than one unit shows as 0; exactText() keeps the
// fraction.
std::string ValueTraits<Seconds>::text(const Seconds& value, const std::string& hint)
{
    if (hint == "ms")
        return truncated(std::chrono::duration<double, std::milli>(value).count()) + "ms";
    if (hint == "us")
        return truncated(std::chrono::duration<double, std::micro>(value).count()) + "us";
    return truncated(value.count()) + "s";
}
// Same units as text(), but with up to 15 significant digits and no trailing zeros: 0.0015 seconds
// with the hint "ms" gives "1.5ms", where text() gives "1ms". Fifteen digits also hide binary
// rounding noise, so the double sum 0.1 + 0.2 shows as "0.3s".
std::string ValueTraits<Seconds>::exactText(const Seconds& value, const std::string& hint)
{
    const auto shortest = [](double number) {
        // The longest result has 22 characters, such as a sign, 15 digits, a point and "e-308", so
        // it fits with its closing zero.
        char text[32];
        std::snprintf(text, sizeof text, "%.15g", number);
        return std::string(text);
    };
    if (hint == "ms")
        return shortest(std::chrono::duration<double, std::milli>(value).count()) + "ms";
    if (hint == "us")
        return shortest(std::chrono::duration<double, std::micro>(value).count()) + "us";
    return shortest(value.count()) + "s";
}

RIType ValueTraits<RIType>::read(const SerializationReader& reader, const std::string& key)
{
    return RIType(reader.readDouble(key));
}
void ValueTraits<RIType>::write(SerializationWriter& writer, const std::string& key, const RIType& value)
{
    writer.writeDouble(key, value.value);
}
std::string ValueTraits<RIType>::text(const RIType& value, const std::string&)
{
    return fixed(value.value);
}

using DateTime = boost::local_time::local_date_time;

// Boost orders neg_infin before and pos_infin after every ordinary time, so a range from minimum()
// to maximum() shuts out no ordinary date.
DateTime ValueTraits<DateTime>::minimum()
{
    return DateTime(boost::posix_time::neg_infin);
}
DateTime ValueTraits<DateTime>::maximum()
{
    return DateTime(boost::posix_time::pos_infin);
}
// The ISO string is both the stored form and the shown text; dateTimeFromIsoString() must be able
// to parse what dateTimeToIsoString() makes.
DateTime ValueTraits<DateTime>::read(const SerializationReader& reader, const std::string& key)
{
    return dateTimeFromIsoString(reader.readString(key));
}
void ValueTraits<DateTime>::write(SerializationWriter& writer, const std::string& key, const DateTime& value)
{
    writer.writeString(key, dateTimeToIsoString(value));
}
std::string ValueTraits<DateTime>::text(const DateTime& value, const std::string&)
{
    return dateTimeToIsoString(value);
}

} // namespace detail

// An explicit instantiation compiles the members of the class even where nothing calls them, so a
// type whose traits or operators lack something they need fails to build here.
template class NumericProperty<int>;
template class NumericProperty<double>;
template class NumericProperty<Distance>;
template class NumericProperty<SpectralDistance>;
template class NumericProperty<std::chrono::duration<double>>;
template class NumericProperty<RIType>;
template class NumericProperty<boost::local_time::local_date_time>;

template class SimpleProperty<bool>;
template class SimpleProperty<std::string>;
template class SimpleProperty<boost::filesystem::path>;

} // namespace zv
