#pragma once

// Removal of fitted low-order aberrations (piston, tilts) from a phase map: the basis holds one
// device image per aberration, computed once on the host at construction on the coordinates the
// field fit uses (x = c / d1 - 0.5 to the right, y = 0.5 - r / d0 upwards); subtract writes
// input - sum of coefficient j * image j. Read-only after construction.

#include <algochain/proc/polynomial_fit/Zernike.h>

#include <memory/Array.h>
#include <memory/ConstArray.h>

#include <array>
#include <cstddef>
#include <memory>

template <class T>
class DeviceVectorWrapper;

namespace zv::algochain {

class ZernikeBasis
{
public:
    ZernikeBasis(const std::array<std::size_t, 2>& dims, const std::array<zv::Aberration, 3>& aberrations);
    ~ZernikeBasis();
    ZernikeBasis(const ZernikeBasis&) = delete;
    ZernikeBasis& operator=(const ZernikeBasis&) = delete;

    /// coefficients: three host floats in the order of the basis's aberrations. input and output
    /// may be the same array; views whose dims differ from the basis's throw std::runtime_error
    /// "Incompatible dimensions (sizes <input> vs <d0 * d1> vs <output>)".
    void subtract(const zv::memory::ConstArray<float, 2, 1>& input, const float* coefficients,
                  zv::memory::Array<float, 2, 1>& output) const;

private:
    std::array<std::size_t, 2> m_dims;
    std::array<zv::Aberration, 3> m_aberrations;
    std::unique_ptr<DeviceVectorWrapper<float>> m_images;
};

} // namespace zv::algochain
