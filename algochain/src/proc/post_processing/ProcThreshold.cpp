/*
 * Chooses a threshold from a histogram, by Yen's criterion when that method is requested and by
 * Otsu's for any other value. Both paths sum the counts through addToTotal, score each candidate
 * bin as the split between a lower and an upper class, and turn the best bin into a value with
 * binCentre. A histogram without bins leaves the output as it was.
 */
#include "algochain/proc/post_processing/ProcThreshold.h"

#include <cmath>
#include <limits>
#include <vector>

namespace zv::algochain {

namespace {

/// The running total of the counts as a 32-bit integer, truncated after each bin; saturated
/// rather than converted out of range.
inline int addToTotal(int total, double count)
{
    // The sum is formed in double, so it can be checked before the conversion. Fractions are lost
    // at each bin: two counts of 0.5 add up to 0, not 1. A NaN sets the total back to 0.
    const double sum = static_cast<double>(total) + count;
    if (std::isnan(sum))
        return 0;
    if (sum >= 2147483647.0)
        return std::numeric_limits<int>::max();
    if (sum <= -2147483648.0)
        return std::numeric_limits<int>::min();
    return static_cast<int>(sum);
}

inline double binCentre(double min, double step, int j)
{
    // With min 0 and step 1, bin 3 gives 3.5.
    return ((j + 0.5) * step) + min;
}

} // namespace

void ProcThreshold::applyImpl(double* out, const parameters::Histogram* histogram,
                              const parameters::ThresholdingType& method) const
{
    if (method == parameters::Yen)
        yenThresholding(*histogram, out);
    else
        otsuThresholding(*histogram, out);
}

void ProcThreshold::otsuThresholding(const parameters::Histogram& histogram, double* out) const
{
    const int n = histogram.binCount;
    const double step = (histogram.max - histogram.min) / static_cast<double>(n - 1);
    if (n <= 0)
        return;
    const std::vector<double>& h = histogram.counts;
    int total = 0;
    float weighted = 0.0f;
    for (int j = 0; j < n; ++j) {
        // The checked access throws if counts holds fewer than binCount entries, which lets the
        // second loop index without a check.
        const double count = h.at(static_cast<std::size_t>(j));
        total = addToTotal(total, count);
        weighted = static_cast<float>(static_cast<double>(j) * count + static_cast<double>(weighted));
    }
    float wB = 0.0f;
    float sB = 0.0f;
    float best = 0.0f;
    for (int j = 0; j < n; ++j) {
        const double count = h[static_cast<std::size_t>(j)];
        wB = static_cast<float>(static_cast<double>(wB) + count);
        // While the lower class is empty its mean would be a division by zero; the same holds
        // below for the upper class, where the scan ends.
        if (wB == 0.0f)
            continue;
        const float wF = static_cast<float>(total) - wB;
        if (wF == 0.0f)
            break;
        sB = static_cast<float>(count * static_cast<double>(j) + static_cast<double>(sB));
        const float d = sB / wB - (weighted - sB) / wF;
        const float v = ((wF * wB) * d) * d;
        // Equal scores move the choice to the later bin. Counts {2, 0, 2} score 2 * 2 * 4 = 16 at
        // bins 0 and 1, so bin 1 wins, and bin 2 ends the scan with an empty upper class.
        if (v >= best) {
            best = v;
            *out = binCentre(histogram.min, step, j);
        }
    }
}

void ProcThreshold::yenThresholding(const parameters::Histogram& histogram, double* out) const
{
    const int n = histogram.binCount;
    const double step = (histogram.max - histogram.min) / static_cast<double>(n - 1);
    // Without bins there is nothing to choose from: the output stays as the caller set it.
    if (n <= 0)
        return;
    const std::vector<double>& h = histogram.counts;
    int total = 0;
    for (int j = 0; j < n; ++j)
        total = addToTotal(total, h.at(static_cast<std::size_t>(j)));
    const std::size_t bins = static_cast<std::size_t>(n);
    std::vector<double> p(bins);
    std::vector<double> cumulative(bins);
    std::vector<double> squaresBelow(bins);
    std::vector<double> squaresAbove(bins);
    for (std::size_t j = 0; j < bins; ++j)
        p[j] = h[j] / static_cast<double>(total);
    cumulative[0] = p[0];
    squaresBelow[0] = p[0] * p[0];
    for (std::size_t j = 1; j < bins; ++j) {
        cumulative[j] = cumulative[j - 1] + p[j];
        squaresBelow[j] = squaresBelow[j - 1] + p[j] * p[j];
    }
    squaresAbove[bins - 1] = 0.0;
    // Runs downwards from bins - 2, and not at all for a single bin. squaresAbove[j] leaves out
    // bin j itself, which squaresBelow[j] includes.
    for (std::size_t j = bins - 1; j-- > 0;)
        squaresAbove[j] = squaresAbove[j + 1] + p[j + 1] * p[j + 1];
    double best = std::numeric_limits<double>::min();
    int chosen = -1;
    for (std::size_t j = 0; j < bins; ++j) {
        const double qr = squaresBelow[j] * squaresAbove[j];
        // A product that is not positive counts as a logarithm of 0, which keeps infinities out of
        // the score.
        const double a = qr > 0.0 ? std::log(qr) : 0.0;
        const double pq = cumulative[j] * (1.0 - cumulative[j]);
        const double b = pq > 0.0 ? std::log(pq) : 0.0;
        const double c = 2.0 * b - a;
        // Ties keep the earlier bin. Counts {2, 1, 1} score about 0.69, 0.59 and 0, so bin 0 is
        // chosen.
        if (c > best) {
            best = c;
            chosen = static_cast<int>(j);
        }
    }
    *out = binCentre(histogram.min, step, chosen);
}

} // namespace zv::algochain
