/*
 * Computes count, sum, mean, population deviation and quantiles of a sample. The entry point for
 * unsorted values drops NaN, sorts its own copy and hands over to the sorted one. That one needs
 * ascending input without NaN, because the quantiles index straight into it.
 */
#include <zvmath/Statistics.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace zv::stats {

namespace {

double quantile(const std::vector<double>& v, double percent)
{
    // Zero-based fractional rank: four values at 25 percent give 0.75, three quarters of the way
    // from the first to the second. An empty v would wrap size() - 1.
    const double h = static_cast<double>(v.size() - 1) * percent / 100.0;
    const auto l = static_cast<std::size_t>(std::floor(h));
    // At the last rank there is no upper neighbour to interpolate towards.
    if (l + 1 >= v.size()) {
        return v[l];
    }
    return v[l] + (h - static_cast<double>(l)) * (v[l + 1] - v[l]);
}

} // namespace

Stats computeStatistics(const std::vector<double>& values)
{
    std::vector<double> clean;
    clean.reserve(values.size());
    std::copy_if(values.begin(), values.end(), std::back_inserter(clean), [](double v) { return !std::isnan(v); });
    std::sort(clean.begin(), clean.end());
    return computeStatisticsFromSorted(clean);
}

Stats computeStatisticsFromSorted(const std::vector<double>& values)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    const std::size_t n = values.size();
    if (n == 0) {
        return Stats{nan, 0, nan, nan, nan, nan, nan, nan, nan};
    }
    Stats s{};
    s.count = n;
    s.sum = 0;
    for (double v : values) {
        s.sum += v;
    }
    s.mean = s.sum / static_cast<double>(n);

    // Welford's one-pass update of the population variance.
    double m = values[0];
    double var = 0;
    for (std::size_t i = 1; i < n; ++i) {
        const double x = values[i];
        const auto k = static_cast<double>(i + 1);
        const double next = m + (x - m) / k;
        // Needs the old and the new mean, so m moves last. For 1, 3: next = 2, var = (1 * 2 - 0) /
        // 2 = 1.
        var += ((x - next) * (x - m) - var) / k;
        m = next;
    }
    s.stdDev = std::sqrt(var);
    // A zero or negative mean gives NaN.
    s.varCoeff = s.mean > 0 ? s.stdDev / s.mean : nan;
    s.quantile2_5 = quantile(values, 2.5);
    s.quantile25 = quantile(values, 25);
    s.quantile75 = quantile(values, 75);
    s.quantile97_5 = quantile(values, 97.5);
    return s;
}

} // namespace zv::stats
