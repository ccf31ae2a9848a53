#pragma once

#include <cstdint>
#include <vector>

namespace zv::stats {

struct Stats
{
    double sum;
    std::uint64_t count;
    double mean;
    double stdDev;   // population standard deviation (divisor count)
    double varCoeff; // stdDev / mean; NaN unless the mean is positive
    double quantile2_5;
    double quantile25;
    double quantile75;
    double quantile97_5;
};

// Summary of the values in any order; NaN values are dropped, infinities kept. No values
// give count 0 and NaN in every other field.
Stats computeStatistics(const std::vector<double>& values);

// Same for values already sorted ascending and free of NaN. Quantiles interpolate
// linearly between the closest ranks (NumPy's "linear" percentile).
Stats computeStatisticsFromSorted(const std::vector<double>& values);

} // namespace zv::stats
