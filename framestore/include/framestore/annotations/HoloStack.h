#pragma once

#include "framestore/annotations/Annotations.h"

#include <definitions/BandPass1024.h>

namespace zv::annotations {

/// The record of a hologram stack: the base children, then "bandpass", a copy of the band-pass
/// record the stack was taken with.
class HoloStack : public Annotations
{
public:
    HoloStack(const BandPass1024& bandpass, const Annotations& base);
    explicit HoloStack(const GroupProperty& group);
    HoloStack(const HoloStack& other);
    /// Takes copies of the other's four base children and its band-pass only: any further child
    /// of either record is dropped. Through an Annotations reference every child is copied.
    HoloStack& operator=(const HoloStack& other);
    ~HoloStack() override;

    BandPass1024& bandpass();
    const BandPass1024& bandpass() const;

    std::shared_ptr<Property> clone() const override;
};

} // namespace zv::annotations
