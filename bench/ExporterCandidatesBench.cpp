/*
 * Times the exporter's path listing and, in the same iteration, plainLoop over the same inputs. A
 * tiny archive is written to a scratch folder if it is not there yet, then loaded through a
 * coordinator on which the exporter is built. Synthetic locations, frames and slices then go into
 * the exporter's naming options, which both sides use. Only the exporter's run counts as benchmark
 * time; the floor shows up in the counters. main registers the meta types and configures the
 * scheduler before the benchmark runs.
 */
#include "BenchFolder.h"

#include <export_core/Exporter.h>
#include <export_core/ExportOptions.h>

#include <api/PostProcessingManager.h>
#include <storage/OpenedFilesCoordinator.h>
#include <storage/StorageMetaTypes.h>
#include <storage/vol_files/VolArchive.h>

#include <algochain/AlgoChainMetaTypes.h>
#include <definitions/stage/Position.h>
#include <definitions/stage/WellAddress.h>
#include <framestore/FrameKinds.h>
#include <framestore/FrameStoreMetaTypes.h>
#include <framestore/annotations/RIVol.h>
#include <processing/backend/Scheduler.h>
#include <processing/backend/ThreadPoolScheduler.h>
#include <processing/ppmgmt/ProcessingMetaTypes.h>

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <boost/filesystem/path.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// The exporter's expected files for 10 locations x 1,000 frames x 11 slices (110,000 paths, as the
// wizard's naming page recomputes them whenever the pattern, prefix or folder changes), against a
// plain loop that builds the same lexically normalised paths from the same texts with fmt and
// Boost.Filesystem. Target: floor / candidates at least 0.4.

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;
using zv::bench::seconds;

constexpr int LOCATIONS = 10;
constexpr int FRAMES = 1000;
constexpr int SLICES = 11;

std::filesystem::path benchFolder()
{
    static const std::filesystem::path folder = zv::bench::scratchFolder("exporter_candidates_bench_");
    return folder;
}

zv::Location placeholder()
{
    return zv::Location(zv::WellAddress(zv::WellAddress::INVALID_COORD, zv::WellAddress::INVALID_COORD, std::string()),
                        zv::Position(), 0, "location", "Location");
}

/// A .vol of two small frames: the exporter needs an open acquisition, not its data.
void writeArchive(const std::filesystem::path& path)
{
    zv::storage::VolArchive archive(path.string());
    const zv::AcquisitionSettings settings(Seconds(2.0), 2, -1, 1, "water", zv::RIType(1.33), false,
                                           zv::FluoParametersList(), "/data/run");
    zv::ReconstructionSettings reconstruction = zv::makeDefaultReconstructionSettings();
    reconstruction.targetDims().x().setValue(4);
    reconstruction.targetDims().y().setValue(4);
    reconstruction.targetDims().z().setValue(2);
    reconstruction.apodization().setValue(0.0);
    const zv::AlgorithmSettings algorithm(zv::makeDefaultReconstructionData(), reconstruction,
                                          zv::makeDefaultRegularizationSettings(), zv::MipSettings(-1, 2));
    archive.create(zv::MicroscopeDescription("ZV09", "S-17", "2.1", 4), settings, algorithm,
                   zv::HardwareAutofocusSettings());
    for (int f = 0; f < 2; ++f) {
        // 2 x 4 x 4 = 32 voxels, matching the target dimensions above with z first. The buffer is
        // moved into the frame, so each turn allocates a new one.
        auto data = std::make_unique<float[]>(32);
        std::fill(data.get(), data.get() + 32, 1.34f);
        const zv::annotations::Annotations base(Seconds(2.0 * f), placeholder(), -1, f);
        const zv::annotations::RIVol annot(
            zv::annotations::RIVol::VoxelSize(zv::Distance(1e-7), zv::Distance(1e-7), zv::Distance(2e-7)), 2, "water",
            zv::RIType(1.33), zv::RIType(1.33), zv::RIType(1.40), false, false, 90, 100.0, base);
        archive.putFrameData(zv::framedata::RIVol({2, 4, 4}, std::move(data), annot), false, SerializeFormat::TIFF16,
                             "ri");
    }
    archive.save(nullptr);
    archive.close(false);
}

std::vector<std::pair<zv::Location, int>> locations()
{
    std::vector<std::pair<zv::Location, int>> pairs;
    // The first well coordinate cycles through 1 to 5 and i / 5 tells the two rounds apart, so all
    // ten locations differ: i = 7 gives coordinate 3, number 1 and gridscan 1. Every third entry
    // has gridscan -1.
    for (int i = 0; i < LOCATIONS; ++i)
        pairs.emplace_back(
            zv::Location(zv::WellAddress(1 + i % 5, 2, ""), zv::Position(), i / 5, "location", "Location"),
            i % 3 == 0 ? -1 : i % 3);
    return pairs;
}

// The width is a minimum: (7, 4) gives 0007, while a longer number keeps all its digits.
std::string padded(long long value, int digits)
{
    return fmt::format("{:0{}}", value, digits);
}

