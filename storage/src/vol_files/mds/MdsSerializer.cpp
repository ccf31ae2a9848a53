/*
 * Converts metadata sets to a JSON array and back. Each entry becomes an object with the key "k",
 * type tag "t", display name "dn" and value "v"; the tag comes from the variant's active
 * alternative on writing and chooses the converter on reading. Floats and dates travel as text, so
 * writer and reader must agree on its form. The set is returned only after every element was read;
 * a malformed one ends the read with an exception.
 */
#include "storage/vol_files/mds/MdsSerializer.h"

#include "JsonMembers.h"

#include "storage/LogAndThrow.h"

#include <foundation/DateTime.h>
#include <foundation/NumberFormat.h>
#include <zvtools/Exception.h>
#include <zvtools/JsonSerializer.h>

#include <cctype>
#include <charconv>
#include <limits>

namespace zv::storage::mds {

namespace {

using Date = boost::local_time::local_date_time;

// Indexed by the variant's which(), so the order must follow the alternatives of
// MetaDataSet::Value, and the names must match the tags that decode compares with.
const char* const TYPE_NAMES[] = {"int",  "float",      "string",       "bool",         "date",
                                  "link", "array<int>", "array<float>", "array<string>"};

/// A decimal number at the start of the text, as a classic-locale stream reads it: leading blanks
/// and a "+" are skipped and reading stops at the first character that cannot continue the
/// number. No number gives 0.0; a number beyond the range of double gives an infinity or zero.
double readReal(const std::string& text)
{
    // For "  +1.5mm" the blanks and the plus are skipped, reading stops at "m" and the result is
    // 1.5.
    const char* first = text.data();
    const char* last = first + text.size();
    while (first != last && std::isspace(static_cast<unsigned char>(*first)))
        ++first;
    const bool negative = first != last && *first == '-';
    // from_chars does not accept a leading plus. The plus stays in place before a minus, so "+-5"
    // is refused and gives 0.0 instead of -5.
    if (first != last && *first == '+' && first + 1 != last && *(first + 1) != '-')
        ++first;
    double value = 0.0;
    const auto [end, error] = std::from_chars(first, last, value);
    if (error == std::errc::invalid_argument)
        return 0.0;
    // from_chars leaves the value untouched in this case, so the result is built by hand: "1e400"
    // gives infinity and "-1e-400" gives -0.0.
    if (error == std::errc::result_out_of_range) {
        // The digits tell overflow from underflow: a magnitude below one has a negative exponent.
        const std::string digits(first, end);
        const auto exponent = digits.find_first_of("eE");
        // The search starts at the exponent letter, so the number's own sign is not mistaken for
        // the exponent's.
        const bool tiny = exponent != std::string::npos && digits.find('-', exponent) != std::string::npos;
        const double magnitude = tiny ? 0.0 : std::numeric_limits<double>::infinity();
        return negative ? -magnitude : magnitude;
    }
    return value;
}

// Goes through text, so a JSON number and a string holding a number are both accepted.
double toReal(const Json::Value& value, const std::string& key)
{
    return readReal(toText(value, key));
}

Date toDate(const Json::Value& value)
{
    const std::string text = toText(value, "v");
    const Date date = dateTimeFromIsoString(text);
    // The reader gives not-a-date-time for text it cannot read; the special value's own text is
    // a valid date.
    if (date.is_not_a_date_time() && text != "not-a-date-time")
        logAndThrow<InvalidArgument>(ZV_HERE, "Badly formatted date \"" + text + "\".");
    return date;
}

template <typename T, typename Convert>
std::vector<T> toArray(const Json::Value& value, Convert convert)
{
    // A single value has no elements; an object gives its member values in member-name order.
    std::vector<T> elements;
    if (value.isArray() || value.isObject()) {
        elements.reserve(value.size());
        // A null element does not fail: toInt gives 0, toText an empty string, and toReal reads
        // that empty string as 0.0.
        for (const Json::Value& element : value)
            elements.push_back(convert(element, "v"));
    }
    return elements;
}

MetaDataSet::Value decode(const std::string& tag, const Json::Value& value)
{
    if (tag == "int")
        return toInt(value, "v");
    if (tag == "float")
        return toReal(value, "v");
    if (tag == "string")
        return toText(value, "v");
    if (tag == "bool")
        return toBool(value, "v");
    if (tag == "date")
        return toDate(value);
    if (tag == "link")
        return Link{toText(value, "v")};
    if (tag == "array<int>")
        return toArray<int>(value, toInt);
    if (tag == "array<float>")
        return toArray<double>(value, toReal);
    if (tag == "array<string>")
        return toArray<std::string>(value, toText);
    logAndThrow<InvalidArgument>(ZV_HERE, "\"t\" key's value must be in "
                                          "{\"int\",\"float\",\"string\",\"date\",\"bool\",\"link\",\"array<int>\","
                                          "\"array<float>\",\"array<string>\"}");
}

struct ValueWriter : boost::static_visitor<Json::Value>
{
    Json::Value operator()(int value) const { return Json::Value(value); }
    Json::Value operator()(double value) const { return Json::Value(convertToString(value)); }
    Json::Value operator()(const std::string& value) const { return Json::Value(value); }
    Json::Value operator()(bool value) const { return Json::Value(value); }
    Json::Value operator()(const Date& value) const { return Json::Value(MdsSerializer::dateToString(value)); }
    Json::Value operator()(const Link& value) const { return Json::Value(value.target); }

