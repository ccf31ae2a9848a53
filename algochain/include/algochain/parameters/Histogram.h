#pragma once

#include <vector>

namespace zv::algochain::parameters {

/// A histogram of an image or volume. Bin i starts at min + i * width with
/// width = (max - min) / (binCount - 1): the last bin starts at max. A plain value: copies copy
/// both vectors, a move leaves the source's vectors empty. Default: no bins, range 0 ... 0.
/// Filled by ProcHistogram; read by the threshold and the percentile normalisation.
struct Histogram
{
    std::vector<double> counts;
    std::vector<double> binStarts;
    double min = 0;
    double max = 0;
    int binCount = 0;
};

} // namespace zv::algochain::parameters
