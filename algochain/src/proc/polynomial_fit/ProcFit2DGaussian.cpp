#include "algochain/proc/polynomial_fit/ProcFit2DGaussian.h"

#include <algochain/LogAndThrow.h>
#include <algochain/proc/cuda/CudaErrorCheck.h>
#include <cuda/Runtime.h>
#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <cmath>
#include <cstddef>
#include <vector>

namespace {

constexpr double PI = 3.141592653589793;

} // namespace

ProcFit2DGaussian::ProcFit2DGaussian(int dimM, int dimN, int rowBorder, int columnBorder, int rowStride,
                                     int columnStride)
    : m_settings{dimM, dimN, rowBorder, columnBorder, rowStride, columnStride}
{
    // A zero stride would divide by zero, a negative border or stride would sample outside the
    // image, and an empty grid has no peak: none of them has a result.
    if (dimM <= 0 || dimN <= 0 || rowBorder < 0 || columnBorder < 0 || rowStride <= 0 || columnStride <= 0
        || (dimM - 2 * rowBorder) / rowStride < 1 || (dimN - 2 * columnBorder) / columnStride < 1) {
        zv::algochain::logAndThrow<zv::LogicError>(ZV_HERE, "the borders and strides leave no sample of the image");
    }
}

void ProcFit2DGaussian::applyImpl(std::array<double, 6>* out, const float* in) const
{
    const Settings& s = m_settings;
    const int rows = (s.dimM - 2 * s.rowBorder) / s.rowStride;
    const int columns = (s.dimN - 2 * s.columnBorder) / s.columnStride;

    // Only the sampled rows come to the host, one at a time: the image's other rows are never read.
    std::vector<float> row(static_cast<std::size_t>(s.dimN));

    double peak = 0.0;
    double peakRow = 0.0;
    double peakColumn = 0.0;
    double sum = 0.0;
    bool first = true;
    for (int i = 0; i < rows; ++i) {
        const int r = i * s.rowStride + s.rowBorder;
        zv::errCheckFunc(cudaMemcpy(row.data(), in + static_cast<std::size_t>(r) * row.size(),
                                    row.size() * sizeof(float), cudaMemcpyDeviceToHost),
                         __FILE__, __LINE__, true);
        for (int j = 0; j < columns; ++j) {
            const int c = j * s.columnStride + s.columnBorder;
            const double value = row[static_cast<std::size_t>(c)];
            sum += value;
            if (first || value > peak) {
                peak = value;
                peakRow = r;
                peakColumn = c;
                first = false;
            }
        }
    }
    const double mean = sum / (static_cast<double>(rows) * static_cast<double>(columns));
    const double sigma = std::sqrt((peak * 0.5 / PI) / mean) * (s.dimM > s.dimN ? s.dimM : s.dimN);
    *out = {peak, peakRow, peakColumn, sigma, sigma, 0.0};
}
