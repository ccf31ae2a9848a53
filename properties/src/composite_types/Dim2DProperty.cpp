/*
 * Models a pair of ints as a group with the children "x" and "y", which share one lower and one
 * upper bound. It is built from two numbers or from a general group, whose values move into new
 * children; bounds and child display names then come from here, not from that group. The accessors
 * find the children by name, so both must stay in the group under these names and as int
 * properties.
 */
#include "properties/composite_types/Dim2DProperty.h"

namespace zv {

namespace {

// The cast to a reference throws std::bad_cast if the child has another type.
int intChild(const GroupProperty& group, const std::string& name)
{
    return dynamic_cast<const NumericProperty<int>&>(*group.at(name)).value();
}

GroupProperty::Children makeChildren(int x, int y, int lower, int upper)
{
    return {std::make_shared<NumericProperty<int>>(x, "x", "X", lower, upper),
            std::make_shared<NumericProperty<int>>(y, "y", "Y", lower, upper)};
}

GroupProperty::Children childrenFromGroup(const GroupProperty& group, int lower, int upper)
{
    // y is read first, so if both children are unfit, the error concerns y.
    const int y = intChild(group, "y");
    const int x = intChild(group, "x");
    return makeChildren(x, y, lower, upper);
}

} // namespace

Dim2DProperty::Dim2DProperty(int x, int y, const std::string& name, const std::string& displayName, int lower,
                             int upper)
    : GroupProperty(makeChildren(x, y, lower, upper), name, displayName)
{
}

Dim2DProperty::Dim2DProperty(const GroupProperty& group, int lower, int upper)
    : GroupProperty(childrenFromGroup(group, lower, upper), group.name(), group.displayName())
{
}

Dim2DProperty::Dim2DProperty(const Dim2DProperty& other) = default;
Dim2DProperty& Dim2DProperty::operator=(const Dim2DProperty& other) = default;
Dim2DProperty::~Dim2DProperty() = default;

// Returns the child itself, so a change made through the reference changes this group.
NumericProperty<int>& Dim2DProperty::x()
{
    return dynamic_cast<NumericProperty<int>&>(*at("x"));
}
const NumericProperty<int>& Dim2DProperty::x() const
{
    return dynamic_cast<const NumericProperty<int>&>(*at("x"));
}
NumericProperty<int>& Dim2DProperty::y()
{
    return dynamic_cast<NumericProperty<int>&>(*at("y"));
}
const NumericProperty<int>& Dim2DProperty::y() const
{
    return dynamic_cast<const NumericProperty<int>&>(*at("y"));
}

std::shared_ptr<Property> Dim2DProperty::clone() const
{
    return std::make_shared<Dim2DProperty>(*this);
}

} // namespace zv
