#pragma once

#include <vector>

namespace zv::algochain::parameters {

/// A histogram of an image or volume. Bin i starts at min + i * width with
/// width = (max - min) / (binCount - 1): the last bin starts at max. A plain value.
struct Histogram
{
    std::vector<double> counts;
    std::vector<double> binStarts;
    double min = 0;
    double max = 0;
    int binCount = 0;
};

} // namespace zv::algochain::parameters
