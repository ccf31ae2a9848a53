#pragma once

// The object-domain passes of the regularisation's accelerated iterations, over n complex voxels
// on the device. The sign constraint is a clamp of each part to [low, high]: a part outside the
// range becomes the bound it passed (NaN stays NaN). The passes work in fixed blocks of voxels,
// whose partial sums are added in block order: the figures of a volume, and so its iterations, are
// the same whatever the number of threads. Nothing is allocated after construction.

#include <cuda/GpuDefs.h>
#include <cuda/VectorTypes.h>

#include <cstddef>
#include <memory>

namespace zv::algochain::regularization {

/// The bounds of the sign constraint on the real and the imaginary part.
struct Clamp
{
    float lowReal;
    float highReal;
    float lowImaginary;
    float highImaginary;

    /// nonPositivity: parts above 0 become 0, else parts below 0; without keepImaginary the
    /// imaginary part always becomes 0.
    static Clamp of(bool nonPositivity, bool keepImaginary);
};

/// How far the constrained iterate moved in one iteration.
struct Movement
{
    int moved = 0;        // voxels whose move's modulus exceeds the limit
    double squared = 0.0; // sum of the squared moduli of the moves
};

class Steps
{
public:
    Steps(std::size_t n, Clamp clamp);
    ~Steps();
    Steps(const Steps&) = delete;
    Steps& operator=(const Steps&) = delete;

    /// iterate[i] = constrained[i] = clamp(volume[i]); iterate may be volume.
    void start(float2* iterate, float2* constrained, const float2* volume) const;
    /// The move of clamp(scale * current) from constrained, voxels counted beyond limit.
    Movement measure(const float2* current, const float2* constrained, float scale, float limit) const;
    /// u = clamp(scale * current); current = u + momentum * (u - constrained); constrained = u.
    void advance(float2* current, float2* constrained, float scale, float momentum) const;
    /// volume[i] = scale * volume[i] + shift.
    void finish(float2* volume, float scale, float2 shift) const;

private:
    std::size_t m_n;
    std::size_t m_blocks;
    Clamp m_clamp;
    // One partial figure per block, on the host (the blocks' items write their own).
    std::unique_ptr<Movement[]> m_partials;
};

} // namespace zv::algochain::regularization
