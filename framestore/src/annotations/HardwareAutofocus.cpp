/*
 * Records a hardware autofocus result as an annotation record with sensitivity, two axis values
 * and an iteration count. The two ownChildren() overloads supply these four children, from plain
 * values or from a stored group, and the base constructor merges them with the rest of the record.
 * Since own children come before carried ones, they replace entries of the same name in the record
 * being read.
 */
#include "framestore/annotations/HardwareAutofocus.h"

#include "AnnotationChildren.h"

namespace zv::annotations {

namespace {

using namespace detail;

const std::string SENSITIVITY_KEY = "sensitivity";
const std::string AXIS_X_KEY = "axis_x";
const std::string AXIS_Y_KEY = "axis_y";
const std::string ITERATION_KEY = "iteration";
const std::string ITERATION_DISPLAY_NAME = "Iteration";

// Creates the children from plain values. Only the iteration has explicit limits, starting at 0,
// and a visible display name; the other three have empty ones.
GroupProperty::Children ownChildren(double sensitivity, double axisX, double axisY, std::uint64_t iteration)
{
    return {newChild<FloatProperty>(sensitivity, SENSITIVITY_KEY), newChild<FloatProperty>(axisX, AXIS_X_KEY),
            newChild<FloatProperty>(axisY, AXIS_Y_KEY),
            newInt(static_cast<std::int32_t>(iteration), ITERATION_KEY, 0, IntProperty::MAXIMUM_POSSIBLE_VALUE,
                   ITERATION_DISPLAY_NAME)};
}

// Copies the stored children instead of creating new ones from their values, so that stored names,
// limits and hints are preserved. All four are required; there is no fallback for a missing one.
GroupProperty::Children ownChildren(const GroupProperty& group)
{
    GroupProperty::Children children;
    children.push_back(copyChild<FloatProperty>(group, SENSITIVITY_KEY));
    children.push_back(copyChild<FloatProperty>(group, AXIS_X_KEY));
    children.push_back(copyChild<FloatProperty>(group, AXIS_Y_KEY));
    children.push_back(copyChild<IntProperty>(group, ITERATION_KEY));
    return children;
}

} // namespace

// The base record is read as a stored group, which keeps its further children; it is read from
// a deep copy so that the new record shares no child object with the caller's live record.
HardwareAutofocus::HardwareAutofocus(double sensitivity, double axisX, double axisY, std::uint64_t iteration,
                                     const Annotations& base)
    : Annotations(GroupProperty(base), ownChildren(sensitivity, axisX, axisY, iteration))
{
}

// The group serves twice: ownChildren() copies the four autofocus entries from it, and the base
// constructor reads the common ones and carries over whatever is left.
HardwareAutofocus::HardwareAutofocus(const GroupProperty& group) : Annotations(group, ownChildren(group)) {}

HardwareAutofocus::HardwareAutofocus(const HardwareAutofocus& other) = default;

HardwareAutofocus& HardwareAutofocus::operator=(const HardwareAutofocus& other)
{
    // The four autofocus values are children of the group, so the base assignment already covers
    // them.
    Annotations::operator=(other);
    return *this;
}

HardwareAutofocus::~HardwareAutofocus() = default;

// Both constructors supply a child for each of these four keys, with the property type named here;
// a change of type must be made in both ownChildren() overloads as well.
ZV_ANNOTATION_ACCESSORS(HardwareAutofocus, FloatProperty, sensitivity, SENSITIVITY_KEY)
ZV_ANNOTATION_ACCESSORS(HardwareAutofocus, FloatProperty, axisX, AXIS_X_KEY)
ZV_ANNOTATION_ACCESSORS(HardwareAutofocus, FloatProperty, axisY, AXIS_Y_KEY)
ZV_ANNOTATION_ACCESSORS(HardwareAutofocus, IntProperty, iteration, ITERATION_KEY)

std::shared_ptr<Property> HardwareAutofocus::clone() const
{
    return std::make_shared<HardwareAutofocus>(*this);
}

} // namespace zv::annotations
