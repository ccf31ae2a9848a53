#pragma once

// The transpositions of a chunk of up to TILE neighbouring columns of a row-major array into
// rows of its own and back, for transforms along the columns that run on the chunk's rows. They
// go by tiles of TILE rows through a tile on the stack: each tile reads and writes whole cache
// lines, where a walk along the columns reads or writes every row at a stride of a power of two
// (4 or 8 KB for 512 or 1024 complex samples), all in one set of the cache.

#include <cuda/GpuDefs.h>
#include <cuda/VectorTypes.h>

#include <algorithm>
#include <cstddef>

namespace zv::algochain::demodulation {

inline constexpr int TILE = 8;

/// Columns 0 .. width - 1 (width <= TILE) of the rows k = 0 .. rows - 1, row k's at rowAt(k)
/// (null for a row of zeros), as rows j of chunk, each rows long.
template <class RowAt>
ZV_GPU_FN void gatherColumns(const RowAt& rowAt, int rows, int width, float2* chunk)
{
    float2 tile[TILE][TILE];
    for (int k0 = 0; k0 < rows; k0 += TILE) {
        const int count = std::min(TILE, rows - k0);
        for (int k = 0; k < count; ++k) {
            const float2* row = rowAt(k0 + k);
            for (int j = 0; j < width; ++j)
                tile[k][j] = row != nullptr ? row[j] : make_float2(0.0f, 0.0f);
        }
        for (int j = 0; j < width; ++j) {
            float2* line = chunk + static_cast<std::ptrdiff_t>(j) * rows + k0;
            for (int k = 0; k < count; ++k)
                line[k] = tile[k][j];
        }
    }
}

/// The inverse: rows j = 0 .. width - 1 of chunk (each rows long) as columns 0 .. width - 1 of
/// the rows of out, row k at out + k * stride.
ZV_GPU_FN inline void scatterColumns(const float2* chunk, int rows, int width, float2* out, std::ptrdiff_t stride)
{
    float2 tile[TILE][TILE];
    for (int k0 = 0; k0 < rows; k0 += TILE) {
        const int count = std::min(TILE, rows - k0);
        for (int j = 0; j < width; ++j) {
            const float2* line = chunk + static_cast<std::ptrdiff_t>(j) * rows + k0;
            for (int k = 0; k < count; ++k)
                tile[k][j] = line[k];
        }
        for (int k = 0; k < count; ++k) {
            float2* row = out + (k0 + k) * stride;
            for (int j = 0; j < width; ++j)
                row[j] = tile[k][j];
        }
    }
}

} // namespace zv::algochain::demodulation
