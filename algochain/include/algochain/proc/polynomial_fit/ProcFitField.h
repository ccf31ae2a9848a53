#pragma once
// Fit of three Zernike aberrations to a 2-D float field in device memory (an unwrapped phase
// map): the field inside a border is cut into equal tiles, each tile is sampled on a regular
// sub-grid and fitted by linear least squares (LAPACK sgels), and the per-tile coefficients are
// averaged. The basis of every tile is computed once at construction. Sample coordinates are
// normalised to [-0.5, 0.5], x growing to the right and y upwards.
//
// Settings that do not tile the field evenly, or that leave a tile fewer samples than there are
// coefficients, are refused at construction (logged through cLogger::LogError, then
// std::logic_error). A solver failure in apply is a logged zv::RuntimeError.

#include <algochain/proc/Proc.h>
#include <algochain/proc/polynomial_fit/Zernike.h>

#include <array>
#include <vector>

class ProcFitField : public Proc<float, float>
{
public:
    ProcFitField(int dimM, int dimN, int rowBorder, int columnBorder, int rowTiles, int columnTiles, int rowStride,
                 int columnStride, const std::array<zv::Aberration, 3>& aberrations);

private:
    struct Settings
    {
        int dimM;
        int dimN;
        int rowBorder;
        int columnBorder;
        int rowTiles;
        int columnTiles;
        int rowStride;
        int columnStride;
        int sampledRows;    // per tile
        int sampledColumns; // per tile
        int count;          // aberrations, always 3
        /// Per tile t a column-major (sampledRows·sampledColumns) x count matrix, the samples in
        /// row-major order: aberration k at sample (l, m) is at m + Sc·(l + Sr·(k + count·t)).
        std::vector<float> basis;
    };

    void applyImpl(float* out, const float* in) const override;

    /// Row and column of the first pixel of tile (i, j).
    int tileRow(int i) const;
    int tileColumn(int j) const;

    Settings m_settings;
};
