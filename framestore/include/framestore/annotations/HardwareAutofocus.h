#pragma once

#include "framestore/annotations/Annotations.h"

#include <cstdint>

namespace zv::annotations {

/// The record of a hardware-autofocus image: the base children, then "sensitivity", "axis_x",
/// "axis_y" and "iteration" (0 up, display name "Iteration").
class HardwareAutofocus : public Annotations
{
public:
    /// Unlike other records, keeps every further child of the base record after its own; base
    /// children of the autofocus keys give way to the new values. The count is taken as a 32-bit
    /// signed number, so one whose conversion is negative is refused.
    HardwareAutofocus(double sensitivity, double axisX, double axisY, std::uint64_t iteration, const Annotations& base);
    explicit HardwareAutofocus(const GroupProperty& group);
    HardwareAutofocus(const HardwareAutofocus& other);
    HardwareAutofocus& operator=(const HardwareAutofocus& other);
    ~HardwareAutofocus() override;

    FloatProperty& sensitivity();
    const FloatProperty& sensitivity() const;
    FloatProperty& axisX();
    const FloatProperty& axisX() const;
    FloatProperty& axisY();
    const FloatProperty& axisY() const;
    IntProperty& iteration();
    const IntProperty& iteration() const;

    std::shared_ptr<Property> clone() const override;
};

} // namespace zv::annotations
