#pragma once

// An automatic threshold from a histogram (ProcHistogram): Otsu's method (largest between-class
// variance, ties to the later bin) or Yen's (largest entropic correlation, ties to the earlier
// bin); the result is the centre of the chosen bin, min + (j + 0.5) * step with step = (max -
// min) / (binCount - 1). Any method value other than Yen runs Otsu.
//
// apply(out, histogram, method): out is one host double. Callers initialise it: Otsu leaves it
// unwritten when every bin is empty or when the first non-empty bin holds every count, and both
// methods leave it unwritten without bins. Yen writes min - step / 2 when no bin gives a positive
// criterion. Fewer counts than binCount throw std::out_of_range before anything is written.

#include <algochain/parameters/Histogram.h>
#include <algochain/parameters/ThresholdingType.h>
#include <algochain/proc/Proc.h>

namespace zv::algochain {

class ProcThreshold : public Proc<double, parameters::Histogram, parameters::ThresholdingType>
{
    void applyImpl(double* out, const parameters::Histogram* histogram,
                   const parameters::ThresholdingType& method) const override;

    void otsuThresholding(const parameters::Histogram& histogram, double* out) const;
    void yenThresholding(const parameters::Histogram& histogram, double* out) const;
};

} // namespace zv::algochain
