#pragma once

// The object-domain passes of the regularisation's accelerated iterations, over n complex voxels
// on the device. The sign constraint is a clamp of each part to [low, high]: a part outside the
// range becomes the bound it passed (NaN stays NaN). The passes work in fixed blocks of voxels,
// whose partial sums are added in block order: the figures of a volume, and so its iterations, are
// the same whatever the number of threads. Nothing is allocated after construction.

#include <cuda/GpuDefs.h>
#include <cuda/VectorTypes.h>

#include <array>
#include <cstddef>
#include <cstdint>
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
    /// measure and advance in one pass, the step into next instead of current (left as it is):
    /// the move as measure gives it, next = u + momentum * (u - constrained) as advance makes it.
    Movement step(const float2* current, float2* constrained, float2* next, float scale, float limit,
                  float momentum) const;
    /// to[i] = from[i].
    void copy(float2* to, const float2* from) const;
    /// volume[i] = scale * volume[i] + shift.
    void finish(float2* volume, float scale, float2 shift) const;

private:
    std::size_t m_n;
    std::size_t m_blocks;
    Clamp m_clamp;
    // One partial figure per block, on the host (the blocks' items write their own).
    std::unique_ptr<Movement[]> m_partials;
};

/// The re-imposition of the measured spectrum with the window, as the band-pass step with its window
/// does it (inside the support the measured sample, elsewhere the current one times the window),
/// over n = depth * rows * cols samples, in a form that moves fewer bytes: the measured samples
/// are kept for the support only (a tenth to a fifth of the spectrum), the support as runs along
/// the rows, and the window once per distinct plane (most planes are the same or all zero). So the
/// pass reads and writes the current spectrum and reads the measured samples where they go. Its
/// arrays are made when it is given a support, never in the passes.
class Spectrum
{
public:
    explicit Spectrum(const std::array<int, 3>& dims);
    ~Spectrum();
    Spectrum(const Spectrum&) = delete;
    Spectrum& operator=(const Spectrum&) = delete;

    /// Takes the support (device, 1 inside) and the window's weights (device, n of them), unless
    /// generation is the one it took last.
    void setSupport(const unsigned char* mask, const float* weights, std::uint64_t generation);
    /// Keeps the samples of measured (device) inside the support.
    void keep(const float2* measured);
    /// spectrum[i] = the kept sample inside the support, spectrum[i] * window[i] elsewhere.
    void impose(float2* spectrum) const;

private:
    struct Arrays;
    std::array<int, 3> m_dims;
    std::uint64_t m_generation = 0;
    std::unique_ptr<Arrays> m_arrays;
};

} // namespace zv::algochain::regularization
