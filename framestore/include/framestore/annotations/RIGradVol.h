#pragma once

#include "framestore/annotations/RIVol.h"

namespace zv::annotations {

/// The record of a refractive-index gradient volume: every child of a volume record, then
/// "min_ri_grad", "max_ri_grad", "bottom_gradient_bound", "top_gradient_bound".
class RIGradVol : public RIVol
{
public:
    RIGradVol(const RIVol& volume, double minRIGradient, double maxRIGradient, double bottomGradientBound,
              double topGradientBound);
    RIGradVol(const VoxelSize& voxelSize, int depth, const std::string& mountingMediumName, RIType mountingMediumRI,
              RIType minRIValue, RIType maxRIValue, bool reconstructionFailed, bool hasQualityWarning,
              int unwrappedHologramCount, double carrierWavesMeanRadius, double minRIGradient, double maxRIGradient,
              double bottomGradientBound, double topGradientBound, const Annotations& base);
    /// Reads the volume part; the group must hold the four gradient values as float children
    /// (std::out_of_range, std::bad_cast).
    explicit RIGradVol(const GroupProperty& group);
    RIGradVol(const RIGradVol& other);
    RIGradVol& operator=(const RIGradVol& other);
    ~RIGradVol() override;

    FloatProperty& minRIGradientValue();
    const FloatProperty& minRIGradientValue() const;
    FloatProperty& maxRIGradientValue();
    const FloatProperty& maxRIGradientValue() const;
    FloatProperty& bottomGradientBound();
    const FloatProperty& bottomGradientBound() const;
    FloatProperty& topGradientBound();
    const FloatProperty& topGradientBound() const;

    std::shared_ptr<Property> clone() const override;

private:
    void insertRIGradValues(double minRIGradient, double maxRIGradient, double topGradientBound,
                            double bottomGradientBound);
};

} // namespace zv::annotations
