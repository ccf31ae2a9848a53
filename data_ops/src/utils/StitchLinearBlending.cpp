#include "data_ops/StitchLinearBlending.h"

#include "data_ops/LogAndThrow.h"
#include "utils/RIRange.h"
#include "utils/StitchGrid.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace zv::data_ops {

BlendAxis::BlendAxis(std::uint64_t tileLength, std::uint64_t overlap, std::uint64_t tileCount)
    : m_tile(tileLength), m_overlap(overlap), m_count(tileCount)
{
    if (tileLength == 0 || tileCount == 0) {
        throw std::runtime_error("A '0' parameter does not make sense: " + std::to_string(tileLength) + ", "
                                 + std::to_string(tileCount));
    }
    if (overlap > tileLength / 2)
        throw std::runtime_error("Overlap of more than half the image is not supported");
}

std::uint64_t BlendAxis::length() const
{
    return (m_count - 1) * (m_tile - m_overlap) + m_tile;
}

AxisSample BlendAxis::sample(std::uint64_t p) const
{
    const std::uint64_t step = m_tile - m_overlap;
    // The lowest tile whose span [s(k), s(k) + T) holds p: a point inside an overlap belongs to
    // the left (upper) tile.
    std::uint64_t k = p >= m_tile ? (p - m_tile) / step + 1 : 0;
    if (k >= m_count || p < k * step || p >= k * step + m_tile)
        throw std::runtime_error("Pixel out of range!");
    AxisSample sample;
    sample.k = k;
    sample.u = static_cast<std::int64_t>(p - k * step);
    const std::int64_t inner = static_cast<std::int64_t>(step);
    if (k + 1 == m_count || sample.u < inner) {
        sample.v = -1;
        sample.w = 1.0f;
    } else {
        sample.v = sample.u - inner;
        sample.w = 1.0f - static_cast<float>(sample.u - inner + 1) / static_cast<float>(m_overlap + 1);
    }
    return sample;
}

namespace {

template <class T>
T store(float value)
{
    if constexpr (std::is_same_v<T, unsigned char>)
        return static_cast<unsigned char>(std::roundf(value));
    else
        return value;
}

template <class Frame>
Frame blend(const acquisition::GridScan& grid, const std::vector<Frame>& tiles, double overlap)
{
    using T = typename Frame::ElementType;
    const stitching::GridLayout layout = stitching::layoutTiles(grid, stitching::sizesOf(tiles));
    const int height = tiles[0].dims()[0];
    const int width = tiles[0].dims()[1];
    const auto overlapX = static_cast<std::uint64_t>(static_cast<double>(width) * overlap);
    const auto overlapY = static_cast<std::uint64_t>(static_cast<double>(height) * overlap);
    const BlendAxis axisX(static_cast<std::uint64_t>(width), overlapX, layout.nx);
    const BlendAxis axisY(static_cast<std::uint64_t>(height), overlapY, layout.ny);
    stitching::warnIfUnusualGeometry(layout, width, height, overlap);

    const std::size_t lx = axisX.length();
    const std::size_t ly = axisY.length();
    std::vector<AxisSample> samplesX(lx);
    for (std::size_t x = 0; x < lx; ++x)
        samplesX[x] = axisX.sample(x);
    std::vector<AxisSample> samplesY(ly);
    for (std::size_t y = 0; y < ly; ++y)
        samplesY[y] = axisY.sample(y);
    // The tiles are read in place, in cell order.
    std::vector<const T*> cells(layout.tileOfCell.size());
    for (std::size_t cell = 0; cell < cells.size(); ++cell)
        cells[cell] = tiles[layout.tileOfCell[cell]].data();

    auto output = std::make_unique<T[]>(lx * ly);
    T* out = output.get();
    const std::size_t nx = layout.nx;
    const std::size_t w = static_cast<std::size_t>(width);
    const auto rows = static_cast<std::int64_t>(ly);
#pragma omp parallel for schedule(static)
    for (std::int64_t y = 0; y < rows; ++y) {
        const AxisSample& sy = samplesY[static_cast<std::size_t>(y)];
        T* line = out + static_cast<std::size_t>(y) * lx;
        for (std::size_t x = 0; x < lx; ++x) {
            const AxisSample& sx = samplesX[x];
            const std::size_t k = sx.k + nx * sy.k;
            const auto su = static_cast<std::size_t>(sx.u);
            const auto yu = static_cast<std::size_t>(sy.u);
            float value = static_cast<float>(cells[k][yu * w + su]) * (sy.w * sx.w);
            if (sx.v != -1) {
                const auto sv = static_cast<std::size_t>(sx.v);
                value += static_cast<float>(cells[k + 1][yu * w + sv]) * ((1.0f - sx.w) * sy.w);
            }
            if (sy.v != -1) {
                const auto yv = static_cast<std::size_t>(sy.v);
                value += static_cast<float>(cells[k + nx][yv * w + su]) * ((1.0f - sy.w) * sx.w);
            }
            if (sx.v != -1 && sy.v != -1) {
                const auto sv = static_cast<std::size_t>(sx.v);
                const auto yv = static_cast<std::size_t>(sy.v);
                value += static_cast<float>(cells[k + nx + 1][yv * w + sv]) * ((1.0f - sy.w) * (1.0f - sx.w));
            }
            line[x] = store<T>(value);
        }
    }
    return Frame({static_cast<int>(ly), static_cast<int>(lx)}, std::move(output), tiles[0].annotations());
}

} // namespace

framedata::FluoImage stitchLinearBlending(const acquisition::GridScan& grid,
                                          const std::vector<framedata::FluoImage>& tiles, double overlap)
{
    return blend(grid, tiles, overlap);
}

framedata::RIPlane stitchLinearBlending(const acquisition::GridScan& grid, const std::vector<framedata::RIPlane>& tiles,
                                        double overlap)
{
    framedata::RIPlane plane = blend(grid, tiles, overlap);
    stitching::recordRIRange(plane);
    return plane;
}

namespace stitching {

void recordRIRange(framedata::RIPlane& plane)
{
    const float* pixels = plane.data();
    const auto count = static_cast<std::int64_t>(static_cast<std::size_t>(plane.dims()[0]) * plane.dims()[1]);
    float lowest = std::numeric_limits<float>::max();
    float highest = -std::numeric_limits<float>::max();
#pragma omp parallel for reduction(min : lowest) reduction(max : highest) schedule(static)
    for (std::int64_t i = 0; i < count; ++i) {
        lowest = std::min(lowest, pixels[i]);
        highest = std::max(highest, pixels[i]);
    }
    plane.annotations().maxRIValue().setValue(RIType(static_cast<double>(highest)));
    plane.annotations().minRIValue().setValue(RIType(static_cast<double>(lowest)));
}

} // namespace stitching

} // namespace zv::data_ops
