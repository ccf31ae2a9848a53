#pragma once

#include <cuda/Cuda.h>

namespace zv::algochain {

/// Whether a chain that can work on either side puts its steps on the GPU: a device is selected
/// and it is able to run the larger processings (asked only when there is a device).
inline bool useDevicePlace()
{
    return zv::Cuda::device() >= 0 && zv::Cuda::advancedProcessingsCapable();
}

} // namespace zv::algochain
