#pragma once

// The per-cycle statistics of one plotted series: a mean, a variance and a weight per cycle,
// merged image by image (pooled weighted mean and population variance), and per cycle a
// countdown of the images still expected. Indexes outside the cycles raise std::out_of_range.
//
// Threads: a plain value, used by one thread at a time.

#include <cstdint>
#include <vector>

namespace zv::kelvo_analytics {

class PlotStatistics
{
public:
    /// One slot per element of remaining: mean and variance start at initial where the count is
    /// not 0 and NaN elsewhere (such a cycle stays NaN), weights at 0; the countdown is remaining.
    PlotStatistics(const std::vector<std::uint64_t>& remaining, double initial);

    /// Merges the value of one image at cycle index (its weight and variance; a sum plot counts
    /// every image once, without spread). Every call consumes one expected image, a NaN value
    /// included, which changes nothing else. zv::RuntimeError "countdown <0 is not allowed" when
    /// no image is expected any more.
    void update(bool isSum, std::int64_t index, double value, std::uint64_t weight, double variance);
    /// Sets the slot as given, without merging or countdown.
    void set(std::int64_t index, double value, double variance, std::uint64_t weight);

    const std::vector<double>& values() const { return m_mean; }
    const std::vector<double>& variances() const { return m_variance; }
    const std::vector<std::uint64_t>& weights() const { return m_weight; }
    const std::vector<std::uint64_t>& remaining() const { return m_remaining; }

private:
    std::vector<double> m_mean;
    std::vector<double> m_variance;
    std::vector<std::uint64_t> m_weight;
    std::vector<std::uint64_t> m_remaining;
};

} // namespace zv::kelvo_analytics
