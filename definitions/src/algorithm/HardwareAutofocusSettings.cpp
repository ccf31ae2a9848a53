/*
 * Builds and reads a named group of five settings, held as child properties looked up by string
 * key rather than as C++ members. Values go in through makeChildren, which wraps them in typed
 * properties, and come out through accessors that find a child by key and cast it to that same
 * type. A stored generic group takes a longer path: fromStored extracts plain values and hands
 * them to the value constructor, so the record is built anew. Writing, reading and access share
 * the key constants and must agree on both key and type.
 */
#include "definitions/algorithm/HardwareAutofocusSettings.h"

#include "RecordUtils.h"
#include "algorithm/ChildCast.h"

#include <properties/ChildAccess.h>

namespace zv {

namespace {

using definitions::detail::childCast;
using definitions::detail::cloneChildren;
using AxisList = HardwareAutofocusSettings::AxisList;

const std::string HARDWARE_AUTOFOCUS_SETTINGS_KEY = "hardware_autofocus_settings";
const std::string NB_SHOTS_KEY = "nb_shots";
const std::string MAX_ITERATIONS_KEY = "max_iterations";
const std::string MIN_STAGE_DISPLACEMENT_KEY = "min_stage_displacement";
const std::string SENSITIVITY_KEY = "sensitivity";
const std::string SENSITIVITY_AXIS_KEY = "sensitivity_axis";
const std::string AXIS_0_KEY = "axis_0";
const std::string AXIS_1_KEY = "axis_1";

// The constructor takes micrometres while a stored Distance counts metres, so fromStored needs
// this factor. The other direction is left to the Distance conversion in makeChildren.
constexpr double MICROMETRES_PER_METRE = 1000000.0;

// The class given to make_shared must match the one the accessor casts to. Storing the
// displacement as DistanceMicrometres, for example, would make minStageDisplacement() throw
// std::bad_cast.
GroupProperty::Children makeChildren(int nbShots, int maxIterations, const DistanceMicrometres& minStageDisplacement,
                                     double sensitivity, const std::array<double, 2>& sensitivityAxis)
{
    // Array order becomes list order, which matters because fromStored picks the two components up
    // by position, not by name.
    const AxisList axis({NumericProperty<double>(sensitivityAxis[0], AXIS_0_KEY, std::string()),
                         NumericProperty<double>(sensitivityAxis[1], AXIS_1_KEY, std::string())},
                        SENSITIVITY_AXIS_KEY, std::string());
    return {std::make_shared<NumericProperty<int>>(nbShots, NB_SHOTS_KEY, std::string()),
            std::make_shared<NumericProperty<int>>(maxIterations, MAX_ITERATIONS_KEY, std::string()),
            std::make_shared<NumericProperty<Distance>>(Distance(minStageDisplacement), MIN_STAGE_DISPLACEMENT_KEY,
                                                        std::string()),
            std::make_shared<NumericProperty<double>>(sensitivity, SENSITIVITY_KEY, std::string()), axis.clone()};
}

HardwareAutofocusSettings fromStored(const GroupProperty& group)
{
    const int nbShots = childAs<NumericProperty<int>>(group, NB_SHOTS_KEY).value();
    const int maxIterations = childAs<NumericProperty<int>>(group, MAX_ITERATIONS_KEY).value();
    // A stored count of 2e-7 metres times 1000000 gives 0.2, the micrometre figure the constructor
    // expects.
    const double metres = childAs<NumericProperty<Distance>>(group, MIN_STAGE_DISPLACEMENT_KEY).value().count();
    const double sensitivity = childAs<NumericProperty<double>>(group, SENSITIVITY_KEY).value();
    const AxisList axis = readChild<AxisList>(group, SENSITIVITY_AXIS_KEY);
    const std::array<double, 2> components = {axis[0].value(), axis[1].value()};
    return HardwareAutofocusSettings(nbShots, maxIterations, DistanceMicrometres(metres * MICROMETRES_PER_METRE),
                                     sensitivity, components);
}

} // namespace

HardwareAutofocusSettings::HardwareAutofocusSettings(int nbShots, int maxIterations,
                                                     const DistanceMicrometres& minStageDisplacement,
                                                     double sensitivity, const std::array<double, 2>& sensitivityAxis)
    : GroupProperty(makeChildren(nbShots, maxIterations, minStageDisplacement, sensitivity, sensitivityAxis),
                    HARDWARE_AUTOFOCUS_SETTINGS_KEY, std::string())
{
}

// The displacement of 0.2 is in micrometres, so the child ends up holding a Distance of 2e-7
// metres.
HardwareAutofocusSettings::HardwareAutofocusSettings()
    : HardwareAutofocusSettings(6, 3, DistanceMicrometres(0.2), 0.0, {0.0, 0.0})
{
}

// fromStored returns this very class, and that match beats the conversion to GroupProperty, so the
// delegation does not come back to this constructor.
HardwareAutofocusSettings::HardwareAutofocusSettings(const GroupProperty& group)
    : HardwareAutofocusSettings(fromStored(group))
{
}

HardwareAutofocusSettings::HardwareAutofocusSettings(const HardwareAutofocusSettings& other) = default;

// Moving a group would leave the source without children; a copy keeps both usable.
HardwareAutofocusSettings::HardwareAutofocusSettings(HardwareAutofocusSettings&& other)
    : GroupProperty(static_cast<const GroupProperty&>(other))
{
}

// Takes over the display name as well as the children. The children sit behind shared pointers,
// hence cloneChildren instead of passing on the pointers of the other record.
HardwareAutofocusSettings& HardwareAutofocusSettings::operator=(const HardwareAutofocusSettings& other)
{
    if (this != &other) {
        setDisplayName(other.displayName());
        GroupProperty::setValue(cloneChildren(other.value()));
    }
    return *this;
}

// The cast selects the copy assignment, so the source keeps its children, as with the move
// constructor.
HardwareAutofocusSettings& HardwareAutofocusSettings::operator=(HardwareAutofocusSettings&& other)
{
    return *this = static_cast<const HardwareAutofocusSettings&>(other);
}

HardwareAutofocusSettings::~HardwareAutofocusSettings() = default;

const std::string& HardwareAutofocusSettings::prop_key()
{
    return HARDWARE_AUTOFOCUS_SETTINGS_KEY;
}

NumericProperty<int>& HardwareAutofocusSettings::nbShots()
{
    return childCast<NumericProperty<int>>(*this, NB_SHOTS_KEY);
}
const NumericProperty<int>& HardwareAutofocusSettings::nbShots() const
{
    return childCast<NumericProperty<int>>(*this, NB_SHOTS_KEY);
}
NumericProperty<int>& HardwareAutofocusSettings::maxIterations()
{
    return childCast<NumericProperty<int>>(*this, MAX_ITERATIONS_KEY);
}
const NumericProperty<int>& HardwareAutofocusSettings::maxIterations() const
{
    return childCast<NumericProperty<int>>(*this, MAX_ITERATIONS_KEY);
}
// Callers get a Distance, not micrometres: for a default record value().count() is 2e-7, not 0.2.
NumericProperty<Distance>& HardwareAutofocusSettings::minStageDisplacement()
{
    return childCast<NumericProperty<Distance>>(*this, MIN_STAGE_DISPLACEMENT_KEY);
}
const NumericProperty<Distance>& HardwareAutofocusSettings::minStageDisplacement() const
{
    return childCast<NumericProperty<Distance>>(*this, MIN_STAGE_DISPLACEMENT_KEY);
}
NumericProperty<double>& HardwareAutofocusSettings::sensitivity()
{
    return childCast<NumericProperty<double>>(*this, SENSITIVITY_KEY);
}
const NumericProperty<double>& HardwareAutofocusSettings::sensitivity() const
{
    return childCast<NumericProperty<double>>(*this, SENSITIVITY_KEY);
}
AxisList& HardwareAutofocusSettings::sensitivityAxis()
{
    return childCast<AxisList>(*this, SENSITIVITY_AXIS_KEY);
}
const AxisList& HardwareAutofocusSettings::sensitivityAxis() const
{
    return childCast<AxisList>(*this, SENSITIVITY_AXIS_KEY);
}

// Copying as the concrete class keeps the dynamic type, which a copy made as a plain GroupProperty
// would lose.
std::shared_ptr<Property> HardwareAutofocusSettings::clone() const
{
    return std::make_shared<HardwareAutofocusSettings>(*this);
}

} // namespace zv
