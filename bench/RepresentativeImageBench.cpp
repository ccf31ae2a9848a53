#include "PeerRatio.h"

#include <kelvo_analytics/RepresentativeImage.h>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QImage>

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

// One representative image of a cluster as the user interface receives it: RepresentativeImage
// of a 1024x1024 grey projection (its PNG encoding at quality 100, then Base64) against zlib's
// compress2 at its default level of the same raw pixel bytes. The closing lines give the time
// ratio and the two sizes against the raw size.

namespace {

constexpr int SIDE = 1024;

/// A projection-like picture: round cells of varying brightness on a dim background, with noise.
const QImage& projection()
{
    static const QImage image = [] {
        QImage made(SIDE, SIDE, QImage::Format_Grayscale8);
        std::mt19937 rng(5);
        std::uniform_real_distribution<double> where(0.0, SIDE);
        std::vector<std::array<double, 3>> cells;
        for (int c = 0; c < 60; ++c)
            cells.push_back({where(rng), where(rng), 15.0 + std::fmod(where(rng), 30.0)});
        std::normal_distribution<double> noise(0.0, 3.0);
        for (int y = 0; y < SIDE; ++y) {
            std::uint8_t* line = made.scanLine(y);
            for (int x = 0; x < SIDE; ++x) {
                double level = 40.0;
                for (const auto& [cx, cy, radius] : cells) {
                    const double d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
                    if (d2 < radius * radius)
                        level = 120.0 + 100.0 * (1.0 - d2 / (radius * radius));
                }
                line[x] = static_cast<std::uint8_t>(std::clamp(level + noise(rng), 0.0, 255.0));
            }
        }
        return made;
    }();
    return image;
}

std::vector<unsigned char> rawPixels()
{
    std::vector<unsigned char> raw(static_cast<std::size_t>(SIDE) * SIDE);
    for (int y = 0; y < SIDE; ++y)
        std::copy_n(projection().constScanLine(y), SIDE, raw.begin() + static_cast<std::ptrdiff_t>(y) * SIDE);
    return raw;
}

std::size_t g_textSize = 0;
std::size_t g_deflatedSize = 0;

void BM_RepresentativeImage(benchmark::State& state)
{
    const QImage& image = projection();
    for (auto _ : state) {
        const zv::kelvo_analytics::RepresentativeImage representative(image, zv::RIType(1.33), zv::RIType(1.40));
        g_textSize = representative.image().value().size();
        benchmark::DoNotOptimize(g_textSize);
    }
    state.SetBytesProcessed(state.iterations() * SIDE * SIDE);
    state.counters["text_bytes"] = static_cast<double>(g_textSize);
}
BENCHMARK(BM_RepresentativeImage)->Unit(benchmark::kMillisecond);

void BM_Compress2(benchmark::State& state)
{
    const std::vector<unsigned char> raw = rawPixels();
    std::vector<unsigned char> out(compressBound(raw.size()));
    for (auto _ : state) {
        uLongf produced = out.size();
        if (compress2(out.data(), &produced, raw.data(), raw.size(), Z_DEFAULT_COMPRESSION) != Z_OK) {
            state.SkipWithError("compress2 failed");
            break;
        }
        g_deflatedSize = produced;
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * SIDE * SIDE);
    state.counters["deflated_bytes"] = static_cast<double>(g_deflatedSize);
}
BENCHMARK(BM_Compress2)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    zv::bench::PeerRatioReporter reporter("BM_RepresentativeImage", "BM_Compress2", [](double own, double peer) {
        const double raw = static_cast<double>(SIDE) * SIDE;
        std::printf("representative image time / compress2 time: %.2f\n", own / peer);
        std::printf("sizes against the raw %.0f bytes: PNG + Base64 %.3f, compress2 %.3f\n", raw,
                    static_cast<double>(g_textSize) / raw, static_cast<double>(g_deflatedSize) / raw);
    });
    zv::bench::runWithPeerRatio(argc, argv, reporter);
    return 0;
}
