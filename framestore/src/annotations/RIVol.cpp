/*
 * Builds a record of ten volume values on top of the common annotation children. Two overloads of
 * ownChildren make the list, one from plain values and one by reading a group, and both hand it in
 * the same order to the Annotations constructor. The accessors then look each child up by key and
 * class, which is why the voxel size is kept as its own nested type. Classes such as RIGradVol and
 * RIPlane derive from this record and add their own children.
 */
#include "framestore/annotations/RIVol.h"

#include "AnnotationChildren.h"
#include "VoxelSizeName.h"

namespace zv::annotations {

namespace {

using namespace detail;

const std::string MOUNTING_MEDIUM_NAME_KEY = "mounting_medium_name";
const std::string MOUNTING_MEDIUM_RI_KEY = "mounting_medium_ri";
const std::string RECONSTRUCTION_FAILED_KEY = "reconstruction_failed";
const std::string HAS_QUALITY_WARNING_KEY = "has_quality_warning";
const std::string UNWRAPPED_HOLOGRAM_COUNT_KEY = "unwrapped_hologram_count";
const std::string CARRIER_WAVE_MEAN_RADIUS_KEY = "carrier_wave_mean_radius";

GroupProperty::Children ownChildren(const RIVol::VoxelSize& voxelSize, int depth, const std::string& mountingMediumName,
                                    RIType mountingMediumRI, RIType minRIValue, RIType maxRIValue,
                                    bool reconstructionFailed, bool hasQualityWarning, int unwrappedHologramCount,
                                    double carrierWavesMeanRadius)
{
    // The clone gives the record a voxel size of its own, apart from the caller's object.
    return {voxelSize.clone(),
            newChild<IntProperty>(depth, DEPTH_KEY),
            newChild<StringProperty>(mountingMediumName, MOUNTING_MEDIUM_NAME_KEY),
            newChild<RIProperty>(mountingMediumRI, MOUNTING_MEDIUM_RI_KEY),
            newChild<RIProperty>(minRIValue, MIN_RI_VALUE_KEY),
            newChild<RIProperty>(maxRIValue, MAX_RI_VALUE_KEY),
            newChild<BoolProperty>(reconstructionFailed, RECONSTRUCTION_FAILED_KEY),
            newChild<BoolProperty>(hasQualityWarning, HAS_QUALITY_WARNING_KEY),
            newChild<IntProperty>(unwrappedHologramCount, UNWRAPPED_HOLOGRAM_COUNT_KEY),
            newChild<FloatProperty>(carrierWavesMeanRadius, CARRIER_WAVE_MEAN_RADIUS_KEY)};
}

GroupProperty::Children ownChildren(const GroupProperty& group)
{
    GroupProperty::Children children;
    // The size is rebuilt as RIVol::VoxelSize, whose constructor checks the name; the other nine
    // children are copied with their expected class.
    children.push_back(std::make_shared<RIVol::VoxelSize>(readChild<RIVol::VoxelSize>(group, VOXEL_SIZE_KEY)));
    children.push_back(copyChild<IntProperty>(group, DEPTH_KEY));
    children.push_back(copyChild<StringProperty>(group, MOUNTING_MEDIUM_NAME_KEY));
    children.push_back(copyChild<RIProperty>(group, MOUNTING_MEDIUM_RI_KEY));
    children.push_back(copyChild<RIProperty>(group, MIN_RI_VALUE_KEY));
    children.push_back(copyChild<RIProperty>(group, MAX_RI_VALUE_KEY));
    children.push_back(copyChild<BoolProperty>(group, RECONSTRUCTION_FAILED_KEY));
    children.push_back(copyChild<BoolProperty>(group, HAS_QUALITY_WARNING_KEY));
    children.push_back(copyChild<IntProperty>(group, UNWRAPPED_HOLOGRAM_COUNT_KEY));
    children.push_back(copyChild<FloatProperty>(group, CARRIER_WAVE_MEAN_RADIUS_KEY));
    return children;
}

} // namespace

RIVol::VoxelSize::VoxelSize(const Distance& width, const Distance& height, const Distance& depth)
    : Size3DProperty(width, height, depth, VOXEL_SIZE_KEY, std::string())
{
    checkVoxelSizeValues(width, height, depth);
    setDisplayName(std::string());
}

RIVol::VoxelSize::VoxelSize(const GroupProperty& group) : Size3DProperty(group)
{
    // A size read from a group has to bear the name "voxel_size", since the record looks it up
    // under that key. The display name is taken over from the group.
    checkVoxelSizeName(name());
    setDisplayName(group.displayName());
}

RIVol::VoxelSize::VoxelSize(const VoxelSize& other) = default;

RIVol::VoxelSize& RIVol::VoxelSize::operator=(const VoxelSize& other)
{
    // The value comes from a clone, so this size does not take over the children of other itself;
    // assigning a size to itself does nothing.
    if (this != &other)
        setValue(std::dynamic_pointer_cast<GroupProperty>(other.clone())->value());
    return *this;
}

RIVol::VoxelSize::~VoxelSize() = default;

std::shared_ptr<Property> RIVol::VoxelSize::clone() const
{
    return std::make_shared<VoxelSize>(*this);
}

// From base come the time point, location, gridscan index and cycle number. Should base be a
// longer record, its further children are left out.
RIVol::RIVol(const VoxelSize& voxelSize, int depth, const std::string& mountingMediumName, RIType mountingMediumRI,
             RIType minRIValue, RIType maxRIValue, bool reconstructionFailed, bool hasQualityWarning,
             int unwrappedHologramCount, double carrierWavesMeanRadius, const Annotations& base)
    : Annotations(base.timepoint().value(), base.location(), base.gridscanIndex().value(), base.cycleNumber().value(),
                  ownChildren(voxelSize, depth, mountingMediumName, mountingMediumRI, minRIValue, maxRIValue,
                              reconstructionFailed, hasQualityWarning, unwrappedHologramCount, carrierWavesMeanRadius))
{
}

// The argument's type picks the reading overload of ownChildren. Children it does not ask for are
// carried over by Annotations, and derived records rely on that for "z" or the gradient values.
RIVol::RIVol(const GroupProperty& group) : Annotations(group, ownChildren(group)) {}

RIVol::RIVol(const RIVol& other) = default;

RIVol& RIVol::operator=(const RIVol& other)
{
    Annotations::operator=(other);
    return *this;
}

RIVol::~RIVol() = default;

ZV_ANNOTATION_ACCESSORS(RIVol, RIVol::VoxelSize, voxelSize, VOXEL_SIZE_KEY)
ZV_ANNOTATION_ACCESSORS(RIVol, IntProperty, depth, DEPTH_KEY)
ZV_ANNOTATION_ACCESSORS(RIVol, StringProperty, mountingMediumName, MOUNTING_MEDIUM_NAME_KEY)
ZV_ANNOTATION_ACCESSORS(RIVol, RIProperty, mountingMediumRI, MOUNTING_MEDIUM_RI_KEY)
ZV_ANNOTATION_ACCESSORS(RIVol, RIProperty, minRIValue, MIN_RI_VALUE_KEY)
ZV_ANNOTATION_ACCESSORS(RIVol, RIProperty, maxRIValue, MAX_RI_VALUE_KEY)
ZV_ANNOTATION_ACCESSORS(RIVol, BoolProperty, reconstructionFailed, RECONSTRUCTION_FAILED_KEY)
ZV_ANNOTATION_ACCESSORS(RIVol, BoolProperty, hasQualityWarning, HAS_QUALITY_WARNING_KEY)
ZV_ANNOTATION_ACCESSORS(RIVol, IntProperty, unwrappedHologramCount, UNWRAPPED_HOLOGRAM_COUNT_KEY)
ZV_ANNOTATION_ACCESSORS(RIVol, FloatProperty, carrierWavesMeanRadius, CARRIER_WAVE_MEAN_RADIUS_KEY)

std::shared_ptr<Property> RIVol::clone() const
{
    // Copying as RIVol would cut a derived object down to this class, so the derived records
    // override clone() with their own type.
    return std::make_shared<RIVol>(*this);
}

} // namespace zv::annotations
