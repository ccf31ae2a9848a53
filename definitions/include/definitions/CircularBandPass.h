#pragma once

#include <properties/GroupProperty.h>
#include <properties/NumericProperty.h>

#include <memory>
#include <string>

namespace zv {

/// A circular band-pass window in physical units: centre "x", "y" and "radius", all spectral
/// distances (reciprocal metres). It has no fixed key: callers name it.
class CircularBandPass : public GroupProperty
{
public:
    CircularBandPass(const SpectralDistance& x, const SpectralDistance& y, const SpectralDistance& radius,
                     const std::string& name, const std::string& displayName);
    /// Keeps the stored group's name and display name.
    explicit CircularBandPass(const GroupProperty& group);
    CircularBandPass(const CircularBandPass& other);
    CircularBandPass& operator=(const CircularBandPass& other);
    ~CircularBandPass() override;

    NumericProperty<SpectralDistance>& x();
    const NumericProperty<SpectralDistance>& x() const;
    NumericProperty<SpectralDistance>& y();
    const NumericProperty<SpectralDistance>& y() const;
    NumericProperty<SpectralDistance>& radius();
    const NumericProperty<SpectralDistance>& radius() const;

    std::shared_ptr<Property> clone() const override;
};

} // namespace zv
