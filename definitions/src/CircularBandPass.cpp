/*
 * Holds a circular band-pass as a property group of two centre coordinates and a radius, all
 * spectral distances. Construction from values and from a stored group both end in the same child
 * layout, and the accessors find the children by key. Copies and assignments work on cloned
 * children so that two records do not share state.
 */
#include "definitions/CircularBandPass.h"

#include "RecordUtils.h"

namespace zv {

namespace {

const std::string X_KEY = "x";
const std::string Y_KEY = "y";
const std::string RADIUS_KEY = "radius";

using SpectralProperty = NumericProperty<SpectralDistance>;

GroupProperty::Children makeChildren(const SpectralDistance& x, const SpectralDistance& y,
                                     const SpectralDistance& radius)
{
    return {std::make_shared<SpectralProperty>(x, X_KEY, "X"), std::make_shared<SpectralProperty>(y, Y_KEY, "Y"),
            std::make_shared<SpectralProperty>(radius, RADIUS_KEY, "Radius")};
}

// Extracts the three values and rebuilds the record from them, keeping the group's name and
// display name. A child that is not a spectral property makes the cast throw std::bad_cast, so a
// group with the right keys but other value types is refused.
CircularBandPass fromStored(const GroupProperty& group)
{
    const SpectralDistance radius = dynamic_cast<const SpectralProperty&>(*group.at(RADIUS_KEY)).value();
    const SpectralDistance y = dynamic_cast<const SpectralProperty&>(*group.at(Y_KEY)).value();
    const SpectralDistance x = dynamic_cast<const SpectralProperty&>(*group.at(X_KEY)).value();
    return CircularBandPass(x, y, radius, group.name(), group.displayName());
}

} // namespace

CircularBandPass::CircularBandPass(const SpectralDistance& x, const SpectralDistance& y, const SpectralDistance& radius,
                                   const std::string& name, const std::string& displayName)
    : GroupProperty(makeChildren(x, y, radius), name, displayName)
{
}

// The children come from fromStored; the display name has to be set again afterwards, once the
// base group exists.
CircularBandPass::CircularBandPass(const GroupProperty& group) : CircularBandPass(fromStored(group))
{
    // A stored empty display name stays empty instead of being derived again.
    setDisplayName(group.displayName());
}

CircularBandPass::CircularBandPass(const CircularBandPass& other) = default;

CircularBandPass& CircularBandPass::operator=(const CircularBandPass& other)
{
    // The guard skips needless cloning on self-assignment. Otherwise the new children are deep
    // copies, since the child pointers are shared ones and would tie the two records together.
    if (this != &other)
        GroupProperty::setValue(definitions::detail::cloneChildren(other.value()));
    return *this;
}

CircularBandPass::~CircularBandPass() = default;

NumericProperty<SpectralDistance>& CircularBandPass::x()
{
    // The reference cast throws std::bad_cast if the child under this key has been replaced by one
    // of another type.
    return dynamic_cast<SpectralProperty&>(*at(X_KEY));
}
const NumericProperty<SpectralDistance>& CircularBandPass::x() const
{
    return dynamic_cast<const SpectralProperty&>(*at(X_KEY));
}
NumericProperty<SpectralDistance>& CircularBandPass::y()
{
    return dynamic_cast<SpectralProperty&>(*at(Y_KEY));
}
const NumericProperty<SpectralDistance>& CircularBandPass::y() const
{
    return dynamic_cast<const SpectralProperty&>(*at(Y_KEY));
}
NumericProperty<SpectralDistance>& CircularBandPass::radius()
{
    return dynamic_cast<SpectralProperty&>(*at(RADIUS_KEY));
}
const NumericProperty<SpectralDistance>& CircularBandPass::radius() const
{
    return dynamic_cast<const SpectralProperty&>(*at(RADIUS_KEY));
}

std::shared_ptr<Property> CircularBandPass::clone() const
{
    return std::make_shared<CircularBandPass>(*this);
}

} // namespace zv
