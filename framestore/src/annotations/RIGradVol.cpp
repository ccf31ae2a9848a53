/*
 * Adds four gradient values to an RIVol record. Both value constructors let RIVol build its
 * children first and then append the four through one shared helper, while the group constructor
 * appends nothing and checks that the base reading has brought them along. Reading and the
 * accessors find the values by key, so the keys tie the ways of building a record together.
 */
#include "framestore/annotations/RIGradVol.h"

#include "AnnotationChildren.h"

namespace zv::annotations {

namespace {

using namespace detail;

// These two names are local to this file; the minimum and maximum gradient use keys from detail,
// which VolumeAnnotations uses as well.
const std::string BOTTOM_GRADIENT_BOUND_KEY = "bottom_gradient_bound";
const std::string TOP_GRADIENT_BOUND_KEY = "top_gradient_bound";

} // namespace

RIGradVol::RIGradVol(const RIVol& volume, double minRIGradient, double maxRIGradient, double bottomGradientBound,
                     double topGradientBound)
    : RIVol(volume)
{
    // The helper takes the top bound before the bottom one, the reverse of this constructor's
    // parameters. Both are doubles, so a swapped pair would compile and store each bound under the
    // other's key.
    insertRIGradValues(minRIGradient, maxRIGradient, topGradientBound, bottomGradientBound);
}

RIGradVol::RIGradVol(const VoxelSize& voxelSize, int depth, const std::string& mountingMediumName,
                     RIType mountingMediumRI, RIType minRIValue, RIType maxRIValue, bool reconstructionFailed,
                     bool hasQualityWarning, int unwrappedHologramCount, double carrierWavesMeanRadius,
                     double minRIGradient, double maxRIGradient, double bottomGradientBound, double topGradientBound,
                     const Annotations& base)
    : RIVol(voxelSize, depth, mountingMediumName, mountingMediumRI, minRIValue, maxRIValue, reconstructionFailed,
            hasQualityWarning, unwrappedHologramCount, carrierWavesMeanRadius, base)
{
    insertRIGradValues(minRIGradient, maxRIGradient, topGradientBound, bottomGradientBound);
}

RIGradVol::RIGradVol(const GroupProperty& group) : RIVol(group)
{
    // The volume reading has carried the four values over from the group's other children.
    for (const auto* key : {&BOTTOM_GRADIENT_BOUND_KEY, &TOP_GRADIENT_BOUND_KEY, &MAX_RI_GRAD_KEY, &MIN_RI_GRAD_KEY})
        requireCarried<FloatProperty>(*this, *key);
}

RIGradVol::RIGradVol(const RIGradVol& other) = default;

RIGradVol& RIGradVol::operator=(const RIGradVol& other)
{
    Annotations::operator=(other);
    return *this;
}

RIGradVol::~RIGradVol() = default;

// The children land behind those of the RIVol part in the order minimum, maximum, bottom, top,
// which is not the parameter order.
void RIGradVol::insertRIGradValues(double minRIGradient, double maxRIGradient, double topGradientBound,
                                   double bottomGradientBound)
{
    appendLast(newChild<FloatProperty>(minRIGradient, MIN_RI_GRAD_KEY));
    appendLast(newChild<FloatProperty>(maxRIGradient, MAX_RI_GRAD_KEY));
    appendLast(newChild<FloatProperty>(bottomGradientBound, BOTTOM_GRADIENT_BOUND_KEY));
    appendLast(newChild<FloatProperty>(topGradientBound, TOP_GRADIENT_BOUND_KEY));
}

ZV_ANNOTATION_ACCESSORS(RIGradVol, FloatProperty, minRIGradientValue, MIN_RI_GRAD_KEY)
ZV_ANNOTATION_ACCESSORS(RIGradVol, FloatProperty, maxRIGradientValue, MAX_RI_GRAD_KEY)
ZV_ANNOTATION_ACCESSORS(RIGradVol, FloatProperty, bottomGradientBound, BOTTOM_GRADIENT_BOUND_KEY)
ZV_ANNOTATION_ACCESSORS(RIGradVol, FloatProperty, topGradientBound, TOP_GRADIENT_BOUND_KEY)

std::shared_ptr<Property> RIGradVol::clone() const
{
    return std::make_shared<RIGradVol>(*this);
}

} // namespace zv::annotations
