/*
 * Models three ints as a group with the children "x", "y" and "z", with no bounds passed. Building
 * from a general group reads the three values by name and makes new children, keeping only the
 * group's name and display name. Each accessor looks its child up again and casts it, so a child
 * replaced by one of another type makes the accessor throw std::bad_cast.
 */
#include "properties/composite_types/Dim3DProperty.h"

namespace zv {

namespace {

int intChild(const GroupProperty& group, const std::string& name)
{
    return dynamic_cast<const NumericProperty<int>&>(*group.at(name)).value();
}

// The display names are left empty, for which Property derives one from the name: "x" becomes "X".
GroupProperty::Children makeChildren(int x, int y, int z)
{
    return {std::make_shared<NumericProperty<int>>(x, "x", ""), std::make_shared<NumericProperty<int>>(y, "y", ""),
            std::make_shared<NumericProperty<int>>(z, "z", "")};
}

GroupProperty::Children childrenFromGroup(const GroupProperty& group)
{
    // Read in the order z, y, x; the first unfit child decides which error is thrown.
    const int z = intChild(group, "z");
    const int y = intChild(group, "y");
    const int x = intChild(group, "x");
    return makeChildren(x, y, z);
}

} // namespace

Dim3DProperty::Dim3DProperty(int x, int y, int z, const std::string& name, const std::string& displayName)
    : GroupProperty(makeChildren(x, y, z), name, displayName)
{
}

Dim3DProperty::Dim3DProperty(const GroupProperty& group)
    : GroupProperty(childrenFromGroup(group), group.name(), group.displayName())
{
}

Dim3DProperty::Dim3DProperty(const Dim3DProperty& other) = default;
Dim3DProperty& Dim3DProperty::operator=(const Dim3DProperty& other) = default;
Dim3DProperty::~Dim3DProperty() = default;

NumericProperty<int>& Dim3DProperty::x()
{
    return dynamic_cast<NumericProperty<int>&>(*at("x"));
}
const NumericProperty<int>& Dim3DProperty::x() const
{
    return dynamic_cast<const NumericProperty<int>&>(*at("x"));
}
NumericProperty<int>& Dim3DProperty::y()
{
    return dynamic_cast<NumericProperty<int>&>(*at("y"));
}
const NumericProperty<int>& Dim3DProperty::y() const
{
    return dynamic_cast<const NumericProperty<int>&>(*at("y"));
}
NumericProperty<int>& Dim3DProperty::z()
{
    return dynamic_cast<NumericProperty<int>&>(*at("z"));
}
const NumericProperty<int>& Dim3DProperty::z() const
{
    return dynamic_cast<const NumericProperty<int>&>(*at("z"));
}

// Runs from z to x, the reverse of the constructor's order: a property made with x = 1, y = 2, z =
// 3 gives {3, 2, 1}.
std::array<int, 3> Dim3DProperty::asArray() const
{
    return {z().value(), y().value(), x().value()};
}

// Copies as the full class, so the clone still has asArray() and the accessors.
std::shared_ptr<Property> Dim3DProperty::clone() const
{
    return std::make_shared<Dim3DProperty>(*this);
}

} // namespace zv