    // Calls the overload for the element type, so floats inside an array are written as text too.
    template <typename T>
    Json::Value operator()(const std::vector<T>& values) const
    {
        Json::Value array(Json::arrayValue);
        for (const T& value : values)
            array.append((*this)(value));
        return array;
    }
};

} // namespace

const std::string MdsSerializer::DATE_FORMAT = "%Y-%m-%dT%H:%M:%S%F%Q";

Json::Value MdsSerializer::toJson(const MetaDataSet& set)
{
    Json::Value array(Json::arrayValue);
    // keys() returns a sorted set, so entries are written in key order whatever the order of
    // insertion.
    for (const std::string& key : set.keys()) {
        // The set is const here, so the const at() is chosen and a shared payload is not copied.
        const MetaDataSet::Value& value = set.at(key);
        Json::Value entry(Json::objectValue);
        entry["k"] = key;
        entry["t"] = typeName(value);
        entry["dn"] = set.displayName(key);
        entry["v"] = valueToJson(value);
        array.append(std::move(entry));
    }
    return array;
}

std::string MdsSerializer::toString(const MetaDataSet& set)
{
    return writeToString(toJson(set), false);
}

// A later element with the same key overwrites the earlier one, and an empty array gives an empty
// set.
MetaDataSet MdsSerializer::fromJson(const Json::Value& json)
{
    if (!json.isArray())
        logAndThrow<InvalidArgument>(ZV_HERE, "MetaData Json must be an array");
    MetaDataSet set;
    for (const Json::Value& element : json) {
        // An element that is neither an object nor null fails inside member(); a null element is
        // reported as a missing "k".
        const Json::Value& k = member(element, "k");
        if (k.isNull())
            logAndThrow<InvalidArgument>(ZV_HERE, "Mandatory key \"k\" is missing");
        const Json::Value& t = member(element, "t");
        if (t.isNull())
            logAndThrow<InvalidArgument>(ZV_HERE, "Mandatory key \"t\" is missing");
        const std::string key = toText(k, "k");
        const Json::Value& dn = member(element, "dn");
        // An absent or null "dn" is allowed, and the key then serves as the display name.
        const std::string displayName = dn.isNull() ? key : toText(dn, "dn");
        const std::string tag = toText(t, "t");
        const Json::Value& v = member(element, "v");
        // A null counts as missing, so the converters called from decode meet null only as an
        // element of an array or object value.
        if (v.isNull())
            logAndThrow<InvalidArgument>(ZV_HERE, "Mandatory key \"v\" is missing");
        set.set(key, decode(tag, v), displayName);
    }
    return set;
}

MetaDataSet MdsSerializer::fromString(const std::string& text)
{
    return fromJson(parseFromString(text));
}

std::string MdsSerializer::typeName(const MetaDataSet::Value& value)
{
    return TYPE_NAMES[value.which()];
}

Json::Value MdsSerializer::valueToJson(const MetaDataSet::Value& value)
{
    return boost::apply_visitor(ValueWriter(), value);
}

std::string MdsSerializer::dateToString(const boost::local_time::local_date_time& date)
{
    return dateTimeToIsoString(date);
}

} // namespace zv::storage::mds
