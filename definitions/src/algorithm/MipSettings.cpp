/*
 * Holds a pair of integer bounds as two keyed children of a named group. The value constructor
 * creates the children, the accessors find them again by key and cast them, and a stored generic
 * group is first reduced to two integers by fromStored and then rebuilt through the value
 * constructor.
 */
#include "definitions/algorithm/MipSettings.h"

#include "RecordUtils.h"
#include "algorithm/ChildCast.h"

#include <properties/ChildAccess.h>

namespace zv {

namespace {

using definitions::detail::childCast;

const std::string MIP_SETTINGS_KEY = "mip_settings";
const std::string LOWER_BOUND_KEY = "lower_bound";
const std::string UPPER_BOUND_KEY = "upper_bound";

MipSettings fromStored(const GroupProperty& group)
{
    const int upper = childAs<NumericProperty<int>>(group, UPPER_BOUND_KEY).value();
    const int lower = childAs<NumericProperty<int>>(group, LOWER_BOUND_KEY).value();
    // Both bounds are plain int, so swapping them here would compile unnoticed. The upper one is
    // read first but passed second: children of -5 and 15 give MipSettings(-5, 15).
    return MipSettings(lower, upper);
}

} // namespace

MipSettings::MipSettings(int lowerBound, int upperBound)
    : GroupProperty({std::make_shared<NumericProperty<int>>(lowerBound, LOWER_BOUND_KEY, std::string()),
                     std::make_shared<NumericProperty<int>>(upperBound, UPPER_BOUND_KEY, std::string())},
                    MIP_SETTINGS_KEY, std::string())
{
}

MipSettings::MipSettings() : MipSettings(-5, 15) {}

MipSettings::MipSettings(const GroupProperty& group) : MipSettings(fromStored(group)) {}

MipSettings::MipSettings(const MipSettings& other) = default;

// Replaces the children and leaves the display name of this record alone.
MipSettings& MipSettings::operator=(const MipSettings& other)
{
    if (this != &other)
        GroupProperty::setValue(definitions::detail::cloneChildren(other.value()));
    return *this;
}

MipSettings::~MipSettings() = default;

const std::string& MipSettings::prop_key()
{
    return MIP_SETTINGS_KEY;
}

// The reference leads to the child held by the group, so a value set through it changes this
// record.
NumericProperty<int>& MipSettings::lowerBound()
{
    return childCast<NumericProperty<int>>(*this, LOWER_BOUND_KEY);
}
const NumericProperty<int>& MipSettings::lowerBound() const
{
    return childCast<NumericProperty<int>>(*this, LOWER_BOUND_KEY);
}
NumericProperty<int>& MipSettings::upperBound()
{
    return childCast<NumericProperty<int>>(*this, UPPER_BOUND_KEY);
}
const NumericProperty<int>& MipSettings::upperBound() const
{
    return childCast<NumericProperty<int>>(*this, UPPER_BOUND_KEY);
}

std::shared_ptr<Property> MipSettings::clone() const
{
    return std::make_shared<MipSettings>(*this);
}

} // namespace zv
