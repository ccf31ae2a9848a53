#pragma once

#include "framestore/annotations/Annotations.h"

#include <properties/composite_types/Size3DProperty.h>

namespace zv::annotations {

/// The record of a stained refractive-index volume. Children after the base ones, in order:
/// "voxel_size", "depth", "min_ri_value", "max_ri_value", "min_ri_grad", "max_ri_grad".
class VolumeAnnotations : public Annotations
{
public:
    /// Width, height and depth of a voxel in metres, named "voxel_size" / "Voxel Size".
    class VoxelSize : public Size3DProperty
    {
    public:
        VoxelSize(const Distance& width, const Distance& height, const Distance& depth);
        /// The group must be named exactly "voxel_size" (ValidationError otherwise).
        explicit VoxelSize(const GroupProperty& group);
        VoxelSize(const VoxelSize& other);
        /// Takes over the other's child objects themselves: the two then share them.
        VoxelSize& operator=(const VoxelSize& other);
        ~VoxelSize() override;

        std::shared_ptr<Property> clone() const override;
    };

    VolumeAnnotations(const VoxelSize& voxelSize, int depth, RIType minRIValue, RIType maxRIValue, double minRIGradient,
                      double maxRIGradient, const Annotations& base);
    explicit VolumeAnnotations(const GroupProperty& group);
    VolumeAnnotations(const VolumeAnnotations& other);
    VolumeAnnotations& operator=(const VolumeAnnotations& other);
    ~VolumeAnnotations() override;

    VoxelSize& voxelSize();
    const VoxelSize& voxelSize() const;
    IntProperty& depth();
    const IntProperty& depth() const;
    RIProperty& minRIValue();
    const RIProperty& minRIValue() const;
    RIProperty& maxRIValue();
    const RIProperty& maxRIValue() const;
    FloatProperty& minRIGradientValue();
    const FloatProperty& minRIGradientValue() const;
    FloatProperty& maxRIGradientValue();
    const FloatProperty& maxRIGradientValue() const;

    std::shared_ptr<Property> clone() const override;
};

} // namespace zv::annotations
