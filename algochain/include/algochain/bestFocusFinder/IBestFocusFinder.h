#pragma once
// A best-focus finder tells which slice of a refractive-index volume is the sharpest, as the
// signed offset of that slice from the central one (index − ⌊depth / 2⌋). It is made for one
// volume size (depth, height, width) and threshold, and applied to host volumes of that size,
// slice-major. A volume without structure (no slice whose mean absolute deviation exceeds the
// threshold) gives 0.

namespace zv {

class IBestFocusFinder
{
public:
    IBestFocusFinder() = default;
    IBestFocusFinder(const IBestFocusFinder&) = default;
    IBestFocusFinder& operator=(const IBestFocusFinder&) = default;
    virtual ~IBestFocusFinder() = default;

    /// volume: depth × height × width floats in host memory, only read.
    virtual int find(const float* volume) = 0;
};

} // namespace zv
