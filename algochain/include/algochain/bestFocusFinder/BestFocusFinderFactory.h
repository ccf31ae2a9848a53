#pragma once

#include <algochain/bestFocusFinder/IBestFocusFinder.h>
#include <algochain/bestFocusFinder/VolumeGeneratorType.h>

#include <array>
#include <memory>

namespace zv {

/// CPU: any slices of at least 40 × 40 (checked in find); GPU: square power-of-two slices
/// (checked here, std::runtime_error); Test: a reproducible random finder, dims and threshold
/// ignored. Any other kind gives an empty pointer. dims are (depth, height, width).
std::unique_ptr<IBestFocusFinder> bestFocusFinderFactory(VolumeGeneratorType kind, const std::array<int, 3>& dims,
                                                         double threshold);

} // namespace zv
