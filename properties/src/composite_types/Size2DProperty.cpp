/*
 * Models a width and a height as a group of two Distance children, found by name on every access.
 * Copy assignment clones the children of the source, and both move operations copy as well, so a
 * moved-from size keeps its children and its accessors still work.
 */
#include "properties/composite_types/Size2DProperty.h"

namespace zv {

namespace {

Distance distanceChild(const GroupProperty& group, const std::string& name)
{
    return dynamic_cast<const NumericProperty<Distance>&>(*group.at(name)).value();
}

GroupProperty::Children makeChildren(const Distance& width, const Distance& height)
{
    return {std::make_shared<NumericProperty<Distance>>(width, "width", "Width"),
            std::make_shared<NumericProperty<Distance>>(height, "height", "Height")};
}

// Only the two values are taken, so other children of the group are dropped and the new ones get
// the display names "Width" and "Height".
GroupProperty::Children childrenFromGroup(const GroupProperty& group)
{
    const Distance height = distanceChild(group, "height");
    const Distance width = distanceChild(group, "width");
    return makeChildren(width, height);
}

// Keeps order and count; clone() preserves the class of each child. The list must not hold null
// pointers.
GroupProperty::Children cloneAll(const GroupProperty::Children& children)
{
    GroupProperty::Children clones;
    clones.reserve(children.size());
    for (const auto& child : children)
        clones.push_back(child->clone());
    return clones;
}

} // namespace

Size2DProperty::Size2DProperty(const Distance& width, const Distance& height, const std::string& name,
                               const std::string& displayName)
    : GroupProperty(makeChildren(width, height), name, displayName)
{
}

Size2DProperty::Size2DProperty(const GroupProperty& group)
    : GroupProperty(childrenFromGroup(group), group.name(), group.displayName())
{
}

Size2DProperty::Size2DProperty(const Size2DProperty& other) = default;

// The named parameter is an lvalue, so this calls the base's copy constructor.
Size2DProperty::Size2DProperty(Size2DProperty&& other) : GroupProperty(other) {}

Size2DProperty& Size2DProperty::operator=(const Size2DProperty& other)
{
    if (this != &other) {
        // Clones, not the other's child objects: two records must never share a child.
        setValue(cloneAll(other.value()));
        // Comes after setValue(), so if that throws, the old display name is still in place. The
        // name itself isn't assigned here.
        setDisplayName(other.displayName());
    }
    return *this;
}

Size2DProperty& Size2DProperty::operator=(Size2DProperty&& other)
{
    // The const reference selects the copy assignment; passing std::move(other) instead would call
    // this operator again without end.
    return *this = static_cast<const Size2DProperty&>(other);
}

Size2DProperty::~Size2DProperty() = default;

NumericProperty<Distance>& Size2DProperty::width()
{
    return dynamic_cast<NumericProperty<Distance>&>(*at("width"));
}
const NumericProperty<Distance>& Size2DProperty::width() const
{
    return dynamic_cast<const NumericProperty<Distance>&>(*at("width"));
}
NumericProperty<Distance>& Size2DProperty::height()
{
    return dynamic_cast<NumericProperty<Distance>&>(*at("height"));
}
const NumericProperty<Distance>& Size2DProperty::height() const
{
    return dynamic_cast<const NumericProperty<Distance>&>(*at("height"));
}

std::shared_ptr<Property> Size2DProperty::clone() const
{
    return std::make_shared<Size2DProperty>(*this);
}

} // namespace zv
