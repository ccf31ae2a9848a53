#pragma once

#include "framestore/annotations/RIGradVol.h"

namespace zv::annotations {

/// One slice of a gradient volume: every child of the gradient record, then "z".
class RIGradPlane : public RIGradVol
{
public:
    RIGradPlane(const RIGradVol& volume, int z);
    /// Reads the gradient volume part; the group must hold an int "z" (std::out_of_range,
    /// std::bad_cast).
    explicit RIGradPlane(const GroupProperty& group);
    RIGradPlane(const RIGradPlane& other);
    RIGradPlane& operator=(const RIGradPlane& other);
    ~RIGradPlane() override;

    IntProperty& z();
    const IntProperty& z() const;

    std::shared_ptr<Property> clone() const override;
};

} // namespace zv::annotations
