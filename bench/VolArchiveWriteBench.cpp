#include "BenchFolder.h"

#include <storage/accessors/EventNotifier.h>
#include <storage/accessors/FolderAccessor.h>
#include <storage/accessors/ZipAccessor.h>
#include <storage/vol_files/FrameNames.h>
#include <storage/vol_files/VolArchive.h>

#include "vol_files/impl/VolArchiveImpl.h"

#include <definitions/fluo/FluoParameters.h>
#include <definitions/stage/Position.h>
#include <definitions/stage/WellAddress.h>
#include <framestore/FrameKinds.h>
#include <framestore/annotations/RIVol.h>
#include <zvtools/JsonSerializer.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

// 500 frames of 3 small files each written through the archive engine (the file and its journal
// line; the index files are written when the journal outgrows the index, and at save), against
// the floor measured in the same run: the same serialized bytes written straight through a fresh
// accessor of the same kind. Reports the ratio floor / engine for the writing, the save that
// then writes every frame record and the root index (save_s, and the ratio with it), and the
// mean cost of one frame around frame 100 and around frame 500 for the engine and for the floor,
// to show whether anything but the store itself weighs more on later frames.

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

constexpr int FRAMES = 500;
constexpr int FILES_PER_FRAME = 3;

zv::framedata::RIVol smallVolume(Seconds time)
{
    const zv::framedata::RIVol::Dimensions dims{2, 4, 4};
    auto data = std::make_unique<float[]>(32);
    for (int i = 0; i < 32; ++i)
        data[i] = 1.33f + 0.001f * static_cast<float>(i);
    const zv::annotations::Annotations base(
        time, zv::Location(zv::WellAddress(1, 1, "A1"), zv::Position(), 0, "location", "Location"), -1, 0);
    const zv::annotations::RIVol annot(
        zv::annotations::RIVol::VoxelSize(zv::Distance(1e-7), zv::Distance(1e-7), zv::Distance(2e-7)), 2, "water",
        zv::RIType(1.33), zv::RIType(1.33), zv::RIType(1.42), false, false, 90, 100.0, base);
    return zv::framedata::RIVol(dims, std::move(data), annot);
}

std::filesystem::path benchFolder()
{
    static const std::filesystem::path folder = zv::bench::scratchFolder("vol_archive_bench_");
    return folder;
}

using zv::bench::seconds;

void createArchive(zv::storage::VolArchive& archive)
{
    const zv::AcquisitionSettings settings(Seconds(2.0), FRAMES, -1, 1, "water", zv::RIType(1.33), false,
                                           zv::FluoParametersList(), "/data/run");
    const zv::AlgorithmSettings algorithm(zv::makeDefaultReconstructionData(), zv::makeDefaultReconstructionSettings(),
                                          zv::makeDefaultRegularizationSettings(), zv::MipSettings(3, 90));
    archive.create(zv::MicroscopeDescription("ZV09", "S-17", "2.1", 4), settings, algorithm,
                   zv::HardwareAutofocusSettings());
}

const char* const NAMES[FILES_PER_FRAME] = {"a", "b", "c"};

// Mean seconds of one frame around frame 100 and around frame 500.
struct FrameCosts
{
    double early = 0;
    double late = 0;

    void add(int frame, double seconds)
    {
        if (frame >= 90 && frame < 110)
            early += seconds / 20.0;
        if (frame >= FRAMES - 20)
            late += seconds / 20.0;
    }
};

