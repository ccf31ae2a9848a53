#pragma once

#include "framestore/annotations/RIVol.h"

namespace zv::annotations {

/// One slice of a refractive-index volume: every child of the volume record, then "z".
class RIPlane : public RIVol
{
public:
    RIPlane(const RIVol& volume, int z);
    /// Reads the volume part; the group must hold a "z" child (std::out_of_range), whose class
    /// is checked only when z() is called.
    explicit RIPlane(const GroupProperty& group);
    RIPlane(const RIPlane& other);
    RIPlane& operator=(const RIPlane& other);
    ~RIPlane() override;

    IntProperty& z();
    const IntProperty& z() const;

    std::shared_ptr<Property> clone() const override;
};

} // namespace zv::annotations
