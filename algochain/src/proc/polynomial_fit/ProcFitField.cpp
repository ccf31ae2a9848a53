#include "algochain/proc/polynomial_fit/ProcFitField.h"

#include <algochain/LogAndThrow.h>
#include <algochain/proc/cuda/CudaErrorCheck.h>
#include <cuda/Runtime.h>
#include <logging/CLogger.h>
#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <fmt/format.h>
#include <lapacke.h>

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

} // namespace

ProcFitField::ProcFitField(int dimM, int dimN, int rowBorder, int columnBorder, int rowTiles, int columnTiles,
                           int rowStride, int columnStride, const std::array<zv::Aberration, 3>& aberrations)
    : m_settings{dimM, dimN, rowBorder, columnBorder, rowTiles, columnTiles, rowStride, columnStride, 0, 0, 3, {}}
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

    // sgels overwrites its matrix.
    std::vector<float> basis = s.basis;
    float sums[3] = {0.0f, 0.0f, 0.0f};
    const int tiles = s.rowTiles * s.columnTiles;
    for (int t = 0; t < tiles; ++t) {
        float* a = basis.data() + static_cast<std::size_t>(t) * static_cast<std::size_t>(samples * s.count);
        float* b = table.data() + static_cast<std::size_t>(t) * static_cast<std::size_t>(samples);
        const lapack_int info = LAPACKE_sgels(LAPACK_COL_MAJOR, 'N', samples, s.count, 1, a, samples, b, samples);
        if (info != 0) {
            // A rank-deficient tile (info > 0) has no least-squares solution to average in.
            zv::algochain::logAndThrow<zv::RuntimeError>(
                ZV_HERE, fmt::format("the least-squares fit of tile {} failed (LAPACK code {})", t, info));
        }
        for (int k = 0; k < s.count; ++k)
            sums[k] += b[k];
    }
    for (int k = 0; k < s.count; ++k)
        out[k] = sums[k] / static_cast<float>(tiles);
}