/// The same names from the same texts, without the exporter: fmt for the texts, Boost.Filesystem
/// for the normalised path.
std::size_t plainLoop(const boost::filesystem::path& root, const std::vector<std::pair<zv::Location, int>>& pairs,
                      const std::vector<std::pair<int, Seconds>>& frames, const std::vector<int>& slices)
{
    std::size_t bytes = 0;
    std::vector<boost::filesystem::path> paths;
    // Reserving all 110,000 entries keeps regrowth of the vector out of the floor's time.
    paths.reserve(pairs.size() * frames.size() * slices.size());
    for (const auto& [location, gridscan] : pairs) {
        const std::string locationText =
            fmt::format("well{}_loc{}", location.well().wellName(), padded(location.numberWithinWell().value() + 1, 2));
        // A negative gridscan yields no text. Otherwise the number is shown counting from one, so
        // 1 gives gridscan_2.
        const std::string gridText = gridscan < 0 ? std::string() : fmt::format("gridscan_{}", gridscan + 1);
        for (const auto& [index, time] : frames) {
            const double s = time.count();
            // Fractions are cut off and each unit subtracts the larger ones: the last frame, at
            // 2,497.5 s, gives 0 hours, 41 minutes and 2497 - 2460 = 37 seconds, written
            // time00h41m37s.
            const long long hours = static_cast<long long>(s / 3600.0);
            const long long minutes = static_cast<long long>(s / 60.0) - 60 * hours;
            const long long rest = static_cast<long long>(s) - (60 * hours + minutes) * 60;
            for (const int slice : slices) {
                // Slice zero takes the plus sign: -5 gives slice-05 and 0 gives slice+00.
                const std::string name =
                    fmt::format("p_{}{}/time{}h{}m{}s/frame{}_slice{}{}.tiff", locationText, gridText, padded(hours, 2),
                                minutes, rest, padded(index + 1, 4), slice < 0 ? "-" : "+", padded(std::abs(slice), 2));
                // Normalising works on the text alone and does not touch the disk.
                paths.push_back((root / name).lexically_normal());
                bytes += paths.back().native().size();
            }
        }
    }
    return bytes;
}

void BM_ListOutputCandidates(benchmark::State& state)
{
    const std::filesystem::path archivePath = benchFolder() / "two.vol";
    // When the benchmark function is run again in the same process, it reuses the archive of the
    // first run.
    if (!std::filesystem::exists(archivePath))
        writeArchive(archivePath);
    zv::storage::OpenedFilesCoordinator coordinator;
    coordinator.load(archivePath.string());
    zv::PostProcessingManager manager;
    // The coordinator and the manager are declared before the exporter, so they are destroyed
    // after it.
    zv::export_core::Exporter exporter(coordinator, manager, zv::LocationList());
    exporter.confirmFormat();
    // Held by reference, so the assignments below change the exporter's own options.
    zv::export_core::NamingOptions& naming = exporter.namingOptions();
    naming.root = (benchFolder() / "out").string();
    naming.prefix = "p";
    naming.pattern = "{Prefix}_{Location}{Gridscan}/{FrameTime}/{FrameNumber}_{Slice}.tiff";
    naming.locations = locations();
    // Cleared first because emplace_back would add to whatever the list already holds.
    naming.frames.clear();
    for (int f = 0; f < FRAMES; ++f)
        naming.frames.emplace_back(f, Seconds(2.5 * f));
    naming.slices.clear();
    // Runs from -5 to 5, which is 11 values because SLICES is odd; an even SLICES would give one
    // more than its value.
    for (int s = -(SLICES / 2); s <= SLICES / 2; ++s)
        naming.slices.push_back(s);
    exporter.formatOptions().choice = zv::export_core::FormatOptions::Choice::Tiff8;
    exporter.formatOptions().stack3D = false;

    // The machine is shared: the quickest run of each side is the one least disturbed.
    double quickest = 1e9;
    // Both minimums start far above any real run in seconds, so the first iteration replaces them.
    double quickestFloor = 1e9;
    std::size_t count = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const std::vector<boost::filesystem::path> paths = exporter.listOutputCandidates();
        const double run = seconds(Clock::now() - start);
        // Only this value reaches the reported time, so the plain loop below adds nothing to it.
        state.SetIterationTime(run);
        count = paths.size();
        benchmark::DoNotOptimize(paths.data());
        const auto floorStart = Clock::now();
        benchmark::DoNotOptimize(plainLoop(naming.root, naming.locations, naming.frames, naming.slices));
        quickestFloor = std::min(quickestFloor, seconds(Clock::now() - floorStart));
        quickest = std::min(quickest, run);
    }
    state.counters["paths"] = static_cast<double>(count);
    state.counters["quickest_candidates_ms"] = 1000.0 * quickest;
    state.counters["quickest_floor_ms"] = 1000.0 * quickestFloor;
    // A higher ratio means a quicker exporter: a floor of 40 ms against 80 ms for the candidates
    // gives 0.5, which meets the target.
    state.counters["ratio_floor_to_candidates"] = quickest > 0 ? quickestFloor / quickest : 0;
    coordinator.close(false);
}

} // namespace

// UseManualTime makes the library take the time from SetIterationTime. The fixed count gives each
// side ten runs from which to pick its quickest.
BENCHMARK(BM_ListOutputCandidates)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    zv::registerFrameStoreMetaTypes();
    zv::registerAlgoChainMetaTypes();
    zv::registerProcessingMetaTypes();
    zv::registerStorageMetaTypes();
    zv::processing::Scheduler::configure_scheduler<zv::processing::ThreadPoolScheduler>();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(benchFolder());
    return 0;
}
