#pragma once

#include "framestore/annotations/VolumeAnnotations.h"

namespace zv::annotations {

/// One slice of a stained volume: every child of the volume record, "depth" included, then "z",
/// the zero-based index of the slice.
class PlaneAnnotations : public VolumeAnnotations
{
public:
    PlaneAnnotations(const VolumeAnnotations& volume, int z);
    /// Reads the volume part; the group must hold an int "z" (std::out_of_range, std::bad_cast).
    explicit PlaneAnnotations(const GroupProperty& group);
    PlaneAnnotations(const PlaneAnnotations& other);
    PlaneAnnotations& operator=(const PlaneAnnotations& other);
    ~PlaneAnnotations() override;

    IntProperty& z();
    const IntProperty& z() const;

    std::shared_ptr<Property> clone() const override;
};

} // namespace zv::annotations
