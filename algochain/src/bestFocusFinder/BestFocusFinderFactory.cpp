/*
 * Picks the finder implementation for a requested kind and hands it over as a uniquely owned
 * interface pointer. The dimensions and threshold reach the CPU and GPU finders only, and a
 * constructor that throws lets its exception through to the caller.
 */
#include "algochain/bestFocusFinder/BestFocusFinderFactory.h"

#include "bestFocusFinder/BestFocusFinderCpu.h"
#include "bestFocusFinder/BestFocusFinderTest.h"
#include "bestFocusFinder/BestFocusFinderThrust.h"

namespace zv {

std::unique_ptr<IBestFocusFinder> bestFocusFinderFactory(VolumeGeneratorType kind, const std::array<int, 3>& dims,
                                                         double threshold)
{
    switch (kind) {
    case VolumeGeneratorType::CPU:
        return std::make_unique<BestFocusFinderCpu>(dims, threshold);
    case VolumeGeneratorType::GPU:
        return std::make_unique<BestFocusFinderThrust>(dims, threshold);
    case VolumeGeneratorType::Test:
        return std::make_unique<BestFocusFinderTest>();
    }
    // Reached only by a value that matches no case above, so such a caller gets a null pointer.
    return nullptr;
}

} // namespace zv
