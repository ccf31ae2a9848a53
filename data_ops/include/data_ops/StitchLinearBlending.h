#pragma once

// Stitches the tiles of one grid scan into one plane, cross-fading neighbouring tiles linearly
// inside their overlaps. Tiles are 2-D frames of one size (height, width), in the grid scan's
// order; the result owns a new buffer and carries a copy of the first tile's annotations, and
// the refractive-index result also its minimum and maximum value. Stateless; any thread, also
// concurrently on distinct inputs. The rows of the result are computed in parallel; every pixel
// is formed in the same order of operations as a sequential pass, so the result does not depend
// on the number of threads.
//
// Failures: a tile count that does not fit the grid scan, or tiles of unequal sizes, are logged
// and thrown as zv::RuntimeError; an axis of zero length or count, or an overlap of more than
// half a tile, throws std::runtime_error.

#include <definitions/acquisition/GridScan.h>
#include <framestore/FrameKinds.h>

#include <cstdint>
#include <vector>

namespace zv::data_ops {

/// Where an output coordinate falls along one axis: tile k at local coordinate u, the same point
/// at v in tile k + 1 (-1 when that tile does not cover it), and the weight of tile k.
struct AxisSample
{
    std::uint64_t k = 0;
    std::int64_t u = 0;
    std::int64_t v = -1;
    float w = 1.0f;
};

/// One axis of the grid: n tiles of length T, neighbours overlapping by O pixels.
class BlendAxis
{
public:
    /// std::runtime_error "A '0' parameter does not make sense: T, n" or "Overlap of more than
    /// half the image is not supported".
    BlendAxis(std::uint64_t tileLength, std::uint64_t overlap, std::uint64_t tileCount);

    /// (n - 1)(T - O) + T.
    std::uint64_t length() const;
    /// The lowest tile holding p; std::runtime_error "Pixel out of range!" beyond the axis.
    AxisSample sample(std::uint64_t p) const;

private:
    std::uint64_t m_tile;
    std::uint64_t m_overlap;
    std::uint64_t m_count;
};

framedata::FluoImage stitchLinearBlending(const acquisition::GridScan& grid,
                                          const std::vector<framedata::FluoImage>& tiles, double overlap);
framedata::RIPlane stitchLinearBlending(const acquisition::GridScan& grid, const std::vector<framedata::RIPlane>& tiles,
                                        double overlap);

} // namespace zv::data_ops
