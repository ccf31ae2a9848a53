#pragma once

// The element copies of the module, written for volumes of hundreds of megabytes: an array of
// any strides, its axes taken as x, y, z, into a frame's storage (a plane's constructor passes
// its array's axes in their order, a volume's in reverse), and the roll of a volume's slices.
// They see raw memory only, never a Python object.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace zv::python::framestore {

/// An array of three axes x, y, z as NumPy describes it: the address of element [0, 0, 0] and,
/// per axis, the extent and the distance in bytes to the next element (any sign; a plane has a
/// z extent of 1).
struct StridedArray
{
    const std::byte* data;
    std::array<std::ptrdiff_t, 3> extents;
    std::array<std::ptrdiff_t, 3> strides;
};

namespace detail {

/// Copies below this size stay on the calling thread: starting the team costs more.
constexpr std::size_t PARALLEL_BYTES = std::size_t(1) << 20;

/// Side of a transpose tile, in elements: 128 bytes of a row, so that the source lines of a tile
/// and its target lines stay in the first-level cache together.
template <std::size_t Size>
constexpr std::ptrdiff_t TILE = std::max<std::ptrdiff_t>(16, 128 / static_cast<std::ptrdiff_t>(Size));

/// An element of Size bytes, loaded and stored through memcpy: NumPy arrays need not be aligned.
template <std::size_t Size>
inline void copyElement(std::byte* to, const std::byte* from)
{
    std::memcpy(to, from, Size);
}

} // namespace detail

/// Copies source[x, y, z] to target[(z * Y + y) * X + x] for elements of Size bytes: the target
/// is the row-major storage of Z slices of Y rows of X elements. An array already in that order
/// is one memcpy, an array whose x axis is contiguous one memcpy per row; any other order goes
/// through tiles of x against the source's fastest other axis.
template <std::size_t Size>
void copyAxesReversed(const StridedArray& source, std::byte* target)
{
    const auto [X, Y, Z] = source.extents;
    if (X <= 0 || Y <= 0 || Z <= 0)
        return;
    constexpr auto E = static_cast<std::ptrdiff_t>(Size);
    const std::array<std::ptrdiff_t, 3> into{E, X * E, X * Y * E};
    const auto& from = source.strides;
    const auto bytes = static_cast<std::size_t>(X * Y * Z) * Size;
    const bool parallel = bytes >= detail::PARALLEL_BYTES;
    // The stride of an axis of extent 1 is never used.
    const auto same = [&](int axis) { return source.extents[axis] == 1 || from[axis] == into[axis]; };

    if (same(0) && same(1) && same(2)) {
        std::memcpy(target, source.data, bytes);
        return;
    }

    if (same(0)) {
        const std::ptrdiff_t rows = Y * Z;
        const auto rowBytes = static_cast<std::size_t>(X) * Size;
#pragma omp parallel for schedule(static) if (parallel)
        for (std::ptrdiff_t row = 0; row < rows; ++row) {
            const std::ptrdiff_t z = row / Y;
            const std::ptrdiff_t y = row % Y;
            std::memcpy(target + row * into[1], source.data + z * from[2] + y * from[1], rowBytes);
        }
        return;
    }

    // w: the axis (y or z) that the source runs along fastest; u: the remaining one. A tile of
    // x against w is gathered into a small buffer first, then written out row by row: the large
    // power-of-two strides of both sides would otherwise evict each other's lines from the cache
    // before they are used again.
    int w = 1;
    if (Y == 1 || (Z > 1 && std::llabs(from[2]) < std::llabs(from[1])))
        w = 2;
    const int u = 3 - w;
    const std::ptrdiff_t W = source.extents[w];
    const std::ptrdiff_t U = source.extents[u];
    constexpr std::ptrdiff_t T = detail::TILE<Size>;
    const std::ptrdiff_t wTiles = (W + T - 1) / T;
#pragma omp parallel for collapse(2) schedule(static) if (parallel)
    for (std::ptrdiff_t uIndex = 0; uIndex < U; ++uIndex) {
        for (std::ptrdiff_t wTile = 0; wTile < wTiles; ++wTile) {
            alignas(64) std::byte tile[T * T * Size];
            const std::ptrdiff_t w0 = wTile * T;
            const std::ptrdiff_t wCount = std::min(W - w0, T);
            const std::byte* sourcePlane = source.data + uIndex * from[u] + w0 * from[w];
            std::byte* targetPlane = target + uIndex * into[u] + w0 * into[w];
            for (std::ptrdiff_t x0 = 0; x0 < X; x0 += T) {
                const std::ptrdiff_t xCount = std::min(X - x0, T);
                for (std::ptrdiff_t i = 0; i < xCount; ++i) {
                    const std::byte* in = sourcePlane + (x0 + i) * from[0];
                    for (std::ptrdiff_t k = 0; k < wCount; ++k)
                        detail::copyElement<Size>(tile + (i * T + k) * E, in + k * from[w]);
                }
                for (std::ptrdiff_t k = 0; k < wCount; ++k) {
                    std::byte* out = targetPlane + k * into[w] + x0 * E;
                    for (std::ptrdiff_t i = 0; i < xCount; ++i)
                        detail::copyElement<Size>(out + i * E, tile + (i * T + k) * E);
                }
            }
        }
    }
}

/// Slice i of the target is slice (i + shift) modulo slices of the source, for any shift: two
/// block copies. Nothing to copy without slices.
inline void rollSlices(const std::byte* source, std::byte* target, std::size_t slices, std::size_t sliceBytes,
                       long long shift)
{
    if (slices == 0 || sliceBytes == 0)
        return;
    const auto count = static_cast<long long>(slices);
    const auto first = static_cast<std::size_t>((shift % count + count) % count);
    const std::size_t moved = slices - first;
    std::memcpy(target, source + first * sliceBytes, moved * sliceBytes);
    std::memcpy(target + moved * sliceBytes, source, first * sliceBytes);
}

} // namespace zv::python::framestore
