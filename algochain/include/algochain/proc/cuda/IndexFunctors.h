#pragma once

// Index arithmetic of element-wise kernels written over counting iterators: from the linear
// index k of a row-major array (axis 0 slowest) to a coordinate, to the index of the same
// coordinates in an enclosing array, or to the index the element takes after an FFT shift.
// Signed 32-bit arithmetic: arrays handled here hold fewer than 2^31 elements.

#include <cuda/GpuDefs.h>

#include <array>

namespace zv::details {

/// The coordinate of element k along axis. dims[0] is not read: past the end the axis-0
/// coordinate is dims[0] or more.
template <int N, int axis>
struct meshgrid_func
{
    static_assert((N == 2 || N == 3) && axis >= 0 && axis < N);

    std::array<int, N> dims;

    ZV_GPU_FN int operator()(int k) const
    {
        if constexpr (N == 2) {
            return axis == 0 ? k / dims[1] : k % dims[1];
        } else {
            const int plane = dims[1] * dims[2];
            if constexpr (axis == 0)
                return k / plane;
            else if constexpr (axis == 1)
                return (k % plane) / dims[2];
            else
                return (k % plane) % dims[2];
        }
    }
};

/// The index in the enclosing array of block element k, the block's origin on the array's
/// origin; the caller adds the index of the block's real origin.
template <int N>
struct block_func
{
    static_assert(N == 2 || N == 3);

    std::array<int, N> arrayDims;
    std::array<int, N> blockDims;

    ZV_GPU_FN int operator()(int k) const
    {
        if constexpr (N == 2) {
            return (k / blockDims[1]) * arrayDims[1] + k % blockDims[1];
        } else {
            const int plane = blockDims[1] * blockDims[2];
            const int z = k / plane;
            const int y = (k % plane) / blockDims[2];
            const int x = (k % plane) % blockDims[2];
            return (z * arrayDims[1] + y) * arrayDims[2] + x;
        }
    }
};

/// Where element k goes when every axis is shifted circularly by half its extent (rounded
/// down): element 0 to the centre. Its own inverse for even extents.
template <int N>
struct fftshift_func
{
    static_assert(N >= 1 && N <= 3);

    std::array<int, N> dims;

    ZV_GPU_FN int operator()(int k) const
    {
        int result = 0;
        int stride = 1;
        for (int d = N - 1; d >= 0; --d) {
            const int n = dims[d];
            const int c = d == 0 ? k / stride : (k / stride) % n;
            const int h = n / 2;
            const int shifted = c + h < n ? c + h : c + h - n;
            result += shifted * stride;
            stride *= n;
        }
        return result;
    }
};

} // namespace zv::details
