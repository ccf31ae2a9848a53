#pragma once

// What the engine's exported records share: children named by their key with an empty display
// name, optional list children, and the assignment that takes the other record's display name
// and children while the target keeps its own name.

#include <properties/ChildAccess.h>
#include <properties/GroupProperty.h>
#include <properties/NumericProperty.h>
#include <properties/SimpleProperty.h>

#include <memory>
#include <string>
#include <utility>

namespace zv::kelvo_analytics::records {

/// A new P named as its arguments say, whose display name stays empty (the property
/// constructors would derive one from the name).
template <class P, class... Args>
std::shared_ptr<P> unlabelled(Args&&... args)
{
    auto child = std::make_shared<P>(std::forward<Args>(args)...);
    child->setDisplayName(std::string());
    return child;
}

/// A numeric child over the full range of its type unless limits are given.
template <class T>
std::shared_ptr<Property> numberChild(const T& value, const std::string& key,
                                      const T& min = NumericProperty<T>::MINIMUM_POSSIBLE_VALUE,
                                      const T& max = NumericProperty<T>::MAXIMUM_POSSIBLE_VALUE)
{
    return unlabelled<NumericProperty<T>>(value, key, std::string(), min, max, std::string());
}

inline std::shared_ptr<Property> textChild(const std::string& value, const std::string& key)
{
    return unlabelled<SimpleProperty<std::string>>(value, key, std::string());
}

/// A copy of a list-valued argument, held under key. A list of another name is copied into a list
/// named key (same display name and elements): stored under its own name, the child could not
/// be found again, and a record read back would silently lose it.
template <class L>
std::shared_ptr<Property> listChild(const L& list, const std::string& key)
{
    if (list.name() == key)
        return std::make_shared<L>(list);
    GroupProperty renamed(list.value(), key, list.displayName());
    renamed.setDisplayName(list.displayName());
    return std::make_shared<L>(renamed);
}

/// The optional list child of that key: built from the child group when there is one (any other
/// kind of child is the "doesn't match expected type" error), an empty list otherwise.
template <class L>
L optionalList(const GroupProperty& group, const std::string& key)
{
    return childOrDefault<L>(group, key, L());
}

/// The child of that key as T (std::out_of_range when missing, std::bad_cast when of another kind).
template <class T>
T& childOf(GroupProperty& record, const std::string& key)
{
    return dynamic_cast<T&>(*record.at(key));
}

template <class T>
const T& childOf(const GroupProperty& record, const std::string& key)
{
    return dynamic_cast<const T&>(*record.at(key));
}

/// The group's display name becomes empty: records built from values or read from a group are
/// unlabelled.
inline void clearDisplayName(GroupProperty& record)
{
    record.setDisplayName(std::string());
}

/// Assignment of the records: the other's display name, then clones of its children through the
/// virtual setValue (never the other's child objects, which the two would then share).
inline void assignRecord(GroupProperty& target, const GroupProperty& source)
{
    if (&target == &source)
        return;
    GroupProperty::Children clones;
    clones.reserve(source.value().size());
    for (const auto& child : source.value())
        clones.push_back(child->clone());
    target.setDisplayName(source.displayName());
    target.setValue(clones);
}

} // namespace zv::kelvo_analytics::records
