#pragma once

// The elements of a chain's earlier output volumes that nobody else holds any more, kept for its
// next outputs: pages already mapped are filled at once, where fresh ones are first faulted in and
// old ones given back to the system. One spare per part (the real and the imaginary volume) at
// most. Kept and taken from any thread.

#include <framestore/FrameKinds.h>

#include <array>
#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>

namespace zv::algochain {

class VolumeSpares
{
public:
    /// Keeps only the elements of volumes of dims: the chain's outputs fill exactly that many.
    explicit VolumeSpares(const std::array<int, 3>& dims) : m_dims(dims) {}

    /// Takes the elements out of real and, with imaginaryToo, out of imaginary, when the part has
    /// the spares' extents, no other frame shares them and no spare of that part is kept already;
    /// any other volume is left as it is.
    void keep(framedata::RIVol& real, framedata::ImagRIVol& imaginary, bool imaginaryToo = true)
    {
        std::lock_guard lock(m_mutex);
        if (!m_real && real.dims() == m_dims)
            m_real = real.takeUnsharedElements();
        if (imaginaryToo && !m_imaginary && imaginary.dims() == m_dims)
            m_imaginary = imaginary.takeUnsharedElements();
    }

    /// The spare of the real or the imaginary part, or a new array of n elements without one.
    std::unique_ptr<float[]> take(bool imaginary, std::size_t n)
    {
        std::unique_ptr<float[]> spare;
        {
            std::lock_guard lock(m_mutex);
            spare = std::move(imaginary ? m_imaginary : m_real);
        }
        return spare ? std::move(spare) : std::make_unique_for_overwrite<float[]>(n);
    }

private:
    const std::array<int, 3> m_dims;
    std::mutex m_mutex;
    std::unique_ptr<float[]> m_real;
    std::unique_ptr<float[]> m_imaginary;
};

} // namespace zv::algochain
