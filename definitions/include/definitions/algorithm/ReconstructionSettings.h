#pragma once

#include <properties/GroupProperty.h>
#include <properties/NumericProperty.h>
#include <properties/composite_types/Dim2DProperty.h>
#include <properties/composite_types/Dim3DProperty.h>

#include <memory>
#include <string>

namespace zv {

/// The numerical parameters of the refractive-index reconstruction. Children, in order:
/// "apodization", "max_wrapped_pixels", "target_dims", "voxel_depth" (m),
/// "min_unwrapped_holograms_in_set", "low_fringe_quality_threshold", "outlier_m_a_d_multiplicator",
/// "fq_minimum_deviation", "res_minimum_deviation", "disc_minimum_deviation", "rytov_dimensions".
/// Records stored before "rytov_dimensions" existed read with originalRytovDimensions.
class ReconstructionSettings : public GroupProperty
{
public:
    /// Width (x), height (y) and number of planes (z) of the reconstructed volume, named "target_dims".
    class TargetDimensions : public Dim3DProperty
    {
    public:
        TargetDimensions(int x, int y, int z);
        /// ValidationError when the stored group is named otherwise.
        explicit TargetDimensions(const GroupProperty& group);
        TargetDimensions(const TargetDimensions& other);
        TargetDimensions& operator=(const TargetDimensions& other);
        ~TargetDimensions() override;

        std::shared_ptr<Property> clone() const override;
    };

    /// The Rytov grid of the default settings: 512 x 512, named "rytov_dimensions".
    static const Dim2DProperty currentRytovDimensions;
    /// The Rytov grid of records stored without one: 1024 x 1024.
    static const Dim2DProperty originalRytovDimensions;

    ReconstructionSettings(double apodization, int maxWrappedPixels, const TargetDimensions& targetDims,
                           Distance voxelDepth, int minUnwrappedHologramsInSet, double lowFringeQualityThreshold,
                           double outlierMADMultiplicator, double fqMinimumDeviation, double resMinimumDeviation,
                           double discMinimumDeviation, const Dim2DProperty& rytovDimensions);
    /// Always named "reconstruction_settings", whatever the stored group was named.
    explicit ReconstructionSettings(const GroupProperty& group);
    ReconstructionSettings(const ReconstructionSettings& other);
    /// Only for Qt's meta-type system: logs and throws zv::LogicError.
    ReconstructionSettings();
    /// Takes copies of the other's children; the names stay.
    ReconstructionSettings& operator=(const ReconstructionSettings& other);
    ~ReconstructionSettings() override;

    static const std::string& prop_key();

    NumericProperty<double>& apodization();
    const NumericProperty<double>& apodization() const;
    NumericProperty<int>& maxWrappedPixels();
    const NumericProperty<int>& maxWrappedPixels() const;
    TargetDimensions& targetDims();
    const TargetDimensions& targetDims() const;
    NumericProperty<Distance>& voxelDepth();
    const NumericProperty<Distance>& voxelDepth() const;
    NumericProperty<int>& minUnwrappedHologramsInSet();
    const NumericProperty<int>& minUnwrappedHologramsInSet() const;
    NumericProperty<double>& lowFringeQualityThreshold();
    const NumericProperty<double>& lowFringeQualityThreshold() const;
    NumericProperty<double>& outlierMADMultiplicator();
    const NumericProperty<double>& outlierMADMultiplicator() const;
    NumericProperty<double>& fqMinimumDeviation();
    const NumericProperty<double>& fqMinimumDeviation() const;
    NumericProperty<double>& resMinimumDeviation();
    const NumericProperty<double>& resMinimumDeviation() const;
    NumericProperty<double>& discMinimumDeviation();
    const NumericProperty<double>& discMinimumDeviation() const;
    Dim2DProperty& rytovDimensions();
    const Dim2DProperty& rytovDimensions() const;

    std::shared_ptr<Property> clone() const override;
};

} // namespace zv
