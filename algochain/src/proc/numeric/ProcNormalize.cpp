/*
 * Maps values linearly from an input range to an output range, or back when inverse is set, and
 * leaves the loop to mapLinear. Equal input bounds mean that the range is first measured from the
 * data.
 */
#include "algochain/proc/numeric/ProcNormalize.h"

#include "ValueRange.h"

template <class T>
void ProcNormalize<T>::applyImpl(T* out, const T* in, const std::size_t& n, const T& outMin, const T& outMax,
                                 const T& inMin, const T& inMax, const bool& inverse) const
{
    if (n == 0)
        return;
    double lo = static_cast<double>(inMin);
    double hi = static_cast<double>(inMax);
    if (inMin == inMax) {
        const auto range = zv::algochain::detail::dataRange(in, n);
        lo = range[0];
        hi = range[1];
    }
    const double targetMin = static_cast<double>(outMin);
    const double targetMax = static_cast<double>(outMax);
    if (inverse) {
        // The two factors are reciprocals: 0 to 200 against 0 to 100 gives 2 here and 0.5 below.
        // Doubles keep the byte version from dividing as integers.
        const double f = (hi - lo) / (targetMax - targetMin);
        zv::algochain::detail::mapLinear(out, in, n, targetMin, f, lo, lo, hi);
    } else {
        const double f = (targetMax - targetMin) / (hi - lo);
        zv::algochain::detail::mapLinear(out, in, n, lo, f, targetMin, targetMin, targetMax);
    }
}

template class ProcNormalize<unsigned char>;
template class ProcNormalize<float>;
template class ProcNormalize<double>;
