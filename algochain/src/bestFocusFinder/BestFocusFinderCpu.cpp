/*
 * Finds the slice in best focus and returns its offset from the middle slice. find first measures
 * how far each slice strays from its own mean and drops the flat ones, then scores the rest by the
 * signal left after a band-pass in the frequency domain; the highest score wins. The mask is built
 * once and only read by the parallel slices, while each scoreSlice call has its own plans and
 * buffers. A volume is m_dims[0] consecutive slices of m_dims[1] by m_dims[2] floats.
 */
#include "bestFocusFinder/BestFocusFinderCpu.h"

#include <algochain/LogAndThrow.h>
#include <logging/Logger.h>

#include <kiss_fftnd.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

namespace zv {
namespace {

/// Frees a KISS FFT configuration (allocated with malloc) when it goes out of scope.
struct PlanDeleter
{
    void operator()(kiss_fftnd_state* plan) const { kiss_fft_free(plan); }
};
using Plan = std::unique_ptr<kiss_fftnd_state, PlanDeleter>;

} // namespace

BestFocusFinderCpu::BestFocusFinderCpu(const std::array<int, 3>& dims, double threshold)
    : m_dims(dims), m_threshold(threshold)
{
}

void BestFocusFinderCpu::checkDimensions() const
{
    // Past this check the per-slice vectors in find are not empty, so the extremes taken from them
    // can be dereferenced.
    if (m_dims[0] == 0) {
        algochain::logAndThrow<std::runtime_error>(
            ZV_HERE, "configure() was not called yet, to make initial allocations & computations");
    }
    // From 40 rows up, the narrower Gaussian in bandPassMask has a sigma of at least one sample.
    if (m_dims[1] < 40 || m_dims[2] < 40)
        algochain::logAndThrow<std::runtime_error>(ZV_HERE, "dimensions are below the boundary values");
}

std::vector<double> BestFocusFinderCpu::gaussianMask(int rows, int cols, double sigma)
{
    if (sigma == 0.0)
        algochain::logAndThrow<std::runtime_error>(ZV_HERE, "gaussianMask should not be used with sigma=0.0");
    // The centre is the index that the shift below moves to 0, the zero frequency, for even and
    // odd sizes alike.
    const int r0 = rows / 2;
    const int c0 = cols / 2;
    std::vector<double> mask(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols));
    // The mask is not normalised: it is 1 at the centre and about 0.61 at a distance of sigma.
    const double factor = -0.5 / (sigma * sigma);
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < cols; ++j) {
            const int d2 = (i - r0) * (i - r0) + (j - c0) * (j - c0);
            mask[static_cast<std::size_t>(i) * static_cast<std::size_t>(cols) + static_cast<std::size_t>(j)] =
                std::exp(d2 * factor);
        }
    }
    return mask;
}

std::vector<double> BestFocusFinderCpu::bandPassMask(int rows, int cols)
{
    // Both Gaussians peak at 1, so their difference is 0 at the zero frequency and the slice's
    // mean drops out. Elsewhere it is not positive, which does no harm because scoreSlice sums
    // absolute values. Both widths follow rows: 40 rows give sigmas of 1 and 4.
    const std::vector<double> narrow = gaussianMask(rows, cols, rows / 40.0);
    const std::vector<double> wide = gaussianMask(rows, cols, rows / 10.0);
    auto table = [](int n) {
        std::vector<std::size_t> t(static_cast<std::size_t>(n));
        // For n = 5 the table is 3, 4, 0, 1, 2: the centre index 2 moves to 0, and adding n keeps
        // negative remainders in range.
        for (int k = 0; k < n; ++k)
            t[static_cast<std::size_t>(k)] = static_cast<std::size_t>(((k - n / 2) % n + n) % n);
        return t;
    };
    const auto rowTable = table(rows);
    const auto colTable = table(cols);
    const std::size_t width = static_cast<std::size_t>(cols);
    std::vector<double> shifted(narrow.size());
    for (std::size_t i = 0; i < rowTable.size(); ++i) {
        for (std::size_t j = 0; j < colTable.size(); ++j)
            shifted[rowTable[i] * width + colTable[j]] = narrow[i * width + j] - wide[i * width + j];
    }
    return shifted;
}

