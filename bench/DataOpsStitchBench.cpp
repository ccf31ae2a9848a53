// The linear blend of a 3 x 3 grid of 1024 x 1024 tiles (overlap 1/8, result 2816 x 2816), 8-bit
// and float, against memcpy of the same tile bytes into one buffer: the floor of any stitcher
// that reads every tile once and writes the result once.

#include <data_ops/StitchLinearBlending.h>

#include <definitions/acquisition/GridScan.h>
#include <definitions/stage/Location.h>
#include <definitions/stage/Position.h>
#include <definitions/stage/WellAddress.h>
#include <framestore/FrameKinds.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// Blends nine overlapping tiles into one picture, once with float and once with 8-bit pixels, and
// sets each beside a plain copy of the same tiles. The tile sets are generated on first use and
// then shared by the blend and the copy of their pixel type. The positions come from raster(),
// which yields as many entries as there are tiles. This program prints plain times, so the blend
// and copy figures are compared by the reader.
constexpr int SIDE = 1024;
constexpr int GRID = 3;

zv::acquisition::GridScan raster()
{
    std::vector<zv::Size2DProperty> positions;
    // Row by row, with x growing along a row and y falling from one row to the next: the sixth
    // entry (row 1, column 2) is at (2e-4, -1e-4).
    for (int row = 0; row < GRID; ++row)
        for (int column = 0; column < GRID; ++column)
            positions.emplace_back(zv::Distance(1e-4 * column), zv::Distance(-1e-4 * row), "pos", "");
    return zv::acquisition::GridScan(positions);
}

// The acquisition annotations common to all tiles of both kinds.
zv::annotations::Annotations base()
{
    const zv::Location location(zv::WellAddress(1, 1, "A1"), zv::Position(), 1, "location", "Location");
    return zv::annotations::Annotations(zv::annotations::Annotations::Seconds(1), location, 0, 0);
}

const std::vector<zv::framedata::RIPlane>& riTiles()
{
    static const std::vector<zv::framedata::RIPlane> tiles = [] {
        const zv::annotations::RIVol volume(
            zv::annotations::RIVol::VoxelSize(zv::Distance(1e-7), zv::Distance(1e-7), zv::Distance(1e-7)), 96, "water",
            zv::RIType(1.333), zv::RIType(1.33), zv::RIType(1.40), false, true, 95, 120.5, base());
        std::vector<zv::framedata::RIPlane> all;
        for (int t = 0; t < GRID * GRID; ++t) {
            auto pixels = std::make_unique<float[]>(std::size_t(SIDE) * SIDE);
            for (std::size_t i = 0; i < std::size_t(SIDE) * SIDE; ++i)
                pixels[i] = 1.33f + 0.07f * static_cast<float>((i + t * 31) % 997) / 997.0f;
            all.emplace_back(zv::framedata::RIPlane::Dimensions{SIDE, SIDE}, std::move(pixels),
                             zv::annotations::RIPlane(volume, 0));
        }
        return all;
    }();
    return tiles;
}

const std::vector<zv::framedata::FluoImage>& fluoTiles()
{
    static const std::vector<zv::framedata::FluoImage> tiles = [] {
        const zv::FluoParameters parameters(zv::FluoChannel::GFP, 1, zv::FluoParameters::Seconds(0.1), 10, 50,
                                            zv::DistanceMicrometres(1.0));
        std::vector<zv::framedata::FluoImage> all;
        for (int t = 0; t < GRID * GRID; ++t) {
            auto pixels = std::make_unique<unsigned char[]>(std::size_t(SIDE) * SIDE);
            // Values run from 0 to 250 and each tile is shifted by one: tile 0 starts at 0, tile 1
            // at 1.
            for (std::size_t i = 0; i < std::size_t(SIDE) * SIDE; ++i)
                pixels[i] = static_cast<unsigned char>((i * 7 + t) % 251);
            all.emplace_back(zv::framedata::FluoImage::Dimensions{SIDE, SIDE}, std::move(pixels),
                             zv::FluoAnnotations(parameters, base()));
        }
        return all;
    }();
    return tiles;
}

void BM_BlendNineFloatTiles(benchmark::State& state)
{
    const zv::acquisition::GridScan grid = raster();
    // An overlap of 0.125 is 128 of 1024 pixels, so each side of the result is 3 * 1024 - 2 * 128
    // = 2816. The result is a temporary that lives until the end of the statement, so its release
    // is timed too.
    for (auto _ : state)
        benchmark::DoNotOptimize(zv::data_ops::stitchLinearBlending(grid, riTiles(), 0.125).data());
}
BENCHMARK(BM_BlendNineFloatTiles)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BlendNineEightBitTiles(benchmark::State& state)
{
    const zv::acquisition::GridScan grid = raster();
    for (auto _ : state)
        benchmark::DoNotOptimize(zv::data_ops::stitchLinearBlending(grid, fluoTiles(), 0.125).data());
}
BENCHMARK(BM_BlendNineEightBitTiles)->Unit(benchmark::kMillisecond)->UseRealTime();

// Works for any frame type with an ElementType and data(), provided each tile holds SIDE * SIDE
// elements, since that count is used for every copy. The tiles are laid end to end without
// overlap: 9,437,184 elements, against 7,929,856 in the blended result.
template <class Frame>
void copyTiles(benchmark::State& state, const std::vector<Frame>& tiles)
{
    using T = typename Frame::ElementType;
    const std::size_t tileCount = std::size_t(SIDE) * SIDE;
    for (auto _ : state) {
        // A new buffer each time, as the stitcher allocates its result.
        auto out = std::make_unique<T[]>(tileCount * tiles.size());
        for (std::size_t t = 0; t < tiles.size(); ++t)
            std::memcpy(out.get() + t * tileCount, tiles[t].data(), tileCount * sizeof(T));
        // Exposes the buffer to the compiler as used. Only then does the ClobberMemory that
        // follows force the copied bytes to be written, as nothing else reads them.
        benchmark::DoNotOptimize(out.get());
        benchmark::ClobberMemory();
    }
}

// Copies 36 MiB an iteration, four times the 9 MiB of the 8-bit tiles.
void BM_MemcpyNineFloatTiles(benchmark::State& state)
{
    copyTiles(state, riTiles());
}
BENCHMARK(BM_MemcpyNineFloatTiles)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MemcpyNineEightBitTiles(benchmark::State& state)
{
    copyTiles(state, fluoTiles());
}
BENCHMARK(BM_MemcpyNineEightBitTiles)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
