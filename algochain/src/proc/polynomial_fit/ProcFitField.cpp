#include "algochain/proc/polynomial_fit/ProcFitField.h"

#include <algochain/LogAndThrow.h>
#include <algochain/proc/cuda/CudaErrorCheck.h>
#include <cuda/Runtime.h>
#include <logging/CLogger.h>
#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <fmt/format.h>
#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

[[noreturn]] void refuse(const std::string& message)
{
    cLogger::LogError(message);
    throw std::logic_error(message);
}

// A background sample lies within this many robust standard deviations of the median residual,
// or within BACKGROUND_FLOOR of it (radians on a phase map: the medium's noise and what the
// aberrations leave beside the fitted ones), whichever is wider.
constexpr double BACKGROUND_DEVIATIONS = 3.0;
constexpr double BACKGROUND_FLOOR = 0.1;
// The fits of the background's samples stop once the samples kept no longer change, at the latest
// after this many.
constexpr int BACKGROUND_PASSES = 12;

/// The median of values (reordered).
double medianOf(std::vector<double>& values)
{
    const auto half = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), half, values.end());
    return *half;
}

} // namespace

ProcFitField::ProcFitField(int dimM, int dimN, int rowBorder, int columnBorder, int rowTiles, int columnTiles,
                           int rowStride, int columnStride, const std::array<zv::Aberration, 3>& aberrations,
                           bool background)
    : m_settings{dimM, dimN, rowBorder, columnBorder, rowTiles, columnTiles, rowStride, columnStride,
                 0,    0,    3,         background,   {}}
{
    // The divisibility checks below divide by tiles and strides, and a negative border would
    // sample outside the field.
    if (rowTiles <= 0 || columnTiles <= 0 || rowStride <= 0 || columnStride <= 0)
        refuse("tiles and strides must be positive");
    if (dimM <= 0 || dimN <= 0 || rowBorder < 0 || columnBorder < 0)
        refuse("the field must not be empty and its borders must not be negative");
    const int rowSpan = dimM - 2 * rowBorder;
    const int columnSpan = dimN - 2 * columnBorder;
    if (rowSpan % rowTiles != 0)
        refuse("incompatible rowTiles with dimM and rowBorder");
    if ((rowSpan / rowTiles) % rowStride != 0)
        refuse("incompatible rowStride with dimM, rowBorder and rowTiles");
    if (columnSpan % columnTiles != 0)
        refuse("incompatible columnTiles with dimN and columnBorder");
    if ((columnSpan / columnTiles) % columnStride != 0)
        refuse("incompatible columnStride with dimN, columnBorder and columnTiles");

    Settings& s = m_settings;
    s.sampledRows = (rowSpan / rowTiles) / rowStride;
    s.sampledColumns = (columnSpan / columnTiles) / columnStride;
    // The least-squares problem of a tile needs at least as many samples as coefficients; the
    // solver also returns the coefficients in the first entries of the sample vector.
    if (s.sampledRows < 1 || s.sampledColumns < 1
        || static_cast<std::int64_t>(s.sampledRows) * s.sampledColumns < s.count)
        refuse("the tiles hold fewer samples than aberrations to fit");

    const std::size_t samples = static_cast<std::size_t>(s.sampledRows) * static_cast<std::size_t>(s.sampledColumns);
    s.basis.resize(samples * static_cast<std::size_t>(s.count) * static_cast<std::size_t>(rowTiles)
                   * static_cast<std::size_t>(columnTiles));
    std::size_t index = 0;
    for (int i = 0; i < rowTiles; ++i) {
        for (int j = 0; j < columnTiles; ++j) {
            for (int k = 0; k < s.count; ++k) {
                for (int l = 0; l < s.sampledRows; ++l) {
                    const double y = 0.5 - static_cast<double>(tileRow(i) + l * rowStride) / dimM;
                    for (int m = 0; m < s.sampledColumns; ++m) {
                        const double x = static_cast<double>(tileColumn(j) + m * columnStride) / dimN - 0.5;
                        s.basis[index++] = static_cast<float>(zv::zernikeAberration(x, y, aberrations[k]));
                    }
                }
            }
        }
    }
}

int ProcFitField::tileRow(int i) const
{
    const Settings& s = m_settings;
    return s.rowBorder + static_cast<int>(static_cast<std::int64_t>(s.dimM - 2 * s.rowBorder) * i / s.rowTiles);
}

int ProcFitField::tileColumn(int j) const
{
    const Settings& s = m_settings;
    return s.columnBorder
           + static_cast<int>(static_cast<std::int64_t>(s.dimN - 2 * s.columnBorder) * j / s.columnTiles);
}

