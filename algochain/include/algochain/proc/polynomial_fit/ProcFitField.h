#pragma once
// Fit of three Zernike aberrations to a 2-D float field in device memory (an unwrapped phase
// map): the field inside a border is cut into equal tiles, each tile is sampled on a regular
// sub-grid and fitted by linear least squares (LAPACK sgels), and the per-tile coefficients are
// averaged. The basis of every tile is computed once at construction. Sample coordinates are
// normalised to [-0.5, 0.5], x growing to the right and y upwards.
//
// A fit of the background (background true) leaves out the samples that stand out from the
// surface fitted so far and fits the others again, until the samples it keeps no longer change:
// on a phase map, the cells in view, which lie on top of the medium's phase, do not tilt or lift
// the surface fitted under them (the medium has to hold more than half of a tile's samples).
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
                 int columnStride, const std::array<zv::Aberration, 3>& aberrations, bool background = false);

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
        bool background;    // fits the samples of the background only
        /// Per tile t a column-major (sampledRows·sampledColumns) x count matrix, the samples in
        /// row-major order: aberration k at sample (l, m) is at m + Sc·(l + Sr·(k + count·t)).
        std::vector<float> basis;
    };

    void applyImpl(float* out, const float* in) const override;

    /// The coefficients of tile t (the first count entries of b, which holds its samples),
    /// fitted on every sample, or on the background's in turn.
    void fitTile(int t, const float* basis, std::vector<float>& b) const;

    /// Row and column of the first pixel of tile (i, j).
    int tileRow(int i) const;
    int tileColumn(int j) const;

    Settings m_settings;
};
