#pragma once

// Per value type: the full range, the stored form and the one-line text of the typed properties.

#include "properties/PropertyTypeNames.h"
#include "properties/Serialization.h"

#include <limits>
#include <string>

namespace zv::detail {

template <typename T>
struct ValueTraits;

template <>
struct ValueTraits<bool>
{
    static bool read(const SerializationReader& reader, const std::string& key);
    static void write(SerializationWriter& writer, const std::string& key, bool value);
    static std::string text(bool value, const std::string& hint);
    static bool equal(bool a, bool b) { return a == b; }
};

template <>
struct ValueTraits<std::string>
{
    static std::string read(const SerializationReader& reader, const std::string& key);
    static void write(SerializationWriter& writer, const std::string& key, const std::string& value);
    static std::string text(const std::string& value, const std::string& hint);
    static bool equal(const std::string& a, const std::string& b) { return a == b; }
};

template <>
struct ValueTraits<boost::filesystem::path>
{
    static boost::filesystem::path read(const SerializationReader& reader, const std::string& key);
    static void write(SerializationWriter& writer, const std::string& key, const boost::filesystem::path& value);
    static std::string text(const boost::filesystem::path& value, const std::string& hint);
    static bool equal(const boost::filesystem::path& a, const boost::filesystem::path& b) { return a.compare(b) == 0; }
};

template <>
struct ValueTraits<int>
{
    // Not the lowest int: stored records have always used the symmetric range.
    static constexpr int minimum() { return -2147483647; }
    static constexpr int maximum() { return 2147483647; }
    static int read(const SerializationReader& reader, const std::string& key);
    static void write(SerializationWriter& writer, const std::string& key, int value);
    static std::string text(int value, const std::string& hint);
};

template <>
struct ValueTraits<double>
{
    static constexpr double minimum() { return -std::numeric_limits<double>::infinity(); }
    static constexpr double maximum() { return std::numeric_limits<double>::infinity(); }
    static double read(const SerializationReader& reader, const std::string& key);
    static void write(SerializationWriter& writer, const std::string& key, double value);
    static std::string text(double value, const std::string& hint);
};

template <>
struct ValueTraits<Distance>
{
    static constexpr Distance minimum() { return Distance(std::numeric_limits<double>::lowest()); }
    static constexpr Distance maximum() { return Distance(std::numeric_limits<double>::max()); }
    static Distance read(const SerializationReader& reader, const std::string& key);
    static void write(SerializationWriter& writer, const std::string& key, const Distance& value);
    static std::string text(const Distance& value, const std::string& hint);
};

template <>
struct ValueTraits<SpectralDistance>
{
    static constexpr SpectralDistance minimum() { return SpectralDistance(std::numeric_limits<double>::lowest()); }
    static constexpr SpectralDistance maximum() { return SpectralDistance(std::numeric_limits<double>::max()); }
    static SpectralDistance read(const SerializationReader& reader, const std::string& key);
    static void write(SerializationWriter& writer, const std::string& key, const SpectralDistance& value);
    static std::string text(const SpectralDistance& value, const std::string& hint);
};

template <>
struct ValueTraits<std::chrono::duration<double>>
{
    using Seconds = std::chrono::duration<double>;
    static constexpr Seconds minimum() { return Seconds(-std::numeric_limits<double>::infinity()); }
    static constexpr Seconds maximum() { return Seconds(std::numeric_limits<double>::infinity()); }
    static Seconds read(const SerializationReader& reader, const std::string& key);
    static void write(SerializationWriter& writer, const std::string& key, const Seconds& value);
    static std::string text(const Seconds& value, const std::string& hint);
    /// The value in the hint's unit as given, not truncated (0.5 ms is "0.5ms"): what a refusal shows.
    static std::string exactText(const Seconds& value, const std::string& hint);
};

template <>
struct ValueTraits<RIType>
{
    static RIType minimum() { return RIType(-std::numeric_limits<double>::infinity()); }
    static RIType maximum() { return RIType(std::numeric_limits<double>::infinity()); }
    static RIType read(const SerializationReader& reader, const std::string& key);
    static void write(SerializationWriter& writer, const std::string& key, const RIType& value);
    static std::string text(const RIType& value, const std::string& hint);
};

template <>
struct ValueTraits<boost::local_time::local_date_time>
{
    using DateTime = boost::local_time::local_date_time;
    static DateTime minimum();
    static DateTime maximum();
    static DateTime read(const SerializationReader& reader, const std::string& key);
    static void write(SerializationWriter& writer, const std::string& key, const DateTime& value);
    static std::string text(const DateTime& value, const std::string& hint);
};

} // namespace zv::detail
