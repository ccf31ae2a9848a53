#pragma once

#include "framestore/annotations/Annotations.h"

namespace zv::annotations {

/// The record of a Rytov field. Children after the base ones, in order: "bandpass_x",
/// "bandpass_y", "bandpass_radius", "carrier_wave_x", "carrier_wave_y", "residues",
/// "fringe_quality", "discontinuity_length". A record read from a stored group lists
/// "bandpass_y" after "fringe_quality", as records always have been written back.
class RytovField : public Annotations
{
public:
    RytovField(double bandpassX, double bandpassY, double bandpassRadius, double carrierWaveX, double carrierWaveY,
               int residues, double fringeQuality, int discontinuityLength, const Annotations& base);
    explicit RytovField(const GroupProperty& group);
    RytovField(const RytovField& other);
    RytovField& operator=(const RytovField& other);
    ~RytovField() override;

    FloatProperty& bandpassX();
    const FloatProperty& bandpassX() const;
    FloatProperty& bandpassY();
    const FloatProperty& bandpassY() const;
    FloatProperty& bandpassRadius();
    const FloatProperty& bandpassRadius() const;
    FloatProperty& carrierWaveX();
    const FloatProperty& carrierWaveX() const;
    FloatProperty& carrierWaveY();
    const FloatProperty& carrierWaveY() const;
    IntProperty& residues();
    const IntProperty& residues() const;
    FloatProperty& fringeQuality();
    const FloatProperty& fringeQuality() const;
    IntProperty& discontinuityLength();
    const IntProperty& discontinuityLength() const;

    std::shared_ptr<Property> clone() const override;
};

} // namespace zv::annotations
