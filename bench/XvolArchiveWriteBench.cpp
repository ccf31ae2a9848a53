#include "BenchFolder.h"

#include <storage/accessors/ZipAccessor.h>
#include <storage/utils/FloatArrayCompression.h>
#include <storage/utils/ImageConversions.h>
#include <storage/xvol_files/XvolArchive.h>
#include <storage/xvol_files/XvolLayout.h>
#include <storage/xvol_files/index/AssayIndex.h>

#include <definitions/acquisition/AcquisitionSettings.h>
#include <definitions/acquisition/GridScan.h>
#include <definitions/acquisition/ParametrizedArea.h>
#include <definitions/acquisition/SetupMetadata.h>
#include <definitions/stage/LocationList.h>
#include <definitions/stage/WellPlate.h>
#include <framestore/annotations/RIPlane.h>
#include <framestore/processing/FrameDataUtils.h>
#include <memory/ManagedCPUArray.h>
#include <memory/UnmanagedConstArray.h>
#include <zvtools/JsonSerializer.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

// An acquisition's previews in one .xvol: 1,000 RI previews with their 256 x 512 float maximum
// projections stored one frame after the other (each store converts the projection to its 8-bit
// picture, encodes the PNG, compresses the array and appends a line per name list to the working
// directory's journal), then saved (the lists written whole). Its peer, measured in the same run:
// the same PNG and .bin entries, made the same way, written through the zip accessor alone (its
// encoding and writing are also given apart). The per-store cost is also given at the 100th and at
// the 1,000th frame: the name lists grow with every store, and a store must not cost more for that.

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

constexpr int ROWS = 256;
constexpr int COLUMNS = 512;
constexpr int FRAMES = 1000;
constexpr int DISTINCT = 4;

using zv::bench::seconds;

std::filesystem::path benchFolder()
{
    static const std::filesystem::path folder = zv::bench::scratchFolder("xvol_write_bench_");
    return folder;
}

const zv::Location& location()
{
    static const zv::Location place(zv::WellAddress(1, 2, ""), zv::Position(), 0, "location", "Location");
    return place;
}

zv::storage::AssayIndex experiment()
{
    zv::LocationList locations;
    locations.push_back(location());
    const zv::acquisition::ParametrizedArea area("area", zv::acquisition::GridScan(), 1, zv::FluoParametersList(),
                                                 zv::WellAddress(0, 0, ""), zv::WellAddress(3, 3, ""),
                                                 zv::acquisition::ParametrizedArea::UserAnnotations());
    const zv::AcquisitionSettings settings(Seconds(2.0), FRAMES, -1, "water", zv::RIType(1.33), false, "/bench.xvol",
                                           locations, zv::WellPlate(), false,
                                           zv::acquisition::ParametrizedAreaList(area));
    const zv::AlgorithmSettings algorithm(zv::makeDefaultReconstructionData(), zv::makeDefaultReconstructionSettings(),
                                          zv::makeDefaultRegularizationSettings(), zv::MipSettings(3, 90));
    return zv::storage::AssayIndex(zv::MicroscopeDescription("ZV09", "S-17", "2.1", 4),
                                   zv::SetupMetadata(settings, "Set-up"), algorithm, zv::HardwareAutofocusSettings(),
                                   zv::storage::VolMetaDataList(), zv::acquisition::PauseInformationList(), false);
}

/// Cells as smooth bumps over the medium with a little noise, as projections look.
zv::framedata::RIPlane projection(int seed, int cycle)
{
    std::mt19937 generator(static_cast<unsigned>(seed));
    std::normal_distribution<float> noise(0.0f, 0.0004f);
    auto values = std::make_unique<float[]>(ROWS * COLUMNS);
    for (int y = 0; y < ROWS; ++y) {
        for (int x = 0; x < COLUMNS; ++x) {
            const float bump =
                0.04f * std::exp(-((x - 200 - 20 * seed) * (x - 200 - 20 * seed) + (y - 128) * (y - 128)) / 3000.0f);
            values[y * COLUMNS + x] = 1.335f + bump + noise(generator);
        }
    }
    const zv::annotations::RIVol volume(
        zv::annotations::RIVol::VoxelSize(zv::Distance(1e-7), zv::Distance(1e-7), zv::Distance(2e-7)), 1, "water",
        zv::RIType(1.33), zv::RIType(1.33), zv::RIType(1.40), false, false, 90, 100.0,
        zv::annotations::Annotations(Seconds(2.0 * cycle), location(), -1, cycle));
    return zv::framedata::RIPlane({ROWS, COLUMNS}, std::move(values), zv::annotations::RIPlane(volume, 0));
}

