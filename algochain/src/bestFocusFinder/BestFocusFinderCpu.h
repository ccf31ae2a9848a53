#pragma once
// The host best-focus finder: slice contrasts and band-pass focus scores over OpenMP, the 2-D
// transforms with KISS FFT. Only slices whose contrast exceeds the threshold are scored.
// Everything is recomputed per call; find does not modify the finder and may run concurrently.

#include <algochain/bestFocusFinder/IBestFocusFinder.h>

#include <array>
#include <vector>

namespace zv {

class BestFocusFinderCpu : public IBestFocusFinder
{
public:
    BestFocusFinderCpu(const std::array<int, 3>& dims, double threshold);

    /// Throws std::runtime_error (logged) for depth 0 or slices under 40 × 40, std::bad_alloc
    /// when a transform plan cannot be allocated.
    int find(const float* volume) override;

    /// exp(-d² / (2σ²)) around the centre (⌊rows / 2⌋, ⌊cols / 2⌋), row-major, peak 1.
    static std::vector<double> gaussianMask(int rows, int cols, double sigma);
    /// The difference of Gaussians of σ = rows / 40 and rows / 10, its centre shifted to index
    /// 0 (the zero frequency) with wrap-around.
    static std::vector<double> bandPassMask(int rows, int cols);

private:
    void checkDimensions() const;
    /// Mean absolute value of the band-passed slice; false when a plan could not be allocated.
    bool scoreSlice(const float* slice, const std::vector<double>& mask, double& score) const;

    std::array<int, 3> m_dims;
    double m_threshold;
};

} // namespace zv