// The same serialized bytes straight through a fresh accessor of the kind the engine uses.
double writeFloor(const std::filesystem::path& root, bool zip, const std::vector<zv::framedata::RIVol>& volumes,
                  FrameCosts& costs)
{
    std::filesystem::remove_all(root);
    zv::storage::EventNotifier notifier;
    zv::storage::open_mode mode = zv::storage::CREATE;
    std::unique_ptr<zv::storage::Accessor> store;
    if (zip)
        store = std::make_unique<zv::storage::ZipAccessor>(root.string(), mode, &notifier);
    else
        store = std::make_unique<zv::storage::FolderAccessor>(root.string(), &notifier);
    store->open(mode);
    const auto start = Clock::now();
    auto frameStart = start;
    for (int f = 0; f < FRAMES; ++f) {
        for (const char* name : NAMES) {
            store->writeFile(volumes[static_cast<std::size_t>(f)].serialize(SerializeFormat::RAW),
                             zv::storage::makeFramePath(Seconds(f)) / (std::string(name) + ".raw"));
        }
        const auto now = Clock::now();
        costs.add(f, seconds(now - frameStart));
        frameStart = now;
    }
    const double total = seconds(Clock::now() - start);
    store->close();
    std::filesystem::remove_all(root);
    return total;
}