/// The frame of cycle as the archive stores it: shares the pixels of one of the distinct planes.
zv::framedata::RIPlane frameOf(const std::vector<zv::framedata::RIPlane>& planes, int cycle)
{
    const auto& plane = planes[static_cast<std::size_t>(cycle % DISTINCT)];
    const zv::annotations::RIVol volume(
        zv::annotations::RIVol::VoxelSize(zv::Distance(1e-7), zv::Distance(1e-7), zv::Distance(2e-7)), 1, "water",
        zv::RIType(1.33), zv::RIType(1.33), zv::RIType(1.40), false, false, 90, 100.0,
        zv::annotations::Annotations(Seconds(2.0 * cycle), location(), -1, cycle));
    auto values = std::make_unique<float[]>(ROWS * COLUMNS);
    std::copy(plane.data(), plane.data() + ROWS * COLUMNS, values.get());
    return zv::framedata::RIPlane({ROWS, COLUMNS}, std::move(values), zv::annotations::RIPlane(volume, 0));
}

/// The entries of one frame as the archive writes them: the preview, then the array.
std::pair<QByteArray, QByteArray> entriesOf(const zv::framedata::RIPlane& plane)
{
    const QByteArray png = zv::storage::xvol::previewEntry(zv::storage::asQImage(plane), plane.annotations());
    zv::memory::ManagedCPUArray<unsigned char, 1> buffer({ROWS * COLUMNS * sizeof(float) + 32});
    const std::size_t length = zv::storage::compressArray(plane.data(), {COLUMNS, ROWS, 1, 1}, buffer, 0);
    const zv::memory::UnmanagedConstArray<unsigned char, 1> compressed({length}, buffer.data());
    return {png, zv::storage::xvol::arrayEntry(compressed, plane.annotations())};
}

void BM_Xvol1000PreviewsAndProjections(benchmark::State& state)
{
    std::vector<zv::framedata::RIPlane> planes;
    for (int i = 0; i < DISTINCT; ++i)
        planes.push_back(projection(i, i));
    const boost::filesystem::path peerPath = (benchFolder() / "peer.xvol").string();
    const boost::filesystem::path xvolPath = (benchFolder() / "bench.xvol").string();
    double encodeTotal = 0;
    double writeTotal = 0;
    double xvolTotal = 0;
    double at100 = 0;
    double at1000 = 0;
    for (auto _ : state) {
        // The peer: each frame's entries made as the archive makes them, written by the zip
        // accessor alone. Frames are made outside the timed parts on both sides.
        {
            zv::storage::open_mode mode = zv::storage::CREATE;
            zv::storage::ZipAccessor accessor(peerPath, mode, nullptr);
            accessor.open(mode);
            for (int cycle = 0; cycle < FRAMES; ++cycle) {
                const auto plane = frameOf(planes, cycle);
                const zv::FrameIdentifier frame(zv::CycleId(cycle), location(), -1);
                const auto name = [&](zv::ContentType kind) {
                    return zv::framedata::utils::makeUniqueName(
                               zv::ImageIdentifier(frame, {kind, zv::FluoChannel::INVALID}))
                        .toStdString();
                };
                const auto encodeStart = Clock::now();
                const auto [png, bin] = entriesOf(plane);
                const auto writeStart = Clock::now();
                accessor.writeFile(png, name(zv::ContentType::RI) + ".png");
                accessor.writeFile(bin, name(zv::ContentType::MIP) + ".bin");
                writeTotal += seconds(Clock::now() - writeStart);
                encodeTotal += seconds(writeStart - encodeStart);
            }
        }

        auto xvolStart = Clock::now();
        double xvol = 0;
        {
            zv::storage::XvolArchive archive(xvolPath, experiment());
            for (int cycle = 0; cycle < FRAMES; ++cycle) {
                xvol += seconds(Clock::now() - xvolStart);
                const auto plane = frameOf(planes, cycle);
                const auto storeStart = Clock::now();
                xvolStart = storeStart;
                if (!archive.storeMaxProjAndPreview(zv::FrameIdentifier(zv::CycleId(cycle), location(), -1), plane,
                                                    false)) {
                    state.SkipWithError("a store failed");
                    return;
                }
                const double store = seconds(Clock::now() - storeStart);
                if (cycle >= 90 && cycle < 100)
                    at100 += store / 10;
                if (cycle >= FRAMES - 10)
                    at1000 += store / 10;
            }
            if (!archive.save())
                state.SkipWithError("the save failed");
        }
        xvol += seconds(Clock::now() - xvolStart);
        state.SetIterationTime(xvol);
        xvolTotal += xvol;
    }
    const auto iterations = static_cast<double>(state.iterations());
    const double peerTotal = encodeTotal + writeTotal;
    state.counters["peer_s"] = peerTotal / iterations;
    state.counters["peer_encode_s"] = encodeTotal / iterations;
    state.counters["peer_write_s"] = writeTotal / iterations;
    state.counters["xvol_s"] = xvolTotal / iterations;
    // 1.0 means as fast as the zip accessor alone writing the same entries; the target is 0.85.
    state.counters["ratio_to_peer"] = xvolTotal > 0 ? peerTotal / xvolTotal : 0;
    state.counters["store_ms_at_100"] = 1000 * at100 / iterations;
    state.counters["store_ms_at_1000"] = 1000 * at1000 / iterations;
    std::filesystem::remove(peerPath.string());
    std::filesystem::remove(xvolPath.string());
}

} // namespace

BENCHMARK(BM_Xvol1000PreviewsAndProjections)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(benchFolder(), ignored);
    return 0;
}
