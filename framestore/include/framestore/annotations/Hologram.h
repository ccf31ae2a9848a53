#pragma once

#include "framestore/annotations/HoloStack.h"

namespace zv::annotations {

/// One hologram of a stack: the stack's children, then "index", its zero-based place in the stack.
class Hologram : public HoloStack
{
public:
    /// With the default base values (0 s, default location, -1, -1).
    Hologram(const BandPass1024& bandpass, int index);
    Hologram(const HoloStack& stack, int index);
    /// Reads the stack part; the group must hold an int "index" (std::out_of_range, std::bad_cast).
    explicit Hologram(const GroupProperty& group);
    Hologram(const Hologram& other);
    /// The stack assignment, then a copy of the other's "index": six children in all.
    Hologram& operator=(const Hologram& other);
    ~Hologram() override;

    IntProperty& index();
    const IntProperty& index() const;

    std::shared_ptr<Property> clone() const override;
};

} // namespace zv::annotations