void ProcFitField::applyImpl(float* out, const float* in) const
{
    const Settings& s = m_settings;
    const std::size_t columns = static_cast<std::size_t>(s.dimN);
    // Only the sampled rows come to the host, one at a time: the field's other rows are never read.
    std::vector<float> row(columns);
    const int samples = s.sampledRows * s.sampledColumns;
    std::vector<float> table(static_cast<std::size_t>(samples) * static_cast<std::size_t>(s.rowTiles)
                             * static_cast<std::size_t>(s.columnTiles));
    for (int i = 0; i < s.rowTiles; ++i) {
        for (int l = 0; l < s.sampledRows; ++l) {
            const std::size_t r = static_cast<std::size_t>(tileRow(i) + l * s.rowStride);
            zv::errCheckFunc(cudaMemcpy(row.data(), in + r * columns, columns * sizeof(float), cudaMemcpyDeviceToHost),
                             __FILE__, __LINE__, true);
            for (int j = 0; j < s.columnTiles; ++j) {
                std::size_t index =
                    (static_cast<std::size_t>(i * s.columnTiles + j) * static_cast<std::size_t>(s.sampledRows)
                     + static_cast<std::size_t>(l))
                    * static_cast<std::size_t>(s.sampledColumns);
                for (int m = 0; m < s.sampledColumns; ++m)
                    table[index++] = row[static_cast<std::size_t>(tileColumn(j) + m * s.columnStride)];
            }
        }
    }

    float sums[3] = {0.0f, 0.0f, 0.0f};
    const int tiles = s.rowTiles * s.columnTiles;
    std::vector<float> b(static_cast<std::size_t>(samples));
    for (int t = 0; t < tiles; ++t) {
        const float* first = table.data() + static_cast<std::size_t>(t) * static_cast<std::size_t>(samples);
        b.assign(first, first + samples);
        fitTile(t, s.basis.data() + static_cast<std::size_t>(t) * static_cast<std::size_t>(samples * s.count), b);
        for (int k = 0; k < s.count; ++k)
            sums[k] += b[static_cast<std::size_t>(k)];
    }
    for (int k = 0; k < s.count; ++k)
        out[k] = sums[k] / static_cast<float>(tiles);
}

void ProcFitField::fitTile(int t, const float* basis, std::vector<float>& b) const
{
    const Settings& s = m_settings;
    const int samples = s.sampledRows * s.sampledColumns;
    const std::vector<float> values = b;
    // The samples fitted, all of them at first; a and b take sgels's copies of their rows and
    // values, which it overwrites.
    std::vector<int> kept(static_cast<std::size_t>(samples));
    for (int i = 0; i < samples; ++i)
        kept[static_cast<std::size_t>(i)] = i;
    std::vector<float> a;
    std::vector<double> residuals(static_cast<std::size_t>(samples));
    std::vector<double> deviations(static_cast<std::size_t>(samples));
    std::vector<int> next;
    float coefficients[3] = {0.0f, 0.0f, 0.0f};
    for (int pass = 0;; ++pass) {
        const auto n = static_cast<lapack_int>(kept.size());
        a.resize(kept.size() * static_cast<std::size_t>(s.count));
        b.resize(std::max(kept.size(), static_cast<std::size_t>(s.count)));
        for (int k = 0; k < s.count; ++k)
            for (std::size_t i = 0; i < kept.size(); ++i)
                a[static_cast<std::size_t>(k) * kept.size() + i] =
                    basis[static_cast<std::size_t>(k) * static_cast<std::size_t>(samples)
                          + static_cast<std::size_t>(kept[i])];
        for (std::size_t i = 0; i < kept.size(); ++i)
            b[i] = values[static_cast<std::size_t>(kept[i])];
        const lapack_int info = LAPACKE_sgels(LAPACK_COL_MAJOR, 'N', n, s.count, 1, a.data(), n, b.data(), n);
        if (info != 0) {
            // A rank-deficient tile (info > 0) has no least-squares solution to average in.
            zv::algochain::logAndThrow<zv::RuntimeError>(
                ZV_HERE, fmt::format("the least-squares fit of tile {} failed (LAPACK code {})", t, info));
        }
        std::copy(b.begin(), b.begin() + s.count, coefficients);
        if (!s.background || pass + 1 >= BACKGROUND_PASSES)
            break;
        // The samples near the surface fitted so far, about the median of all residuals: the
        // background's, while it holds more than half of the samples.
        for (int i = 0; i < samples; ++i) {
            double surface = 0.0;
            for (int k = 0; k < s.count; ++k)
                surface += static_cast<double>(basis[static_cast<std::size_t>(k) * static_cast<std::size_t>(samples)
                                                     + static_cast<std::size_t>(i)])
                           * coefficients[k];
            residuals[static_cast<std::size_t>(i)] = values[static_cast<std::size_t>(i)] - surface;
        }
        deviations = residuals;
        const double median = medianOf(deviations);
        for (double& d : deviations)
            d = std::fabs(d - median);
        const double spread = 1.4826 * medianOf(deviations);
        const double limit = std::max(BACKGROUND_DEVIATIONS * spread, BACKGROUND_FLOOR);
        next.clear();
        for (int i = 0; i < samples; ++i)
            if (std::fabs(residuals[static_cast<std::size_t>(i)] - median) <= limit)
                next.push_back(i);
        if (next == kept || next.size() < static_cast<std::size_t>(std::max(s.count, samples / 4)))
            break;
        kept.swap(next);
    }
    b.assign(coefficients, coefficients + s.count);
}
