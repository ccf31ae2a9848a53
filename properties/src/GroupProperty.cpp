/*
 * Keeps an ordered list of child properties and answers lookup, comparison, validation, text and
 * serialization by walking it, recursing through the children's virtual methods. Building from a
 * list or setting the value shares the child objects with the caller, while copying, assigning and
 * cloning duplicate the whole tree. The walks dereference every child and have no cycle check, so
 * callers must pass neither null children nor a group that contains itself.
 */
#include "properties/GroupProperty.h"

#include "ReadProperty.h"

#include "properties/PropertyTypeNames.h"

#include <algorithm>
#include <stdexcept>
#include <typeinfo>

namespace zv {

namespace {

GroupProperty::Children cloneAll(const GroupProperty::Children& children)
{
    GroupProperty::Children clones;
    clones.reserve(children.size());
    for (const auto& child : children)
        clones.push_back(child->clone());
    return clones;
}

} // namespace

// The children are shared, not cloned: a later change to one of them through the caller's pointer
// shows in this group.
GroupProperty::GroupProperty(const Children& children, const std::string& name, const std::string& displayName)
    : Property(name, displayName, GROUP_TYPE_NAME), m_children(children)
{
}

GroupProperty::GroupProperty(const GroupProperty& other) : Property(other), m_children(cloneAll(other.m_children)) {}

GroupProperty& GroupProperty::operator=(const GroupProperty& other)
{
    if (this != &other) {
        // Cloned before anything is changed, so a failing clone leaves this group as it was. It
        // also allows assigning from a group inside this one, which may be destroyed when the old
        // children are released.
        Children clones = cloneAll(other.m_children);
        Property::operator=(other);
        m_children = std::move(clones);
    }
    return *this;
}

GroupProperty::GroupProperty(const SerializationReader& reader) : Property(reader, GROUP_TYPE_NAME)
{
    const auto next = reader.serializeList("value");
    while (auto element = next())
        m_children.push_back(readProperty(*element));
}

GroupProperty::~GroupProperty() = default;

// Linear search by exact name; with duplicate names the first child wins and later ones are
// reached only by position.
GroupProperty::Children::const_iterator GroupProperty::find(const std::string& name) const
{
    return std::find_if(m_children.begin(), m_children.end(),
                        [&name](const std::shared_ptr<Property>& child) { return child->name() == name; });
}

// Hands out the child itself, so a write through the result changes the group.
std::shared_ptr<Property> GroupProperty::at(const std::string& name)
{
    const auto found = find(name);
    if (found == m_children.end())
        throw std::out_of_range(name + " not found");
    return *found;
}

std::shared_ptr<const Property> GroupProperty::at(const std::string& name) const
{
    const auto found = find(name);
    if (found == m_children.end())
        throw std::out_of_range(name + " not found");
    return *found;
}

bool GroupProperty::hasChild(const std::string& name) const
{
    return find(name) != m_children.end();
}

size_t GroupProperty::indexOf(const std::string& name) const
{
    const auto found = find(name);
    if (found == m_children.end())
        throw std::out_of_range(name + " not found");
    return static_cast<size_t>(found - m_children.begin());
}

void GroupProperty::setValue(const Children& children)
{
    if (&children != &m_children)
        m_children = children;
}

void GroupProperty::appendChild(std::shared_ptr<Property> child)
{
    m_children.push_back(std::move(child));
}

bool GroupProperty::operator!=(const Property& other) const
{
    if (!baseDataEquals(other))
        return true;
    // A copy of the same class, the common case (a kept copy of a record), needs no search of the
    // class tree.
    const auto* group = typeid(other) == typeid(*this) ? static_cast<const GroupProperty*>(&other)
                                                       : dynamic_cast<const GroupProperty*>(&other);
    // The sizes must match before the loop indexes both lists. Children are compared by value and
    // position, so the same children in another order make the groups differ.
    if (group == nullptr || group->m_children.size() != m_children.size())
        return true;
    for (size_t i = 0; i < m_children.size(); ++i) {
        if (*m_children[i] != *group->m_children[i])
            return true;
    }
    return false;
}

std::shared_ptr<Property> GroupProperty::clone() const
{
    // Always a plain group; a derived class keeps its own type only by overriding this.
    return std::make_shared<GroupProperty>(*this);
}

void GroupProperty::validate() const
{
    // Every child is validated before anything is thrown, so one call reports all failures. An
    // inner group's errors are lifted into this list: if a fails, and b and c fail inside an inner
    // group, the result is one error under this group's name holding three.
    std::vector<ValidationError> collected;
    for (const auto& child : m_children) {
        try {
            child->validate();
        } catch (const ValidationError& error) {
            if (error.errors().empty())
                collected.push_back(error);
            else
                collected.insert(collected.end(), error.errors().begin(), error.errors().end());
        }
    }
    if (!collected.empty())
        throw ValidationError(name(), collected);
}

std::string GroupProperty::str() const
{
    // A group g without children gives g=[].
    std::string text = name() + "=[";
    for (size_t i = 0; i < m_children.size(); ++i) {
        if (i > 0)
            text += ",";
        text += m_children[i]->str();
    }
    return text + "]";
}

void GroupProperty::writeValues(SerializationWriter& writer) const
{
    static const std::string valueKey = "value";
    // The key must match the one the reading constructor uses. One element is requested per child,
    // in order, which keeps positions when read back.
    const auto next = writer.serializeList(valueKey);
    for (const auto& child : m_children) {
        const auto element = next();
        child->write(*element);
    }
}

} // namespace zv
