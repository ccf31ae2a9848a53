#pragma once

// The kernels and Thrust functors of the fringe-quality estimators. Launch geometry (the host
// routines launch them so):
//   convert, maskCarrierWave:       (columns / 8, lines / 8) x (8, 8); x runs along a line
//   tilenUp, maskTiled:             (C / n, R / n) x (n, n);            x runs along a line
//   tilenData, maskTileHist,
//   makeHistogramPartial/Accum:     (h / 8, w / 8) x (8, 8);            x runs over the lines
// so that every grid covers exactly the rounded-down image or tile, whatever its aspect.
//
// A tile spectrum is h lines of w values; its coordinates are wrapped (the upper half of each
// axis counts as negative frequencies).

#include <cuda/Complex.h>
#include <cuda/GpuDefs.h>
#include <cuda/Launch.h>
#include <cuda/VectorTypes.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace zv::fringe_quality {

using gpu::KernelIndex;

ZV_GPU_INLINE int wrapped(int k, int extent)
{
    return k > extent / 2 ? k - extent : k;
}

/// The R x C hologram as complex values.
ZV_GPU_INLINE void convert(const KernelIndex& k, const unsigned char* in, float2* out, int width)
{
    const int x = int(k.globalX());
    const int y = int(k.globalY());
    const std::int64_t i = std::int64_t(y) * width + x;
    out[i] = make_float2(float(in[i]), 0.0f);
}

/// The image rearranged tile by tile: tile 0 first, each tile h lines of w values.
ZV_GPU_INLINE void tilenUp(const KernelIndex& k, const float2* in, float2* out, int rows, int cols, int n)
{
    const int x = int(k.globalX());
    const int y = int(k.globalY());
    const int h = rows / n;
    const int w = cols / n;
    const int tile = (y / h) * n + x / w;
    out[std::int64_t(tile) * h * w + std::int64_t(y % h) * w + x % w] = in[std::int64_t(y) * cols + x];
}

/// Moves the disk of the given radius around each tile's stored index (per-tile integers, only
/// read) from in to out; out is (0, 0) elsewhere and in keeps the rest.
ZV_GPU_INLINE void maskTiled(const KernelIndex& k, float2* in, float2* out, int rows, int cols, int n, int radius,
                             const int* centres)
{
    const int x = int(k.globalX());
    const int y = int(k.globalY());
    const int h = rows / n;
    const int w = cols / n;
    const int tile = (y / h) * n + x / w;
    const int line = y % h;
    const int pos = x % w;
    const int centre = centres[tile];
    const float dx = float(wrapped(pos, w) - wrapped(centre % w, w));
    const float dy = float(wrapped(line, h) - wrapped(centre / w, h));
    const float r = float(radius);
    const std::int64_t i = std::int64_t(tile) * h * w + std::int64_t(line) * w + pos;
    if (dx * dx + dy * dy <= r * r) {
        out[i] = in[i];
        in[i] = make_float2(0.0f, 0.0f);
    } else {
        out[i] = make_float2(0.0f, 0.0f);
    }
}

/// Keeps only the open disk of the radius around the peak index of one tile spectrum.
ZV_GPU_INLINE void maskCarrierWave(const KernelIndex& k, float2* spectrum, int h, int w, int radius, const int* peak)
{
    const int x = int(k.globalX());
    const int y = int(k.globalY());
    const float dx = float(wrapped(x, w) - wrapped(*peak % w, w));
    const float dy = float(wrapped(y, h) - wrapped(*peak / w, h));
    const float r = float(radius);
    if (!(dx * dx + dy * dy < r * r))
        spectrum[std::int64_t(y) * w + x] = make_float2(0.0f, 0.0f);
}

/// Copies one tile (origin in the hologram, lines pitch bytes apart) to h contiguous lines of w.
ZV_GPU_INLINE void tilenData(const KernelIndex& k, const unsigned char* origin, unsigned char* out, int w, int pitch)
{
    const int line = int(k.globalX());
    const int pos = int(k.globalY());
    out[std::int64_t(line) * w + pos] = origin[std::int64_t(line) * pitch + pos];
}

/// Keeps the disks of the radius around (a, b), (-a, -b) and the zero frequency of one tile
/// spectrum (a along a line, b across the lines).
ZV_GPU_INLINE void maskTileHist(const KernelIndex& k, float2* spectrum, int h, int w, float a, float b, float radius)
{
    const int line = int(k.globalX());
    const int pos = int(k.globalY());
    const double x = wrapped(pos, w);
    const double y = wrapped(line, h);
    const double r2 = double(radius * radius);
    const bool carrier = (x - a) * (x - a) + (y - b) * (y - b) <= r2;
    const bool mirror = (x + a) * (x + a) + (y + b) * (y + b) <= r2;
    const bool zero = x * x + y * y <= r2;
    if (!(carrier || mirror || zero))
        spectrum[std::int64_t(line) * w + pos] = make_float2(0.0f, 0.0f);
}

/// One 256-bin histogram per 8 x 8 block of the tile, block after block. The bins must be zero.
/// A block's threads share its bins: they run one after the other on the host back-end.
ZV_GPU_INLINE void makeHistogramPartial(const KernelIndex& k, const unsigned char* tile, int w, int /*h*/,
                                        unsigned* partial)
{
    const int line = int(k.globalX());
    const int pos = int(k.globalY());
    const std::int64_t block = std::int64_t(k.blockIdx.y) * k.gridDim.x + k.blockIdx.x;
    ++partial[block * 256 + tile[std::int64_t(line) * w + pos]];
}

/// The 256 bins summed over the blocks; each thread owns the bins congruent to its index.
ZV_GPU_INLINE void makeHistogramAccum(const KernelIndex& k, const unsigned* partial, int blocks, unsigned* bins)
{
    const unsigned threads = k.gridDim.x * k.blockDim.x * k.gridDim.y * k.blockDim.y;
    const unsigned self = k.globalY() * (k.gridDim.x * k.blockDim.x) + k.globalX();
    for (unsigned bin = self; bin < 256; bin += threads) {
        unsigned sum = 0;
        for (int b = 0; b < blocks; ++b)
            sum += partial[std::int64_t(b) * 256 + bin];
        bins[bin] = sum;
    }
}

struct uchar_to_cuComplex
{
    ZV_GPU_FN float2 operator()(unsigned char v) const { return make_float2(float(v), 0.0f); }
};

/// The real part over the scale, truncated, clamped to an unsigned 32-bit value, low 8 bits.
struct cuComplex_to_uchar
{
    float scale;

    ZV_GPU_FN unsigned char operator()(const float2& c) const
    {
        const float v = c.x / scale;
        if (!(v > 0.0f))
            return 0;
        if (v >= 4294967295.0f)
            return 255;
        return static_cast<unsigned char>(static_cast<std::uint32_t>(v) & 0xffu);
    }
};

struct abs_CuComplex
{
    ZV_GPU_FN float operator()(const float2& c) const
    {
        const float a = std::fabs(c.x);
        const float b = std::fabs(c.y);
        const float big = std::max(a, b);
        if (big == 0.0f)
            return 0.0f;
        const float q = std::min(a, b) / big;
        return big * std::sqrt(1.0f + q * q);
    }
};

struct compare_cuComplex
{
    ZV_GPU_FN bool operator()(const float2& a, const float2& b) const
    {
        return abs_CuComplex{}(a) < abs_CuComplex{}(b);
    }
};

} // namespace zv::fringe_quality
