/*
 * Models a record of eleven keyed children in which one flag decides how much of a stored group
 * counts. The value constructor wraps the arguments with small typed helpers, and accessors cast
 * the children back to those same types. Reading a generic group starts from a complete default
 * record and replaces its children only when the stored flag is on. A switched-off group therefore
 * always reads as the defaults, whatever numbers it holds.
 */
#include "definitions/algorithm/RegularizationSettings.h"

#include "RecordUtils.h"
#include "algorithm/ChildCast.h"

#include <properties/ChildAccess.h>

namespace zv {

namespace {

using definitions::detail::childCast;
using definitions::detail::cloneChildren;

const std::string REGULARIZATION_SETTINGS_KEY = "regularization_settings";
const std::string ENABLED_KEY = "enabled";
const std::string RI_BACKGROUND_KEY = "ri_background";
const std::string RI_DIFF_THRESHOLD_KEY = "ri_diff_convergence_threshold";
const std::string UNCONVERGED_PIXELS_THRESHOLD_KEY = "unconverged_pixels_count_convergence_threshold";
const std::string MAXIMUM_ITERATIONS_KEY = "maximum_iterations";
const std::string FOURIER_WINDOW_RADIUS_KEY = "fourier_window_radius";
const std::string FOURIER_WINDOW_BOTTOM_KEY = "fourier_window_bottom";
const std::string FOURIER_WINDOW_TOP_KEY = "fourier_window_top";
const std::string FOURIER_WINDOW_RADIAL_APOD_KEY = "fourier_window_radial_apod";
const std::string FOURIER_WINDOW_AXIAL_APOD_KEY = "fourier_window_axial_apod";
// The key lacks the "On" that ends the accessor name nonPositivityOn(); groups are matched by the
// key.
const std::string NON_POSITIVITY_KEY = "non_positivity";

// The helpers return the base pointer so that their results fit in one braced child list. Each
// fixes the property class, which must be the one the matching accessor casts to.
std::shared_ptr<Property> real(double value, const std::string& key)
{
    return std::make_shared<NumericProperty<double>>(value, key, std::string());
}

std::shared_ptr<Property> integer(int value, const std::string& key)
{
    return std::make_shared<NumericProperty<int>>(value, key, std::string());
}

// Flags are stored as SimpleProperty<bool>, not as a NumericProperty, so reading one through the
// numeric helpers would ask for the wrong class.
std::shared_ptr<Property> flag(bool value, const std::string& key)
{
    return std::make_shared<SimpleProperty<bool>>(value, key, std::string());
}

// Reads what real() wrote; the two must go on naming the same property class.
double realChild(const GroupProperty& group, const std::string& key)
{
    return childAs<NumericProperty<double>>(group, key).value();
}

int intChild(const GroupProperty& group, const std::string& key)
{
    return childAs<NumericProperty<int>>(group, key).value();
}

} // namespace

// Several neighbouring parameters share a type, such as fourierWindowBottom and fourierWindowTop
// or the two apodizations, so arguments in the wrong order compile silently. The values are stored
// as given.
RegularizationSettings::RegularizationSettings(bool enabled, RIType riBackground, double riDiffConvergenceThreshold,
                                               int unconvergedPixelsCountConvergenceThreshold, int maximumIterations,
                                               double fourierWindowRadius, int fourierWindowBottom,
                                               int fourierWindowTop, double fourierWindowRadialApod,
                                               double fourierWindowAxialApod, bool nonPositivity)
    : GroupProperty(
        {flag(enabled, ENABLED_KEY),
         std::make_shared<NumericProperty<RIType>>(riBackground, RI_BACKGROUND_KEY, std::string()),
         real(riDiffConvergenceThreshold, RI_DIFF_THRESHOLD_KEY),
         integer(unconvergedPixelsCountConvergenceThreshold, UNCONVERGED_PIXELS_THRESHOLD_KEY),
         integer(maximumIterations, MAXIMUM_ITERATIONS_KEY), real(fourierWindowRadius, FOURIER_WINDOW_RADIUS_KEY),
         integer(fourierWindowBottom, FOURIER_WINDOW_BOTTOM_KEY), integer(fourierWindowTop, FOURIER_WINDOW_TOP_KEY),
         real(fourierWindowRadialApod, FOURIER_WINDOW_RADIAL_APOD_KEY),
         real(fourierWindowAxialApod, FOURIER_WINDOW_AXIAL_APOD_KEY), flag(nonPositivity, NON_POSITIVITY_KEY)},
        REGULARIZATION_SETTINGS_KEY, std::string())
{
}

// These values do more than fill a new record: they are also what a switched-off stored group
// reads as. Changing one changes the result for those groups too. The window bounds are signed,
// with the bottom at -16 and the top at 10.
RegularizationSettings::RegularizationSettings()
    : RegularizationSettings(false, RIType(1.33), 1e-6, 0, 2000, 128.0, -16, 10, 0.125, 0.125, false)
{
}

// Delegating first means the record is complete before the group is looked at, so the early return
// leaves valid children behind. A group with enabled off and maximum_iterations at 50 comes out
// with 2000. The flag itself is required even so: without it the lookup throws std::out_of_range,
// and a child of another class gives std::bad_cast.
RegularizationSettings::RegularizationSettings(const GroupProperty& group) : RegularizationSettings()
{
    // A switched-off record was never tuned: whatever else it holds is neither read nor checked.
    if (!dynamic_cast<const SimpleProperty<bool>&>(*group.at(ENABLED_KEY)).value())
        return;
    // From here on the flag is known to be on, and the remaining ten children are read in
    // constructor order. If a read throws, construction fails as a whole, so no half-read record
    // can reach the caller.
    const RIType background = childAs<NumericProperty<RIType>>(group, RI_BACKGROUND_KEY).value();
    const double riDiff = realChild(group, RI_DIFF_THRESHOLD_KEY);
    const int unconverged = intChild(group, UNCONVERGED_PIXELS_THRESHOLD_KEY);
    const int iterations = intChild(group, MAXIMUM_ITERATIONS_KEY);
    const double radius = realChild(group, FOURIER_WINDOW_RADIUS_KEY);
    const int bottom = intChild(group, FOURIER_WINDOW_BOTTOM_KEY);
    const int top = intChild(group, FOURIER_WINDOW_TOP_KEY);
    const double radial = realChild(group, FOURIER_WINDOW_RADIAL_APOD_KEY);
    const double axial = realChild(group, FOURIER_WINDOW_AXIAL_APOD_KEY);
    const bool nonPositivity = childAs<SimpleProperty<bool>>(group, NON_POSITIVITY_KEY).value();
    // The flag is passed as a literal because the early return has already dealt with the other
    // case. Building a full record reuses the value constructor, so keys and property classes are
    // not repeated here.
    const RegularizationSettings stored(true, background, riDiff, unconverged, iterations, radius, bottom, top, radial,
                                        axial, nonPositivity);
    // The local record ends with this constructor, and its children are cloned to replace the
    // defaults.
    GroupProperty::setValue(cloneChildren(stored.value()));
}

// Copying keeps the numbers of a switched-off record, unlike construction from a group. The static
// type decides which one runs: a disabled record with 50 iterations stays at 50 when passed as
// RegularizationSettings, but becomes 2000 when passed as a const GroupProperty reference.
RegularizationSettings::RegularizationSettings(const RegularizationSettings& other) = default;

// Takes the children as they are, whether or not the flag is on, and leaves the display name
// alone.
RegularizationSettings& RegularizationSettings::operator=(const RegularizationSettings& other)
{
    if (this != &other)
        GroupProperty::setValue(cloneChildren(other.value()));
    return *this;
}

RegularizationSettings::~RegularizationSettings() = default;

const std::string& RegularizationSettings::prop_key()
{
    return REGULARIZATION_SETTINGS_KEY;
}

// Switching the flag through this reference does not touch the other children; the defaults come
// into play when a group is read, not when the flag changes.
SimpleProperty<bool>& RegularizationSettings::enabled()
{
    return childCast<SimpleProperty<bool>>(*this, ENABLED_KEY);
}
const SimpleProperty<bool>& RegularizationSettings::enabled() const
{
    return childCast<SimpleProperty<bool>>(*this, ENABLED_KEY);
}
NumericProperty<RIType>& RegularizationSettings::riBackground()
{
    return childCast<NumericProperty<RIType>>(*this, RI_BACKGROUND_KEY);
}
const NumericProperty<RIType>& RegularizationSettings::riBackground() const
{
    return childCast<NumericProperty<RIType>>(*this, RI_BACKGROUND_KEY);
}
NumericProperty<double>& RegularizationSettings::riDiffConvergenceThreshold()
{
    return childCast<NumericProperty<double>>(*this, RI_DIFF_THRESHOLD_KEY);
}
const NumericProperty<double>& RegularizationSettings::riDiffConvergenceThreshold() const
{
    return childCast<NumericProperty<double>>(*this, RI_DIFF_THRESHOLD_KEY);
}
// An int child, unlike the threshold before it, which is a double; the two thresholds cannot share
// a helper or a cast.
NumericProperty<int>& RegularizationSettings::unconvergedPixelsCountConvergenceThreshold()
{
    return childCast<NumericProperty<int>>(*this, UNCONVERGED_PIXELS_THRESHOLD_KEY);
}
const NumericProperty<int>& RegularizationSettings::unconvergedPixelsCountConvergenceThreshold() const
{
    return childCast<NumericProperty<int>>(*this, UNCONVERGED_PIXELS_THRESHOLD_KEY);
}
NumericProperty<int>& RegularizationSettings::maximumIterations()
{
    return childCast<NumericProperty<int>>(*this, MAXIMUM_ITERATIONS_KEY);
}
const NumericProperty<int>& RegularizationSettings::maximumIterations() const
{
    return childCast<NumericProperty<int>>(*this, MAXIMUM_ITERATIONS_KEY);
}
NumericProperty<double>& RegularizationSettings::fourierWindowRadius()
{
    return childCast<NumericProperty<double>>(*this, FOURIER_WINDOW_RADIUS_KEY);
}
const NumericProperty<double>& RegularizationSettings::fourierWindowRadius() const
{
    return childCast<NumericProperty<double>>(*this, FOURIER_WINDOW_RADIUS_KEY);
}
NumericProperty<int>& RegularizationSettings::fourierWindowBottom()
{
    return childCast<NumericProperty<int>>(*this, FOURIER_WINDOW_BOTTOM_KEY);
}
const NumericProperty<int>& RegularizationSettings::fourierWindowBottom() const
{
    return childCast<NumericProperty<int>>(*this, FOURIER_WINDOW_BOTTOM_KEY);
}
NumericProperty<int>& RegularizationSettings::fourierWindowTop()
{
    return childCast<NumericProperty<int>>(*this, FOURIER_WINDOW_TOP_KEY);
}
const NumericProperty<int>& RegularizationSettings::fourierWindowTop() const
{
    return childCast<NumericProperty<int>>(*this, FOURIER_WINDOW_TOP_KEY);
}
NumericProperty<double>& RegularizationSettings::fourierWindowRadialApod()
{
    return childCast<NumericProperty<double>>(*this, FOURIER_WINDOW_RADIAL_APOD_KEY);
}
const NumericProperty<double>& RegularizationSettings::fourierWindowRadialApod() const
{
    return childCast<NumericProperty<double>>(*this, FOURIER_WINDOW_RADIAL_APOD_KEY);
}
NumericProperty<double>& RegularizationSettings::fourierWindowAxialApod()
{
    return childCast<NumericProperty<double>>(*this, FOURIER_WINDOW_AXIAL_APOD_KEY);
}
const NumericProperty<double>& RegularizationSettings::fourierWindowAxialApod() const
{
    return childCast<NumericProperty<double>>(*this, FOURIER_WINDOW_AXIAL_APOD_KEY);
}
SimpleProperty<bool>& RegularizationSettings::nonPositivityOn()
{
    return childCast<SimpleProperty<bool>>(*this, NON_POSITIVITY_KEY);
}
const SimpleProperty<bool>& RegularizationSettings::nonPositivityOn() const
{
    return childCast<SimpleProperty<bool>>(*this, NON_POSITIVITY_KEY);
}

// Uses the copy constructor, so a clone of a switched-off record keeps its numbers.
std::shared_ptr<Property> RegularizationSettings::clone() const
{
    return std::make_shared<RegularizationSettings>(*this);
}

} // namespace zv