// The mask must have one value per pixel, with the zero frequency at index 0 as bandPassMask
// leaves it. On false, score is untouched.
bool BestFocusFinderCpu::scoreSlice(const float* slice, const std::vector<double>& mask, double& score) const
{
    checkDimensions();
    const int dims[2] = {m_dims[1], m_dims[2]};
    // A multi-dimensional KISS FFT plan contains scratch memory, so threads cannot share one. The
    // third argument selects the direction, 0 forward and 1 inverse.
    const Plan forward(kiss_fftnd_alloc(dims, 2, 0, nullptr, nullptr));
    const Plan inverse(kiss_fftnd_alloc(dims, 2, 1, nullptr, nullptr));
    if (!forward || !inverse)
        return false;
    const std::size_t n = mask.size();
    std::vector<kiss_fft_cpx> x(n);
    std::vector<kiss_fft_cpx> y(n);
    for (std::size_t k = 0; k < n; ++k)
        x[k] = {slice[k], 0.0f};
    kiss_fftnd(forward.get(), x.data(), y.data());
    for (std::size_t k = 0; k < n; ++k) {
        const float m = static_cast<float>(mask[k]);
        y[k].r *= m;
        y[k].i *= m;
    }
    kiss_fftnd(inverse.get(), y.data(), x.data());
    // KISS FFT does not scale its results, so a forward and an inverse pass together multiply by
    // the pixel count; the division undoes that.
    const float count = static_cast<float>(m_dims[1] * m_dims[2]);
    double sum = 0.0;
    // The real parts suffice: the slice is real and the mask symmetric about the zero frequency,
    // so the imaginary parts are mere rounding.
    for (std::size_t k = 0; k < n; ++k)
        sum += std::abs(static_cast<double>(x[k].r / count));
    score = sum / (static_cast<double>(m_dims[1]) * static_cast<double>(m_dims[2]));
    return true;
}

int BestFocusFinderCpu::find(const float* volume)
{
    checkDimensions();
    const int depth = m_dims[0];
    const std::size_t n = static_cast<std::size_t>(m_dims[1]) * static_cast<std::size_t>(m_dims[2]);
    std::vector<double> contrast(static_cast<std::size_t>(depth));
    std::vector<int> flag(static_cast<std::size_t>(depth));

#pragma omp parallel for schedule(static)
    for (int z = 0; z < depth; ++z) {
        const float* slice = volume + static_cast<std::size_t>(z) * n;
        double sum = 0.0;
        for (std::size_t k = 0; k < n; ++k)
            sum += slice[k];
        const double mean = sum / static_cast<double>(n);
        double total = 0.0;
        for (std::size_t k = 0; k < n; ++k)
            total += std::abs(slice[k] - mean);
        contrast[static_cast<std::size_t>(z)] = total / static_cast<double>(n);
        // The comparison is strict: a slice exactly at the threshold is skipped.
        flag[static_cast<std::size_t>(z)] = contrast[static_cast<std::size_t>(z)] > m_threshold ? 1 : 0;
    }

    const auto [minContrast, maxContrast] = std::minmax_element(contrast.begin(), contrast.end());
    const auto slicesToProcess = std::count(flag.begin(), flag.end(), 1);
    const auto logger = logger::getLogger("Algochain");
    logger->trace("{}:{} AFP2: slicesToProcess {}, min {}, max {}", logger::sourceName(__FILE__), __LINE__,
                  slicesToProcess, *minContrast, *maxContrast);
    if (slicesToProcess == 0) {
        logger->debug("{}:{} no hotspot in the volume -> choose middle slice as the best one",
                      logger::sourceName(__FILE__), __LINE__);
        // An offset of 0 means slice depth / 2.
        return 0;
    }

    const std::vector<double> mask = bandPassMask(m_dims[1], m_dims[2]);
    // Skipped slices keep 0, and scores cannot be negative, so a skipped slice wins only if no
    // other scores above 0.
    std::vector<double> score(static_cast<std::size_t>(depth), 0.0);
    // Threads write neighbouring elements at the same time, which the packed bits of a
    // vector<bool> would not allow.
    std::vector<char> planFailed(static_cast<std::size_t>(depth), 0);
#pragma omp parallel for schedule(static)
    for (int z = 0; z < depth; ++z) {
        const std::size_t index = static_cast<std::size_t>(z);
        if (flag[index] == 1 && !scoreSlice(volume + index * n, mask, score[index]))
            planFailed[index] = 1;
    }
    // No exception may leave the parallel loop: a plan that could not be allocated is reported
    // here, once the loop is over.
    if (std::find(planFailed.begin(), planFailed.end(), 1) != planFailed.end())
        throw std::bad_alloc();

    // On a tie the lowest slice wins. With 96 slices, best 50 returns 2 and best 40 returns -8.
    const auto best = std::max_element(score.begin(), score.end()) - score.begin();
    return static_cast<int>(best) - depth / 2;
}

} // namespace zv
