/*
 * Holds a box size as three Distance children of a group and finds them again by name. Both
 * constructors pass through makeChildren, so a size built from a plain group gets fresh children
 * with fixed display names and none of the source's limits. The accessors look up and cast a child
 * on every call instead of caching a pointer, so they follow whatever children the group holds
 * now.
 */
#include "properties/composite_types/Size3DProperty.h"

namespace zv {

namespace {

Distance distanceChild(const GroupProperty& group, const std::string& name)
{
    return dynamic_cast<const NumericProperty<Distance>&>(*group.at(name)).value();
}

GroupProperty::Children makeChildren(const Distance& width, const Distance& height, const Distance& depth)
{
    // These names must match the strings given to at() below. The order also shows in the text
    // form, as in box=[width=...,height=...,depth=...].
    return {std::make_shared<NumericProperty<Distance>>(width, "width", "Width"),
            std::make_shared<NumericProperty<Distance>>(height, "height", "Height"),
            std::make_shared<NumericProperty<Distance>>(depth, "depth", "Depth")};
}

GroupProperty::Children childrenFromGroup(const GroupProperty& group)
{
    // The separate statements fix the lookup order: a group with no children fails on depth first.
    const Distance depth = distanceChild(group, "depth");
    const Distance height = distanceChild(group, "height");
    const Distance width = distanceChild(group, "width");
    return makeChildren(width, height, depth);
}

} // namespace

Size3DProperty::Size3DProperty(const Distance& width, const Distance& height, const Distance& depth,
                               const std::string& name, const std::string& displayName)
    : GroupProperty(makeChildren(width, height, depth), name, displayName)
{
}

Size3DProperty::Size3DProperty(const GroupProperty& group)
    : GroupProperty(childrenFromGroup(group), group.name(), group.displayName())
{
}

Size3DProperty::Size3DProperty(const Size3DProperty& other) = default;
Size3DProperty& Size3DProperty::operator=(const Size3DProperty& other) = default;
Size3DProperty::~Size3DProperty() = default;

NumericProperty<Distance>& Size3DProperty::width()
{
    return dynamic_cast<NumericProperty<Distance>&>(*at("width"));
}
const NumericProperty<Distance>& Size3DProperty::width() const
{
    return dynamic_cast<const NumericProperty<Distance>&>(*at("width"));
}
NumericProperty<Distance>& Size3DProperty::height()
{
    return dynamic_cast<NumericProperty<Distance>&>(*at("height"));
}
const NumericProperty<Distance>& Size3DProperty::height() const
{
    return dynamic_cast<const NumericProperty<Distance>&>(*at("height"));
}
NumericProperty<Distance>& Size3DProperty::depth()
{
    return dynamic_cast<NumericProperty<Distance>&>(*at("depth"));
}
const NumericProperty<Distance>& Size3DProperty::depth() const
{
    return dynamic_cast<const NumericProperty<Distance>&>(*at("depth"));
}

bool Size3DProperty::operator==(const Size3DProperty& other) const
{
    // Limits take no part. Counts compare as floating-point numbers, so a size holding NaN is not
    // even equal to itself.
    return baseDataEquals(other) && width().value().count() == other.width().value().count()
           && height().value().count() == other.height().value().count()
           && depth().value().count() == other.depth().value().count();
}

std::shared_ptr<Property> Size3DProperty::clone() const
{
    return std::make_shared<Size3DProperty>(*this);
}

} // namespace zv
