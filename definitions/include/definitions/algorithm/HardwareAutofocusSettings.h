#pragma once

#include <properties/GroupProperty.h>
#include <properties/ListProperty.h>
#include <properties/NumericProperty.h>
#include <properties/Quantity.h>

#include <array>
#include <memory>
#include <ratio>
#include <string>

namespace zv {

/// A distance counted in micrometres, as the constructors take stage movements.
using DistanceMicrometres = Quantity<_distance, double, std::micro>;

/// How the hardware (laser-spot) autofocus of an acquisition worked. Children, in order:
/// "nb_shots", "max_iterations", "min_stage_displacement" (m), "sensitivity", "sensitivity_axis"
/// (a list of the two floats "axis_0" and "axis_1").
class HardwareAutofocusSettings : public GroupProperty
{
public:
    using AxisList = ListProperty<NumericProperty<double>>;

    HardwareAutofocusSettings(int nbShots, int maxIterations, const DistanceMicrometres& minStageDisplacement,
                              double sensitivity, const std::array<double, 2>& sensitivityAxis);
    /// 6 shots, 3 iterations, 0.2 µm, sensitivity 0 along (0, 0).
    HardwareAutofocusSettings();
    /// Reads the first two elements of the stored axis and ignores any further ones.
    explicit HardwareAutofocusSettings(const GroupProperty& group);
    HardwareAutofocusSettings(const HardwareAutofocusSettings& other);
    HardwareAutofocusSettings(HardwareAutofocusSettings&& other);
    /// Takes the other's display name and copies of its children; the name stays.
    HardwareAutofocusSettings& operator=(const HardwareAutofocusSettings& other);
    HardwareAutofocusSettings& operator=(HardwareAutofocusSettings&& other);
    ~HardwareAutofocusSettings() override;

    static const std::string& prop_key();

    NumericProperty<int>& nbShots();
    const NumericProperty<int>& nbShots() const;
    NumericProperty<int>& maxIterations();
    const NumericProperty<int>& maxIterations() const;
    NumericProperty<Distance>& minStageDisplacement();
    const NumericProperty<Distance>& minStageDisplacement() const;
    NumericProperty<double>& sensitivity();
    const NumericProperty<double>& sensitivity() const;
    AxisList& sensitivityAxis();
    const AxisList& sensitivityAxis() const;

    std::shared_ptr<Property> clone() const override;
};

} // namespace zv