void run(benchmark::State& state, bool zip)
{
    std::vector<zv::framedata::RIVol> volumes;
    for (int f = 0; f < FRAMES; ++f)
        volumes.push_back(smallVolume(Seconds(f)));

    double engineTotal = 0;
    double floorTotal = 0;
    double saveTotal = 0;
    FrameCosts engineCosts;
    FrameCosts floorCosts;
    for (auto _ : state) {
        std::filesystem::create_directories(benchFolder());
        const auto engineRoot = benchFolder() / (zip ? "engine.vol" : "engine");
        const auto floorRoot = benchFolder() / (zip ? "floor.vol" : "floor");
        std::filesystem::remove_all(engineRoot);
        std::filesystem::remove_all(engineRoot.string() + ".workdir");

        // The floor is taken before and after the engine's run, so that a drift of the machine's
        // load or of the disk's state weighs on both sides alike.
        double floor = writeFloor(floorRoot, zip, volumes, floorCosts);

        zv::storage::VolArchive archive(engineRoot.string());
        createArchive(archive);
        auto& engine = archive.engine();
        const auto start = Clock::now();
        auto frameStart = start;
        for (int f = 0; f < FRAMES; ++f) {
            for (const char* name : NAMES)
                engine.putDataLocking(volumes[static_cast<std::size_t>(f)], false, false, SerializeFormat::RAW, name);
            const auto now = Clock::now();
            engineCosts.add(f, seconds(now - frameStart));
            frameStart = now;
        }
        const double total = seconds(Clock::now() - start);
        engineTotal += total;
        state.SetIterationTime(total);
        // The index files deferred during writing: every frame record and the root index.
        const auto saveStart = Clock::now();
        archive.save(nullptr);
        saveTotal += seconds(Clock::now() - saveStart);
        archive.close(false);

        FrameCosts secondCosts;
        floor = (floor + writeFloor(floorRoot, zip, volumes, secondCosts)) / 2.0;
        floorTotal += floor;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["engine_s"] = engineTotal / n;
    state.counters["floor_s"] = floorTotal / n;
    state.counters["ratio_floor_to_engine"] = engineTotal > 0 ? floorTotal / engineTotal : 0;
    state.counters["save_s"] = saveTotal / n;
    state.counters["ratio_with_save"] = engineTotal > 0 ? floorTotal / (engineTotal + saveTotal) : 0;
    state.counters["frame_ms_at_100"] = 1000.0 * engineCosts.early / n;
    state.counters["frame_ms_at_500"] = 1000.0 * engineCosts.late / n;
    state.counters["floor_frame_ms_at_100"] = 1000.0 * floorCosts.early / n;
    state.counters["floor_frame_ms_at_500"] = 1000.0 * floorCosts.late / n;
    std::filesystem::remove_all(benchFolder());
}

// 50 files removed one by one from frames of a saved archive of 500 frames (zip): each removal
// writes the frame's record and the root index at once. Reported: the mean removal, and the floor
// of the bytes a removal must move: the same texts (made beforehand) and the file's entry dropped,
// in one change of the archive's accessor kind (its directory written once) on a zip of the same
// entries, and their ratio (floor / engine: 1 is as fast as the floor).
void BM_VolArchiveRemovalsFrom500FramesZip(benchmark::State& state)
{
    constexpr int REMOVALS = 50;
    std::vector<zv::framedata::RIVol> volumes;
    for (int f = 0; f < FRAMES; ++f)
        volumes.push_back(smallVolume(Seconds(f)));
    double engineTotal = 0;
    double floorTotal = 0;
    for (auto _ : state) {
        std::filesystem::create_directories(benchFolder());
        const auto engineRoot = benchFolder() / "removals.vol";
        std::filesystem::remove_all(engineRoot);
        std::filesystem::remove_all(engineRoot.string() + ".workdir");
        zv::storage::VolArchive archive(engineRoot.string());
        createArchive(archive);
        for (int f = 0; f < FRAMES; ++f) {
            for (const char* name : NAMES)
                archive.engine().putDataLocking(volumes[static_cast<std::size_t>(f)], false, false,
                                                SerializeFormat::RAW, name);
        }
        archive.save(nullptr);
        std::vector<zv::storage::AcquiredFile> removed;
        for (int k = 0; k < REMOVALS; ++k)
            removed.push_back(archive.frameIndex(Seconds(k * (FRAMES / REMOVALS))).files()[1]);
        const auto start = Clock::now();
        for (const auto& file : removed)
            archive.removeFrameData(file);
        const double engine = seconds(Clock::now() - start);
        engineTotal += engine;
        state.SetIterationTime(engine);
        // The texts the removals wrote, made outside the floor's timing.
        std::vector<std::pair<QByteArray, QByteArray>> texts;
        const QByteArray index = zv::propertyToByteArray(archive.index());
        for (int k = 0; k < REMOVALS; ++k)
            texts.emplace_back(zv::propertyToByteArray(archive.frameIndex(Seconds(k * (FRAMES / REMOVALS)))), index);
        archive.close(false);

        const auto floorRoot = benchFolder() / "removals_floor.vol";
        std::filesystem::remove_all(floorRoot);
        zv::storage::EventNotifier notifier;
        zv::storage::open_mode mode = zv::storage::CREATE;
        zv::storage::ZipAccessor store(floorRoot.string(), mode, &notifier);
        store.open(mode);
        std::vector<zv::storage::Accessor::NamedContent> frames;
        for (int f = 0; f < FRAMES; ++f) {
            for (const char* name : NAMES)
                frames.emplace_back(zv::storage::makeFramePath(Seconds(f)) / (std::string(name) + ".raw"),
                                    volumes[static_cast<std::size_t>(f)].serialize(SerializeFormat::RAW));
            frames.emplace_back(zv::storage::makeFramePath(Seconds(f)) / "index.json", texts[0].first);
        }
        frames.emplace_back("index.json", index);
        store.writeFiles(std::move(frames));
        const auto floorStart = Clock::now();
        for (int k = 0; k < REMOVALS; ++k) {
            const auto frame = zv::storage::makeFramePath(Seconds(k * (FRAMES / REMOVALS)));
            std::vector<zv::storage::Accessor::NamedContent> both;
            both.emplace_back(frame / "index.json", texts[static_cast<std::size_t>(k)].first);
            both.emplace_back("index.json", texts[static_cast<std::size_t>(k)].second);
            store.writeFiles(std::move(both), {}, {frame / (std::string(NAMES[1]) + ".raw")});
        }
        floorTotal += seconds(Clock::now() - floorStart);
        store.close();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["removal_ms"] = 1000.0 * engineTotal / n / REMOVALS;
    state.counters["floor_removal_ms"] = 1000.0 * floorTotal / n / REMOVALS;
    state.counters["ratio_floor_to_engine"] = engineTotal > 0 ? floorTotal / engineTotal : 0;
    std::filesystem::remove_all(benchFolder());
}

void BM_VolArchive500FramesFolder(benchmark::State& state)
{
    run(state, false);
}

void BM_VolArchive500FramesZip(benchmark::State& state)
{
    run(state, true);
}

} // namespace

BENCHMARK(BM_VolArchive500FramesFolder)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_VolArchive500FramesZip)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_VolArchiveRemovalsFrom500FramesZip)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);

BENCHMARK_MAIN();
