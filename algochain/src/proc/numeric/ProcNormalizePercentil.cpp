/*
 * Stretches the values between a low and a high bound linearly onto the output range. The bounds
 * come from the caller, from the data when the caller's are equal, or, with a nonzero percentile,
 * from a histogram of the data scanned inward from both ends. mapLinear then does the mapping.
 */
#include "algochain/proc/numeric/ProcNormalizePercentil.h"

#include "ValueRange.h"

#include "algochain/LogAndThrow.h"
#include "algochain/parameters/Histogram.h"
#include "algochain/proc/numeric/ProcHistogram.h"

#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <cmath>
#include <sstream>

namespace zv {

namespace {

constexpr int PERCENTILE_BINS = 256;

std::string withPercentile(const char* text, float percentile)
{
    std::ostringstream message;
    message << text << percentile;
    return message.str();
}

} // namespace

template <class T>
void ProcNormalizePercentil<T>::applyImpl(T* out, const T* in, const std::size_t& n, const T& outMin, const T& outMax,
                                          const T& inMin, const T& inMax, const float& percentile, const T&) const
{
    // The percentile is a fraction from 0 to 1, not a percentage. It is checked before the return
    // for empty input, so a bad one is reported even when n is 0.
    if (percentile < 0.0f)
        algochain::logAndThrow<LogicError>(ZV_HERE, withPercentile("Negative percentil : ", percentile));
    if (percentile > 1.0f)
        algochain::logAndThrow<LogicError>(ZV_HERE, withPercentile("Greater then 1 percentil : ", percentile));
    if (n == 0)
        return;
    double lo = static_cast<double>(inMin);
    double hi = static_cast<double>(inMax);
    if (inMin == inMax) {
        const auto range = algochain::detail::dataRange(in, n);
        lo = range[0];
        hi = range[1];
    }
    if (percentile != 0.0f) {
        algochain::parameters::Histogram histogram;
        // The two zero bounds make ProcHistogram measure the data itself, so inMin and inMax have
        // no effect on the bounds found here.
        algochain::ProcHistogram<T>().apply(&histogram, in, n, PERCENTILE_BINS, T(0), T(0));
        // Kept as a double: the product may lie beyond the 32-bit range.
        const double m = std::trunc(static_cast<double>(static_cast<float>(n) * percentile));
        int lowIndex = 0;
        double sum = 0;
        // Finds the first bin where the running count reaches m: n = 1000 and a percentile of 0.25
        // give m = 250. With n = 50 and 0.01, m truncates to 0 and the scan stops at bin 0.
        for (int i = 0; i < histogram.binCount; ++i) {
            sum += histogram.counts[static_cast<std::size_t>(i)];
            if (sum >= m) {
                lowIndex = i;
                break;
            }
        }
        int highIndex = PERCENTILE_BINS - 1;
        sum = 0;
        // The same count is taken off the top; m = 0 stops at bin 255, whose start is the data's
        // maximum, up to rounding.
        for (int i = histogram.binCount - 1; i >= 0; --i) {
            sum += histogram.counts[static_cast<std::size_t>(i)];
            if (sum >= m) {
                highIndex = i;
                break;
            }
        }
        // The bounds are the values where the two bins start, not the bin numbers.
        lo = histogram.binStarts[static_cast<std::size_t>(lowIndex)];
        hi = histogram.binStarts[static_cast<std::size_t>(highIndex)];
    }
    const double targetMin = static_cast<double>(outMin);
    const double targetMax = static_cast<double>(outMax);
    const double f = (targetMax - targetMin) / (hi - lo);
    algochain::detail::mapLinear(out, in, n, lo, f, targetMin, targetMin, targetMax);
}

template class ProcNormalizePercentil<unsigned char>;
template class ProcNormalizePercentil<float>;
template class ProcNormalizePercentil<double>;

} // namespace zv
