/*
 * Builds a volume record of six children: voxel size, depth, and the minimum and maximum of RI
 * value and RI gradient. Plain values and stored groups go through separate ownChildren overloads
 * that return the same order, and the result passes to the Annotations constructor, which adds the
 * common children. The accessors find each child by key and expected class. PlaneAnnotations
 * builds on this record and appends its "z".
 */
#include "framestore/annotations/VolumeAnnotations.h"

#include "AnnotationChildren.h"
#include "VoxelSizeName.h"

namespace zv::annotations {

namespace {

using namespace detail;

// A label for display, separate from the key under which the child is found.
const std::string VOXEL_SIZE_DISPLAY_NAME = "Voxel Size";

GroupProperty::Children ownChildren(const VolumeAnnotations::VoxelSize& voxelSize, int depth, RIType minRIValue,
                                    RIType maxRIValue, double minRIGradient, double maxRIGradient)
{
    // The voxel size is cloned so that later changes to the caller's object do not reach the
    // record; the other children are made new from the values.
    return {voxelSize.clone(),
            newChild<IntProperty>(depth, DEPTH_KEY),
            newChild<RIProperty>(minRIValue, MIN_RI_VALUE_KEY),
            newChild<RIProperty>(maxRIValue, MAX_RI_VALUE_KEY),
            newChild<FloatProperty>(minRIGradient, MIN_RI_GRAD_KEY),
            newChild<FloatProperty>(maxRIGradient, MAX_RI_GRAD_KEY)};
}

GroupProperty::Children ownChildren(const GroupProperty& group)
{
    // The child is made into this class's own VoxelSize, because voxelSize() asks for that type.
    // RIVol has a separate class of the same name.
    auto voxelSize =
        std::make_shared<VolumeAnnotations::VoxelSize>(readChild<VolumeAnnotations::VoxelSize>(group, VOXEL_SIZE_KEY));
    auto depth = copyChild<IntProperty>(group, DEPTH_KEY);
    auto minRIValue = copyChild<RIProperty>(group, MIN_RI_VALUE_KEY);
    auto maxRIValue = copyChild<RIProperty>(group, MAX_RI_VALUE_KEY);
    auto minRIGradient = copyChild<FloatProperty>(group, MIN_RI_GRAD_KEY);
    auto maxRIGradient = copyChild<FloatProperty>(group, MAX_RI_GRAD_KEY);
    return {voxelSize, depth, minRIValue, maxRIValue, minRIGradient, maxRIGradient};
}

} // namespace

VolumeAnnotations::VoxelSize::VoxelSize(const Distance& width, const Distance& height, const Distance& depth)
    : Size3DProperty(width, height, depth, VOXEL_SIZE_KEY, VOXEL_SIZE_DISPLAY_NAME)
{
    checkVoxelSizeValues(width, height, depth);
}

VolumeAnnotations::VoxelSize::VoxelSize(const GroupProperty& group) : Size3DProperty(group)
{
    // On this path the name is checked and not the sides. The group's display name is kept, so a
    // size stored with another label does not change to "Voxel Size".
    checkVoxelSizeName(name());
    setDisplayName(group.displayName());
}

VolumeAnnotations::VoxelSize::VoxelSize(const VoxelSize& other) = default;

VolumeAnnotations::VoxelSize& VolumeAnnotations::VoxelSize::operator=(const VoxelSize& other)
{
    setValue(other.value());
    return *this;
}

VolumeAnnotations::VoxelSize::~VoxelSize() = default;

std::shared_ptr<Property> VolumeAnnotations::VoxelSize::clone() const
{
    return std::make_shared<VoxelSize>(*this);
}

VolumeAnnotations::VolumeAnnotations(const VoxelSize& voxelSize, int depth, RIType minRIValue, RIType maxRIValue,
                                     double minRIGradient, double maxRIGradient, const Annotations& base)
    : Annotations(base.timepoint().value(), base.location(), base.gridscanIndex().value(), base.cycleNumber().value(),
                  ownChildren(voxelSize, depth, minRIValue, maxRIValue, minRIGradient, maxRIGradient))
{
}

// Children of the group that ownChildren does not ask for stay with the record through
// Annotations, which is how PlaneAnnotations gets its "z" when it is read.
VolumeAnnotations::VolumeAnnotations(const GroupProperty& group) : Annotations(group, ownChildren(group)) {}

VolumeAnnotations::VolumeAnnotations(const VolumeAnnotations& other) = default;

VolumeAnnotations& VolumeAnnotations::operator=(const VolumeAnnotations& other)
{
    Annotations::operator=(other);
    return *this;
}

VolumeAnnotations::~VolumeAnnotations() = default;

VolumeAnnotations::VoxelSize& VolumeAnnotations::voxelSize()
{
    // Both overloads name the same key and class; a change to one of them, or to the class made in
    // ownChildren, has to be made in the other places too.
    return child<VoxelSize>(VOXEL_SIZE_KEY);
}

const VolumeAnnotations::VoxelSize& VolumeAnnotations::voxelSize() const
{
    return child<VoxelSize>(VOXEL_SIZE_KEY);
}

IntProperty& VolumeAnnotations::depth()
{
    return child<IntProperty>(DEPTH_KEY);
}

const IntProperty& VolumeAnnotations::depth() const
{
    return child<IntProperty>(DEPTH_KEY);
}

RIProperty& VolumeAnnotations::minRIValue()
{
    return child<RIProperty>(MIN_RI_VALUE_KEY);
}

const RIProperty& VolumeAnnotations::minRIValue() const
{
    return child<RIProperty>(MIN_RI_VALUE_KEY);
}

RIProperty& VolumeAnnotations::maxRIValue()
{
    return child<RIProperty>(MAX_RI_VALUE_KEY);
}

const RIProperty& VolumeAnnotations::maxRIValue() const
{
    return child<RIProperty>(MAX_RI_VALUE_KEY);
}

FloatProperty& VolumeAnnotations::minRIGradientValue()
{
    return child<FloatProperty>(MIN_RI_GRAD_KEY);
}

const FloatProperty& VolumeAnnotations::minRIGradientValue() const
{
    return child<FloatProperty>(MIN_RI_GRAD_KEY);
}

FloatProperty& VolumeAnnotations::maxRIGradientValue()
{
    return child<FloatProperty>(MAX_RI_GRAD_KEY);
}

const FloatProperty& VolumeAnnotations::maxRIGradientValue() const
{
    return child<FloatProperty>(MAX_RI_GRAD_KEY);
}

std::shared_ptr<Property> VolumeAnnotations::clone() const
{
    return std::make_shared<VolumeAnnotations>(*this);
}

} // namespace zv::annotations
