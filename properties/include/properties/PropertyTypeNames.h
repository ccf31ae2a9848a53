#pragma once

// The type names stored under "type". The typed property templates take the address of one of
// these constants as their second parameter, e.g. zv::NumericProperty<int, &zv::INT_TYPE_NAME>.

#include "properties/Quantity.h"
#include "properties/RIType.h"

#include <boost/date_time/local_time/local_time_types.hpp>
#include <boost/filesystem/path.hpp>

#include <chrono>
#include <string>

namespace zv {

inline constexpr const char* BOOL_TYPE_NAME = "bool";
inline constexpr const char* STRING_TYPE_NAME = "string";
inline constexpr const char* INT_TYPE_NAME = "int";
inline constexpr const char* FLOAT_TYPE_NAME = "float";
inline constexpr const char* DISTANCE_TYPE_NAME = "distance";
inline constexpr const char* SPECTRAL_DISTANCE_TYPE_NAME = "spectral_distance";
inline constexpr const char* DURATION_TYPE_NAME = "duration";
inline constexpr const char* RI_TYPE_NAME = "ri";
inline constexpr const char* DATE_TYPE_NAME = "date";
inline constexpr const char* GROUP_TYPE_NAME = "group";

/// The type name that belongs to a value type, so that NumericProperty<int> needs no second argument.
template <typename T>
struct DefaultTypeName;
template <>
struct DefaultTypeName<bool>
{
    static constexpr const char* const* value = &BOOL_TYPE_NAME;
};
template <>
struct DefaultTypeName<std::string>
{
    static constexpr const char* const* value = &STRING_TYPE_NAME;
};
template <>
struct DefaultTypeName<boost::filesystem::path>
{
    static constexpr const char* const* value = &STRING_TYPE_NAME;
};
template <>
struct DefaultTypeName<int>
{
    static constexpr const char* const* value = &INT_TYPE_NAME;
};
template <>
struct DefaultTypeName<double>
{
    static constexpr const char* const* value = &FLOAT_TYPE_NAME;
};
template <>
struct DefaultTypeName<Quantity<_distance, double, std::ratio<1, 1>>>
{
    static constexpr const char* const* value = &DISTANCE_TYPE_NAME;
};
template <>
struct DefaultTypeName<Quantity<_spectral_distance, double, std::ratio<1, 1>>>
{
    static constexpr const char* const* value = &SPECTRAL_DISTANCE_TYPE_NAME;
};
template <>
struct DefaultTypeName<std::chrono::duration<double, std::ratio<1, 1>>>
{
    static constexpr const char* const* value = &DURATION_TYPE_NAME;
};
template <>
struct DefaultTypeName<RIType>
{
    static constexpr const char* const* value = &RI_TYPE_NAME;
};
template <>
struct DefaultTypeName<boost::local_time::local_date_time>
{
    static constexpr const char* const* value = &DATE_TYPE_NAME;
};

} // namespace zv
