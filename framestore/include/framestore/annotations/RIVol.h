#pragma once

#include "framestore/annotations/Annotations.h"

#include <properties/composite_types/Size3DProperty.h>

#include <string>

namespace zv::annotations {

/// The record of a refractive-index volume (real or imaginary part). Children after the base
/// ones, in order: "voxel_size", "depth", "mounting_medium_name", "mounting_medium_ri",
/// "min_ri_value", "max_ri_value", "reconstruction_failed", "has_quality_warning",
/// "unwrapped_hologram_count", "carrier_wave_mean_radius".
class RIVol : public Annotations
{
public:
    /// Width, height and depth of a voxel in metres, named "voxel_size", no display name.
    class VoxelSize : public Size3DProperty
    {
    public:
        VoxelSize(const Distance& width, const Distance& height, const Distance& depth);
        /// The group must be named exactly "voxel_size" (ValidationError otherwise).
        explicit VoxelSize(const GroupProperty& group);
        VoxelSize(const VoxelSize& other);
        /// Takes copies of the other's values; this voxel size shares nothing with the other.
        VoxelSize& operator=(const VoxelSize& other);
        ~VoxelSize() override;

        std::shared_ptr<Property> clone() const override;
    };

    RIVol(const VoxelSize& voxelSize, int depth, const std::string& mountingMediumName, RIType mountingMediumRI,
          RIType minRIValue, RIType maxRIValue, bool reconstructionFailed, bool hasQualityWarning,
          int unwrappedHologramCount, double carrierWavesMeanRadius, const Annotations& base);
    explicit RIVol(const GroupProperty& group);
    RIVol(const RIVol& other);
    RIVol& operator=(const RIVol& other);
    ~RIVol() override;

    VoxelSize& voxelSize();
    const VoxelSize& voxelSize() const;
    IntProperty& depth();
    const IntProperty& depth() const;
    StringProperty& mountingMediumName();
    const StringProperty& mountingMediumName() const;
    RIProperty& mountingMediumRI();
    const RIProperty& mountingMediumRI() const;
    RIProperty& minRIValue();
    const RIProperty& minRIValue() const;
    RIProperty& maxRIValue();
    const RIProperty& maxRIValue() const;
    BoolProperty& reconstructionFailed();
    const BoolProperty& reconstructionFailed() const;
    BoolProperty& hasQualityWarning();
    const BoolProperty& hasQualityWarning() const;
    IntProperty& unwrappedHologramCount();
    const IntProperty& unwrappedHologramCount() const;
    FloatProperty& carrierWavesMeanRadius();
    const FloatProperty& carrierWavesMeanRadius() const;

    std::shared_ptr<Property> clone() const override;
};

} // namespace zv::annotations
