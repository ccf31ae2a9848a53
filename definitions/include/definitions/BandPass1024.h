#pragma once

#include <properties/GroupProperty.h>
#include <properties/NumericProperty.h>
#include <properties/VersionedGroupProperty.h>

#include <memory>
#include <string>

namespace zv {

/// The circular band-pass window that the reconstruction applies: centre (i, j) and radius in
/// plain numbers. Children, in order: "i", "j", "radius" (>= 0), "version" (1). Groups stored
/// before the version child existed name the values "bandpass_coord_i"/"bandpass_x",
/// "bandpass_coord_j"/"bandpass_y" and "bandpass_radius"; they are read and written back as
/// version 1.
class BandPass1024 : public VersionedGroupProperty
{
public:
    static constexpr size_t CURRENT_VERSION = 1;

    BandPass1024(double i, double j, double radius, const std::string& displayName);
    /// Reads any known layout; the result has the display name "BandPass".
    explicit BandPass1024(const GroupProperty& group);
    BandPass1024(const BandPass1024& other);
    /// Takes the other's values; this record keeps its names and shares nothing with the other.
    BandPass1024& operator=(const BandPass1024& other);
    ~BandPass1024() override;

    static const std::string& prop_key();

    NumericProperty<double>& coordI();
    const NumericProperty<double>& coordI() const;
    NumericProperty<double>& coordJ();
    const NumericProperty<double>& coordJ() const;
    NumericProperty<double>& radius();
    const NumericProperty<double>& radius() const;

    std::shared_ptr<Property> clone() const override;
};

} // namespace zv
