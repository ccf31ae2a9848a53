#pragma once

#include "framestore/annotations/StainedVol.h"

namespace zv::annotations {

/// One slice of a stain's alpha volume: every child of the volume record, then "z".
class StainedPlane : public StainedVol
{
public:
    StainedPlane(const StainedVol& volume, int z);
    /// Reads the volume part; the group must hold an int "z" (std::out_of_range, std::bad_cast).
    explicit StainedPlane(const GroupProperty& group);
    StainedPlane(const StainedPlane& other);
    StainedPlane& operator=(const StainedPlane& other);
    ~StainedPlane() override;

    IntProperty& z();
    const IntProperty& z() const;

    std::shared_ptr<Property> clone() const override;
};

} // namespace zv::annotations
