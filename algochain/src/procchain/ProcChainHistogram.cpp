/*
 * Counts the values of a frame into a histogram, for four frame types. The parameter triple holds
 * the bin count and the two range limits; the bin count and range are checked before the histogram
 * step runs. For gradient volumes the limits come from the frame's own record instead, and only
 * the second value of each pair is counted.
 */
#include "algochain/procchain/ProcChainHistogram.h"

#include "ElementCount.h"

#include "algochain/LogAndThrow.h"

#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <cstddef>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

namespace zv::algochain {

namespace {

/// The bin count the parameter asks for: 0 means 256; fewer than two bins have no width.
int binCount(float asked)
{
    if (asked == 0.0f)
        return 256;
    // Written as a negated test so that NaN is refused too; the upper limit of 2^31 keeps the cast
    // to int in range.
    if (!(asked >= 2.0f && asked < 2147483648.0f))
        logAndThrow<LogicError>(ZV_HERE,
                                fmt::format("Histogram: {} bins cannot be counted (2 or more, or 0 for 256)", asked));
    // A fractional count is cut: 2.9 gives 2 bins.
    return static_cast<int>(asked);
}

int binCount(unsigned char asked)
{
    if (asked == 0)
        return 256;
    // Only 1 is left to refuse here, and a byte cannot exceed 255, so 256 bins can be had only by
    // asking for 0.
    if (asked < 2)
        logAndThrow<LogicError>(ZV_HERE,
                                fmt::format("Histogram: {} bins cannot be counted (2 or more, or 0 for 256)", asked));
    return asked;
}

// Equal limits are refused except 0 to 0, which count() passes on to the histogram step, or
// answers with an untouched result when there are no elements. Limits in reverse order are not
// refused here.
template <class T>
void checkRange(T lower, T upper)
{
    if (lower == upper && lower != T(0))
        logAndThrow<LogicError>(ZV_HERE, fmt::format("Histogram: the range {} to {} has no width",
                                                     static_cast<double>(lower), static_cast<double>(upper)));
}

} // namespace

template <class Frame, class T>
ProcChainHistogram<Frame, T>::ProcChainHistogram()
{
    this->init(configure());
}

template <class Frame, class T>
ProcChainHistogram<Frame, T>::~ProcChainHistogram() = default;

template <class Frame, class T>
typename ProcChainHistogram<Frame, T>::Body ProcChainHistogram<Frame, T>::configure()
{
    m_histogram = std::make_unique<ProcHistogram<T>>();
    return [this](std::array<T, 3> param, Frame frame) { return count(param, frame); };
}

template <class Frame, class T>
parameters::Histogram ProcChainHistogram<Frame, T>::count(const std::array<T, 3>& param, const Frame& frame) const
{
    const int bins = binCount(param[0]);
    // A frame without data counts as zero elements, whatever its extents say.
    const std::size_t n = frame.data() ? detail::elementCount(frame.dims()) : 0;
    parameters::Histogram result;
    // In this branch param[1] and param[2] are ignored.
    if constexpr (std::is_same_v<Frame, framedata::RIGradVol>) {
        const auto& record = frame.annotations();
        const auto lower = static_cast<float>(record.minRIGradientValue().value());
        const auto upper = static_cast<float>(record.maxRIGradientValue().value());
        checkRange(lower, upper);
        // An empty frame with a real range still goes to the histogram step; only the 0 to 0 case
        // returns early.
        if (n == 0 && lower == 0.0f && upper == 0.0f)
            return result;
        std::vector<float> norms(n);
        const float2* pairs = frame.data();
        // The step takes one contiguous float array, so the second values are gathered out of the
        // interleaved pairs.
        for (std::size_t i = 0; i < n; ++i)
            norms[i] = pairs[i].y;
        m_histogram->apply(&result, norms.data(), n, bins, lower, upper);
    } else {
        checkRange(param[1], param[2]);
        if (n == 0 && param[1] == T(0) && param[2] == T(0))
            return result;
        m_histogram->apply(&result, frame.data(), n, bins, param[1], param[2]);
    }
    return result;
}

// The member templates are defined in this source file, so a new frame type needs its own line
// here to link.
template class ProcChainHistogram<framedata::RIVol, float>;
template class ProcChainHistogram<framedata::RIGradVol, float>;
template class ProcChainHistogram<framedata::RIPlane, float>;
template class ProcChainHistogram<framedata::FluoImage, unsigned char>;

} // namespace zv::algochain
