#pragma once

#include <properties/GroupProperty.h>
#include <properties/NumericProperty.h>
#include <properties/RIType.h>
#include <properties/SimpleProperty.h>

#include <memory>
#include <string>

namespace zv {

/// The iterative regularization that may follow the reconstruction. Children, in order:
/// "enabled", "ri_background", "ri_diff_convergence_threshold",
/// "unconverged_pixels_count_convergence_threshold", "maximum_iterations", "fourier_window_radius",
/// "fourier_window_bottom", "fourier_window_top", "fourier_window_radial_apod",
/// "fourier_window_axial_apod", "non_positivity". A stored record that is switched off reads as
/// the defaults.
class RegularizationSettings : public GroupProperty
{
public:
    RegularizationSettings(bool enabled, RIType riBackground, double riDiffConvergenceThreshold,
                           int unconvergedPixelsCountConvergenceThreshold, int maximumIterations,
                           double fourierWindowRadius, int fourierWindowBottom, int fourierWindowTop,
                           double fourierWindowRadialApod, double fourierWindowAxialApod, bool nonPositivity);
    /// Off, 1.33, 1e-6, 0, 2000, 128, -16, 10, 0.125, 0.125, no non-positivity.
    RegularizationSettings();
    /// "enabled" is mandatory; the other children are read (and mandatory) only when it is true.
    explicit RegularizationSettings(const GroupProperty& group);
    RegularizationSettings(const RegularizationSettings& other);
    /// Takes copies of the other's children; the names stay.
    RegularizationSettings& operator=(const RegularizationSettings& other);
    ~RegularizationSettings() override;

    static const std::string& prop_key();

    SimpleProperty<bool>& enabled();
    const SimpleProperty<bool>& enabled() const;
    NumericProperty<RIType>& riBackground();
    const NumericProperty<RIType>& riBackground() const;
    NumericProperty<double>& riDiffConvergenceThreshold();
    const NumericProperty<double>& riDiffConvergenceThreshold() const;
    NumericProperty<int>& unconvergedPixelsCountConvergenceThreshold();
    const NumericProperty<int>& unconvergedPixelsCountConvergenceThreshold() const;
    NumericProperty<int>& maximumIterations();
    const NumericProperty<int>& maximumIterations() const;
    NumericProperty<double>& fourierWindowRadius();
    const NumericProperty<double>& fourierWindowRadius() const;
    NumericProperty<int>& fourierWindowBottom();
    const NumericProperty<int>& fourierWindowBottom() const;
    NumericProperty<int>& fourierWindowTop();
    const NumericProperty<int>& fourierWindowTop() const;
    NumericProperty<double>& fourierWindowRadialApod();
    const NumericProperty<double>& fourierWindowRadialApod() const;
    NumericProperty<double>& fourierWindowAxialApod();
    const NumericProperty<double>& fourierWindowAxialApod() const;
    SimpleProperty<bool>& nonPositivityOn();
    const SimpleProperty<bool>& nonPositivityOn() const;

    std::shared_ptr<Property> clone() const override;
};

} // namespace zv
