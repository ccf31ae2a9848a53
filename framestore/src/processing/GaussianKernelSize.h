#pragma once

namespace zv::framedata::detail {

/// Odd kernel width covering about two sigmas on each side: (int)(4 sigma + 0.5) with bit 0 set.
inline int gaussianKernelSize(double sigma)
{
    return static_cast<int>(4.0 * sigma + 0.5) | 1;
}

} // namespace zv::framedata::detail
