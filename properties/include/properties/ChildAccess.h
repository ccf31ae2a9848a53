#pragma once

// Reading one named child of a stored group as a given class. Records use these in their
// constructors from a group (the form in which records come back from JSON); every lookup
// failure becomes a ValidationError that names the child and the group.

#include "properties/GroupProperty.h"

#include <functional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeinfo>

namespace zv {

namespace detail {

/// Records are groups that can be rebuilt from a stored group.
template <typename T>
inline constexpr bool isRecord = std::is_base_of_v<GroupProperty, T>&& std::is_constructible_v<T, const GroupProperty&>;

template <typename T, typename = void>
struct DefaultOf
{
    using type = T;
};
template <typename T>
struct DefaultOf<T, std::enable_if_t<!isRecord<T>, std::void_t<typename T::value_type>>>
{
    using type = typename T::value_type;
};

inline std::shared_ptr<const Property> requireChild(const GroupProperty& group, const std::string& name)
{
    if (!group.hasChild(name))
        throw ValidationError(name + " not found in property " + group.name());
    return group.at(name);
}

[[noreturn]] inline void throwMistyped(const GroupProperty& group, const std::string& name, const std::bad_cast& e)
{
    throw ValidationError(name + " in property " + group.name() + " doesn't match expected type: " + e.what());
}

/// The child as T: a record is rebuilt from the child group, a typed property is copied.
template <typename T>
T convertChild(const Property& child)
{
    if constexpr (isRecord<T>)
        return T(dynamic_cast<const GroupProperty&>(child));
    else
        return T(dynamic_cast<const T&>(child));
}

template <typename T>
T makeDefault(const std::string& name, const typename DefaultOf<T>::type& value)
{
    if constexpr (isRecord<T>)
        return value;
    else
        return T(value, name, std::string());
}

} // namespace detail

/// The child of that name as a T.
template <typename T>
const T& childAs(const GroupProperty& group, const std::string& name)
{
    const auto child = detail::requireChild(group, name);
    try {
        return dynamic_cast<const T&>(*child);
    } catch (const std::bad_cast& e) {
        detail::throwMistyped(group, name, e);
    }
}

/// A new record T built from the child group of that name.
template <typename T>
T readChild(const GroupProperty& group, const std::string& name)
{
    const auto child = detail::requireChild(group, name);
    const GroupProperty* childGroup = nullptr;
    try {
        childGroup = &dynamic_cast<const GroupProperty&>(*child);
    } catch (const std::bad_cast& e) {
        detail::throwMistyped(group, name, e);
    }
    return T(*childGroup);
}

/// A copy of the child of that name, or, when the group has none, a new T named after the child
/// holding the default (a typed property gets the full range and no hint; a record is the default
/// itself). A child of another class throws as childAs does.
template <typename T>
T childOrDefault(const GroupProperty& group, const std::string& name, const typename detail::DefaultOf<T>::type& value)
{
    if (!group.hasChild(name))
        return detail::makeDefault<T>(name, value);
    const auto child = group.at(name);
    try {
        return detail::convertChild<T>(*child);
    } catch (const std::bad_cast& e) {
        detail::throwMistyped(group, name, e);
    }
}

/// As childOrDefault with a value, but a missing child and a child of another class alike give
/// the default, and the factory is called only then.
template <typename T>
T childOrDefault(const GroupProperty& group, const std::string& name,
                 const std::function<typename detail::DefaultOf<T>::type()>& factory)
{
    if (group.hasChild(name)) {
        const auto child = group.at(name);
        try {
            return detail::convertChild<T>(*child);
        } catch (const std::bad_cast&) {
        }
    }
    return detail::makeDefault<T>(name, factory());
}

} // namespace zv
