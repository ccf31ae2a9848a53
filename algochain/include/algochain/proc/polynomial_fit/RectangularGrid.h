#pragma once
// A regular grid of N axes: per axis the number of points, the first coordinate and the spacing.
// Linear indices are row-major, the last axis fastest. T is int (32-bit arithmetic) or float.

#include <array>
#include <cstddef>

namespace zv::proc {

template <typename T, std::size_t N>
class RectangularGrid
{
    static_assert(N >= 1 && N <= 3, "grids have one to three axes");

public:
    RectangularGrid(const std::array<std::size_t, N>& dims, const std::array<T, N>& min,
                    const std::array<T, N>& meshSize)
        : m_dims(dims), m_min(min), m_meshSize(meshSize)
    {
    }

    std::array<std::size_t, N> dims() const { return m_dims; }
    std::array<T, N> min() const { return m_min; }
    std::array<T, N> meshSize() const { return m_meshSize; }

    /// One spacing past the last point on every axis: min + meshSize·dims.
    std::array<T, N> max() const { return valuesAtIndices(m_dims); }

    std::size_t size() const
    {
        std::size_t product = 1;
        for (std::size_t d : m_dims)
            product *= d;
        return product;
    }

    std::array<T, N> valuesAtIndices(const std::array<std::size_t, N>& indices) const
    {
        std::array<T, N> values{};
        for (std::size_t axis = 0; axis < N; ++axis)
            values[axis] = m_min[axis] + m_meshSize[axis] * static_cast<T>(indices[axis]);
        return values;
    }

    std::array<T, N> valuesAtIndices(std::size_t index) const requires(N == 1)
    {
        return valuesAtIndices(std::array<std::size_t, 1>{index});
    }

    std::array<T, N> valuesAtLinearIndex(std::size_t i) const
    {
        std::array<std::size_t, N> indices{};
        if constexpr (N == 1) {
            indices[0] = i;
        } else if constexpr (N == 2) {
            indices = {i / m_dims[1], i % m_dims[1]};
        } else {
            const std::size_t plane = m_dims[1] * m_dims[2];
            const std::size_t rest = i % plane;
            indices = {i / plane, rest / m_dims[2], rest % m_dims[2]};
        }
        return valuesAtIndices(indices);
    }

private:
    std::array<std::size_t, N> m_dims;
    std::array<T, N> m_min;
    std::array<T, N> m_meshSize;
};

} // namespace zv::proc
