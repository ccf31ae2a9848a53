/*
 * Keeps eight numbers, six FloatProperty and two IntProperty children, beside the common
 * annotation children. A record comes from plain values or from a stored group, each way with its
 * own ownChildren overload. The two overloads yield different child orders, so code that handles
 * these records should go by key, as the accessors do, and not by position.
 */
#include "framestore/annotations/RytovField.h"

#include "AnnotationChildren.h"

namespace zv::annotations {

namespace {

using namespace detail;

// A value is written, read back and accessed under the same constant, so these strings are part of
// the stored form of a record.
const std::string BANDPASS_X_KEY = "bandpass_x";
const std::string BANDPASS_Y_KEY = "bandpass_y";
const std::string BANDPASS_RADIUS_KEY = "bandpass_radius";
const std::string CARRIER_WAVE_X_KEY = "carrier_wave_x";
const std::string CARRIER_WAVE_Y_KEY = "carrier_wave_y";
const std::string RESIDUES_KEY = "residues";
const std::string FRINGE_QUALITY_KEY = "fringe_quality";
const std::string DISCONTINUITY_LENGTH_KEY = "discontinuity_length";

// The children follow the parameter order here. The first five parameters are doubles, so the
// compiler does not notice if two of them are swapped at a call.
GroupProperty::Children ownChildren(double bandpassX, double bandpassY, double bandpassRadius, double carrierWaveX,
                                    double carrierWaveY, int residues, double fringeQuality, int discontinuityLength)
{
    return {newChild<FloatProperty>(bandpassX, BANDPASS_X_KEY),
            newChild<FloatProperty>(bandpassY, BANDPASS_Y_KEY),
            newChild<FloatProperty>(bandpassRadius, BANDPASS_RADIUS_KEY),
            newChild<FloatProperty>(carrierWaveX, CARRIER_WAVE_X_KEY),
            newChild<FloatProperty>(carrierWaveY, CARRIER_WAVE_Y_KEY),
            newChild<IntProperty>(residues, RESIDUES_KEY),
            newChild<FloatProperty>(fringeQuality, FRINGE_QUALITY_KEY),
            newChild<IntProperty>(discontinuityLength, DISCONTINUITY_LENGTH_KEY)};
}

GroupProperty::Children ownChildren(const GroupProperty& group)
{
    // This reading order is also the child order of a record read back: stored records have
    // always been written back with "bandpass_y" after "fringe_quality".
    GroupProperty::Children children;
    children.push_back(copyChild<FloatProperty>(group, BANDPASS_X_KEY));
    children.push_back(copyChild<FloatProperty>(group, BANDPASS_RADIUS_KEY));
    children.push_back(copyChild<FloatProperty>(group, CARRIER_WAVE_X_KEY));
    children.push_back(copyChild<FloatProperty>(group, CARRIER_WAVE_Y_KEY));
    children.push_back(copyChild<IntProperty>(group, RESIDUES_KEY));
    children.push_back(copyChild<FloatProperty>(group, FRINGE_QUALITY_KEY));
    // In a record made from values this child is the second of the eight; here it is the seventh.
    // Moving the line up to join "bandpass_x" would change the order in which records read back
    // are written again.
    children.push_back(copyChild<FloatProperty>(group, BANDPASS_Y_KEY));
    children.push_back(copyChild<IntProperty>(group, DISCONTINUITY_LENGTH_KEY));
    return children;
}

} // namespace

// Just four common values are taken from base: time point, location, gridscan index and cycle
// number. Passing a longer record, for example a StainedVol, does not bring its stain colour
// along.
RytovField::RytovField(double bandpassX, double bandpassY, double bandpassRadius, double carrierWaveX,
                       double carrierWaveY, int residues, double fringeQuality, int discontinuityLength,
                       const Annotations& base)
    : Annotations(base.timepoint().value(), base.location(), base.gridscanIndex().value(), base.cycleNumber().value(),
                  ownChildren(bandpassX, bandpassY, bandpassRadius, carrierWaveX, carrierWaveY, residues, fringeQuality,
                              discontinuityLength))
{
}

RytovField::RytovField(const GroupProperty& group) : Annotations(group, ownChildren(group)) {}

RytovField::RytovField(const RytovField& other) = default;

RytovField& RytovField::operator=(const RytovField& other)
{
    Annotations::operator=(other);
    return *this;
}

RytovField::~RytovField() = default;

ZV_ANNOTATION_ACCESSORS(RytovField, FloatProperty, bandpassX, BANDPASS_X_KEY)
ZV_ANNOTATION_ACCESSORS(RytovField, FloatProperty, bandpassY, BANDPASS_Y_KEY)
ZV_ANNOTATION_ACCESSORS(RytovField, FloatProperty, bandpassRadius, BANDPASS_RADIUS_KEY)
ZV_ANNOTATION_ACCESSORS(RytovField, FloatProperty, carrierWaveX, CARRIER_WAVE_X_KEY)
ZV_ANNOTATION_ACCESSORS(RytovField, FloatProperty, carrierWaveY, CARRIER_WAVE_Y_KEY)
ZV_ANNOTATION_ACCESSORS(RytovField, IntProperty, residues, RESIDUES_KEY)
ZV_ANNOTATION_ACCESSORS(RytovField, FloatProperty, fringeQuality, FRINGE_QUALITY_KEY)
ZV_ANNOTATION_ACCESSORS(RytovField, IntProperty, discontinuityLength, DISCONTINUITY_LENGTH_KEY)

std::shared_ptr<Property> RytovField::clone() const
{
    return std::make_shared<RytovField>(*this);
}

} // namespace zv::annotations
