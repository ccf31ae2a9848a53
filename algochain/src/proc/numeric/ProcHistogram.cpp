/*
 * Counts how many values fall into each of a number of equally wide bins and stores the counts,
 * bin starts and range in the result. applyImpl settles the range, derives the bin width and
 * starts, then leaves the counting to countValues, which has a separate path for bytes. In both
 * paths each thread counts into its own array and merges it under a lock, and both place values
 * through binOf, so they agree at the edges.
 */
#include "algochain/proc/numeric/ProcHistogram.h"

#include "ValueRange.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

namespace zv::algochain {

namespace {

/// The bin of a quotient (value - min) / width. NaN and quotients whose floor lies outside the
/// 32-bit range land in bin 0, checked before any conversion to an integer.
inline int binOf(double q, int bins)
{
    if (!(q >= -2147483648.0 && q < 2147483648.0))
        return 0;
    const int j = static_cast<int>(std::floor(q));
    // Quotients past the last bin are clamped into it: with 5 bins, 4.0 and 7.3 both give bin 4.
    // This needs at least one bin, which applyImpl ensures before it counts.
    if (j >= bins - 1)
        return bins - 1;
    return j <= 0 ? 0 : j;
}

/// Counts of every bin; whole counts add exactly, so the threads' order does not matter.
template <class T>
void countValues(std::vector<double>& counts, const T* in, std::size_t n, double min, double width)
{
    const int bins = static_cast<int>(counts.size());
    const long long count = static_cast<long long>(n);
    std::vector<std::uint64_t> total(counts.size(), 0);
#pragma omp parallel if (n >= detail::PARALLEL_FROM)
    {
        std::vector<std::uint64_t> local(counts.size(), 0);
#pragma omp for schedule(static) nowait
        for (long long i = 0; i < count; ++i)
            ++local[static_cast<std::size_t>(binOf((static_cast<double>(in[i]) - min) / width, bins))];
#pragma omp critical(zv_histogram_counts)
        // A thread may merge while others still count, as the loop has no barrier; total is read
        // only after the parallel region has ended.
        for (std::size_t j = 0; j < local.size(); ++j)
            total[j] += local[j];
    }
    for (std::size_t j = 0; j < counts.size(); ++j)
        counts[j] = static_cast<double>(total[j]);
}

/// Bytes take one of 256 values: count the values, then place each value's count in its bin.
template <>
void countValues<unsigned char>(std::vector<double>& counts, const unsigned char* in, std::size_t n, double min,
                                double width)
{
    const int bins = static_cast<int>(counts.size());
    const long long count = static_cast<long long>(n);
    // Counting by value first means at most 256 divisions, however many bytes come in.
    std::array<std::uint64_t, 256> byValue{};
#pragma omp parallel if (n >= detail::PARALLEL_FROM)
    {
        std::array<std::uint64_t, 256> local{};
#pragma omp for schedule(static) nowait
        for (long long i = 0; i < count; ++i)
            ++local[in[i]];
#pragma omp critical(zv_histogram_bytes)
        for (std::size_t v = 0; v < local.size(); ++v)
            byValue[v] += local[v];
    }
    for (std::size_t v = 0; v < byValue.size(); ++v)
        if (byValue[v] != 0)
            counts[static_cast<std::size_t>(binOf((static_cast<double>(v) - min) / width, bins))] +=
                static_cast<double>(byValue[v]);
}

} // namespace

template <class T>
void ProcHistogram<T>::applyImpl(parameters::Histogram* out, const T* in, const std::size_t& n, const int& bins,
                                 const T& lower, const T& upper) const
{
    if (bins < 0)
        throw std::length_error("histogram with a negative bin count");
    double min = static_cast<double>(lower);
    double max = static_cast<double>(upper);
    // Two zero bounds ask for the range to be measured from the data.
    if (min == 0.0 && max == 0.0) {
        const auto range = detail::dataRange(in, n);
        min = range[0];
        max = range[1];
    }
    // Dividing by bins - 1 makes the last bin start at max: 0 to 10 with 11 bins gives width 1 and
    // starts 0, 1, up to 10. If min equals max, the width is 0 and a value equal to min gives 0 /
    // 0, a NaN that binOf puts in bin 0.
    const double width = (max - min) / (bins - 1.0);
    std::vector<double> binStarts(static_cast<std::size_t>(bins));
    for (int i = 0; i < bins; ++i)
        binStarts[static_cast<std::size_t>(i)] = i * width + min;
    std::vector<double> counts(static_cast<std::size_t>(bins), 0.0);
    // Zero bins are accepted only for empty input; otherwise the result's two vectors are emptied
    // before the throw.
    if (bins == 0 && n > 0) {
        out->counts.clear();
        out->binStarts.clear();
        throw std::out_of_range("histogram without bins cannot count values");
    }
    if (n > 0)
        countValues(counts, in, n, min, width);
    out->counts = std::move(counts);
    out->binStarts = std::move(binStarts);
    out->min = min;
    out->max = max;
    out->binCount = bins;
}

template class ProcHistogram<unsigned char>;
template class ProcHistogram<float>;
template class ProcHistogram<double>;

} // namespace zv::algochain
