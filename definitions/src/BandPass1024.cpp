/*
 * Holds a band-pass as a versioned property group with two coordinates and a radius, and reads it
 * back from stored groups of different ages. A new record builds its children from plain numbers.
 * A stored group is first reduced to three numbers, with child names chosen by its version, and
 * then goes through the same constructor, so a loaded record has the current layout. The accessors
 * look children up by key and return references to them, so changes made through them act on the
 * record itself.
 */
#include "definitions/BandPass1024.h"

#include "RecordUtils.h"
#include "definitions/LogAndThrow.h"

#include <logging/Logger.h>
#include <properties/ValidationError.h>
#include <zvtools/Exception.h>

#include <vector>

namespace zv {

namespace {

const std::string BANDPASS_KEY = "bandpass";
const std::string I_KEY = "i";
const std::string J_KEY = "j";
const std::string RADIUS_KEY = "radius";
const std::string STORED_DISPLAY_NAME = "BandPass";

// Names of the values before the record was versioned, the preferred name first.
const std::vector<std::string> LEGACY_I_KEYS = {"bandpass_coord_i", "bandpass_x"};
const std::vector<std::string> LEGACY_J_KEYS = {"bandpass_coord_j", "bandpass_y"};
const std::vector<std::string> LEGACY_RADIUS_KEYS = {"bandpass_radius"};

// The radius is bounded below by 0.0, while the two coordinates get no explicit limits and may be
// negative.
GroupProperty::Children makeChildren(double i, double j, double radius)
{
    return {std::make_shared<NumericProperty<double>>(i, I_KEY, std::string()),
            std::make_shared<NumericProperty<double>>(j, J_KEY, std::string()),
            std::make_shared<NumericProperty<double>>(radius, RADIUS_KEY, std::string(), 0.0,
                                                      NumericProperty<double>::MAXIMUM_POSSIBLE_VALUE)};
}

// Reads one number under the name that fits the version. For version 0 the legacy names are tried
// in order, so a group holding both "bandpass_coord_i" and "bandpass_x" yields the former. If none
// is present, a ValidationError is thrown; a version that is neither 0 nor current gives a
// LogicError. A child of another type makes the cast throw std::bad_cast.
double storedValue(const GroupProperty& group, size_t version, const std::string& key,
                   const std::vector<std::string>& legacyKeys)
{
    if (version == 0) {
        for (const auto& legacy : legacyKeys) {
            if (group.hasChild(legacy))
                return dynamic_cast<const NumericProperty<double>&>(*group.at(legacy)).value();
        }
        const std::string message = "Invalid BandPass1024: cannot retrieve " + key;
        definitions::logAndThrow<ValidationError>(logger::located(ZV_HERE, message), message, spdlog::level::err);
    }
    if (version == BandPass1024::CURRENT_VERSION)
        return dynamic_cast<const NumericProperty<double>&>(*group.at(key)).value();
    const std::string message = "Unexpected BandPass1024 version " + std::to_string(version);
    definitions::logAndThrow<LogicError>(logger::located(ZV_HERE, message), message, spdlog::level::err);
}

BandPass1024 fromStored(const GroupProperty& group)
{
    // The version is read once and decides the names for all three values, so a group cannot mix
    // old and new names.
    const size_t version = VersionedGroupProperty::versionOf(group);
    const double radius = storedValue(group, version, RADIUS_KEY, LEGACY_RADIUS_KEYS);
    const double j = storedValue(group, version, J_KEY, LEGACY_J_KEYS);
    const double i = storedValue(group, version, I_KEY, LEGACY_I_KEYS);
    // The display name is a fixed one; whatever the stored group carried is not taken over.
    return BandPass1024(i, j, radius, STORED_DISPLAY_NAME);
}

} // namespace

BandPass1024::BandPass1024(double i, double j, double radius, const std::string& displayName)
    : VersionedGroupProperty(CURRENT_VERSION, makeChildren(i, j, radius), BANDPASS_KEY, displayName)
{
}

BandPass1024::BandPass1024(const GroupProperty& group) : BandPass1024(fromStored(group)) {}

BandPass1024::BandPass1024(const BandPass1024& other) = default;

BandPass1024& BandPass1024::operator=(const BandPass1024& other)
{
    // Children are held by shared pointer, so they are cloned; sharing them would let a change in
    // one record show up in the other.
    if (this != &other)
        GroupProperty::setValue(definitions::detail::cloneChildren(other.value()));
    return *this;
}

BandPass1024::~BandPass1024() = default;

const std::string& BandPass1024::prop_key()
{
    return BANDPASS_KEY;
}

NumericProperty<double>& BandPass1024::coordI()
{
    return dynamic_cast<NumericProperty<double>&>(*at(I_KEY));
}
const NumericProperty<double>& BandPass1024::coordI() const
{
    return dynamic_cast<const NumericProperty<double>&>(*at(I_KEY));
}
NumericProperty<double>& BandPass1024::coordJ()
{
    return dynamic_cast<NumericProperty<double>&>(*at(J_KEY));
}
const NumericProperty<double>& BandPass1024::coordJ() const
{
    return dynamic_cast<const NumericProperty<double>&>(*at(J_KEY));
}
NumericProperty<double>& BandPass1024::radius()
{
    return dynamic_cast<NumericProperty<double>&>(*at(RADIUS_KEY));
}
const NumericProperty<double>& BandPass1024::radius() const
{
    return dynamic_cast<const NumericProperty<double>&>(*at(RADIUS_KEY));
}

std::shared_ptr<Property> BandPass1024::clone() const
{
    // Copies as the concrete type, so a clone made through a Property pointer is still a
    // BandPass1024.
    return std::make_shared<BandPass1024>(*this);
}

} // namespace zv
