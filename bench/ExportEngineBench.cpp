#include "BenchFolder.h"

#include <export_core/ExportApi.h>
#include <export_core/ExportOptions.h>

#include <api/PostProcessingManager.h>
#include <storage/OpenedFilesCoordinator.h>
#include <storage/StorageMetaTypes.h>
#include <storage/vol_files/VolArchive.h>

#include "vol_files/impl/VolArchiveImpl.h"

#include <algochain/AlgoChainMetaTypes.h>
#include <definitions/stage/Position.h>
#include <definitions/stage/WellAddress.h>
#include <foundation/WaitServingEvents.h>
#include <framestore/FrameKinds.h>
#include <framestore/FrameStoreMetaTypes.h>
#include <framestore/annotations/RIVol.h>
#include <processing/backend/Scheduler.h>
#include <processing/backend/ThreadPoolScheduler.h>
#include <processing/ppmgmt/ProcessingMetaTypes.h>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFuture>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include <unistd.h>

// The export engine against floors measured in the same run.
// - RI raw export: 50 frames of 96 x 256 x 256 refractive indices, stored as the acquisition
//   stores them, exported as one raw stack per frame through the facade (pool thread, worker
//   thread, frame accessor, writer with its atomic replace), against reading the same frames with
//   VolArchive::frameData and writing their bytes with plain writes. Target: floor / export at
//   least 0.7. Beside it the durable floor: the same with each file flushed to the disk before
//   the next, as the export keeps every file it writes.
// - Facade frame pass: exportableTypes over 1,000 frames (loading skipped: descriptions only),
//   against the bare hand-off: per frame one queued call to a worker thread and one wake of a
//   condition variable. Target: floor / pass at least 0.5.
// Run with OMP_WAIT_POLICY=passive, as the suite and the run command do: the frames' conversions
// use OpenMP, whose idle workers otherwise spin through the writes (most of the run's processor
// time, measured on 16 cores).

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;
using zv::bench::seconds;

constexpr int RI_FRAMES = 50;
constexpr int SLICES = 96;
constexpr int SIDE = 256;
constexpr int PASS_FRAMES = 1000;

std::filesystem::path benchFolder()
{
    static const std::filesystem::path folder = zv::bench::scratchFolder("export_engine_bench_");
    return folder;
}

zv::Location placeholder()
{
    return zv::Location(zv::WellAddress(zv::WellAddress::INVALID_COORD, zv::WellAddress::INVALID_COORD, std::string()),
                        zv::Position(), 0, "location", "Location");
}

zv::framedata::RIVol volumeAt(int frame, int slices, int side)
{
    const std::size_t count = static_cast<std::size_t>(slices) * side * side;
    auto data = std::make_unique<float[]>(count);
    for (std::size_t i = 0; i < count; ++i)
        data[i] = 1.33f + 0.0001f * static_cast<float>((i * 7 + static_cast<std::size_t>(frame)) % 700);
    const zv::annotations::Annotations base(Seconds(2.0 * frame), placeholder(), -1, frame);
    const zv::annotations::RIVol annot(
        zv::annotations::RIVol::VoxelSize(zv::Distance(1e-7), zv::Distance(1e-7), zv::Distance(2e-7)), slices, "water",
        zv::RIType(1.33), zv::RIType(1.33), zv::RIType(1.40), false, false, 90, 100.0, base);
    return zv::framedata::RIVol({slices, side, side}, std::move(data), annot);
}

/// A .vol of frames volumes (16-bit TIFF, as acquisitions store them).
void writeArchive(const std::filesystem::path& path, int frames, int slices, int side)
{
    zv::storage::VolArchive archive(path.string());
    const zv::AcquisitionSettings settings(Seconds(2.0), frames, -1, 1, "water", zv::RIType(1.33), false,
                                           zv::FluoParametersList(), "/data/run");
    // Reconstruction settings of these volumes, nothing cropped from them.
    zv::ReconstructionSettings reconstruction = zv::makeDefaultReconstructionSettings();
    reconstruction.targetDims().x().setValue(side);
    reconstruction.targetDims().y().setValue(side);
    reconstruction.targetDims().z().setValue(slices);
    reconstruction.apodization().setValue(0.0);
    const zv::AlgorithmSettings algorithm(zv::makeDefaultReconstructionData(), reconstruction,
                                          zv::makeDefaultRegularizationSettings(), zv::MipSettings(-1, 2));
    archive.create(zv::MicroscopeDescription("ZV09", "S-17", "2.1", 4), settings, algorithm,
                   zv::HardwareAutofocusSettings());
    for (int f = 0; f < frames; ++f)
        archive.engine().putDataLocking(volumeAt(f, slices, side), false, false, SerializeFormat::TIFF16, "ri");
    archive.save(nullptr);
    archive.close(false);
}

/// Runs the export to its end on this thread's event loop; its seconds. The run starts before
/// anything could connect to its finished, so its end is its future's, which the wait sees also
/// when it came first.
double exportOnce(const zv::export_core::Api& api, const zv::export_core::BaseOptions& options)
{
    const auto start = Clock::now();
    std::unique_ptr<zv::export_core::Api::ProcessAndGuard> run = api.doExport(options);
    zv::waitServingEvents(run->guard.futures().first());
    const double taken = seconds(Clock::now() - start);
    if (run->process->outcome() != std::optional<bool>(true))
        throw std::runtime_error("the export failed");
    run.reset();
    return taken;
}

/// Reads the frames and writes their bytes, each file flushed to the disk before the next when
/// durable (as the export keeps every file it writes).
double readAndWriteFloor(const std::filesystem::path& archivePath, const std::filesystem::path& out,
                         bool durable = false)
{
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    const auto start = Clock::now();
    zv::storage::VolArchive archive(archivePath.string());
    archive.open(zv::storage::READ_ONLY);
    for (int f = 0; f < RI_FRAMES; ++f) {
        const std::vector<zv::framedata::RIVol> volumes = archive.frameData<zv::framedata::RIVol>(Seconds(2.0 * f));
        const zv::framedata::RIVol& volume = volumes.front();
        const std::size_t bytes = static_cast<std::size_t>(SLICES) * SIDE * SIDE * sizeof(float);
        std::FILE* file = std::fopen((out / (std::to_string(f) + ".raw")).c_str(), "wb");
        std::fwrite(volume.data(), 1, bytes, file);
        if (durable) {
            std::fflush(file);
            ::fsync(::fileno(file));
        }
        std::fclose(file);
    }
    archive.close(false);
    return seconds(Clock::now() - start);
}

void BM_RiRawExport(benchmark::State& state)
{
    const std::filesystem::path archivePath = benchFolder() / "ri.vol";
    if (!std::filesystem::exists(archivePath))
        writeArchive(archivePath, RI_FRAMES, SLICES, SIDE);
    zv::storage::OpenedFilesCoordinator coordinator;
    coordinator.load(archivePath.string());
    zv::PostProcessingManager manager;
    const zv::export_core::Api api(coordinator, manager);
    const std::filesystem::path out = benchFolder() / "out";
    // The whole volume as one stack: the slice range centred on the volume's middle.
    const zv::export_core::ContentBasedOptions options(
        out.string(), "{FrameNumber}.raw", "p", placeholder(), -1, 0, RI_FRAMES - 1, 1,
        {zv::ContentType::RI, zv::FluoChannel::INVALID}, zv::export_core::FormatOptions::Choice::Raw, true,
        -(SLICES / 2) + 1, SLICES / 2, 4.0, false);
    double exported = 0;
    double floor = 0;
    double durableFloor = 0;
    // Every run writes into the page cache its predecessor's files leave (their folder removed
    // first): on a virtual machine that hands memory back to its host, pages the guest has not
    // used lately cost several times more to fill than recycled ones, and the run that got fresh
    // pages would carry that cost alone. The first pass only makes that cache. And every run
    // starts with nothing left to write back: the plain floor leaves its files unwritten, and the
    // kernel's write-back of them would fall on whichever run came next.
    const std::filesystem::path floorFolder = benchFolder() / "floor";
    const auto floorRun = [&](bool durable) {
        std::filesystem::remove_all(out);
        ::sync();
        return readAndWriteFloor(archivePath, floorFolder, durable);
    };
    floorRun(false);
    for (auto _ : state) {
        // The floors before and after, so that drift weighs on both sides alike.
        double once = floorRun(false);
        double durableOnce = floorRun(true);
        std::filesystem::remove_all(floorFolder);
        std::filesystem::remove_all(out);
        ::sync();
        const double run = exportOnce(api, options);
        state.SetIterationTime(run);
        exported += run;
        durableOnce = (durableOnce + floorRun(true)) / 2.0;
        once = (once + floorRun(false)) / 2.0;
        floor += once;
        durableFloor += durableOnce;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["export_s"] = exported / n;
    state.counters["floor_s"] = floor / n;
    state.counters["ratio_floor_to_export"] = exported > 0 ? floor / exported : 0;
    state.counters["durable_floor_s"] = durableFloor / n;
    state.counters["ratio_durable_floor_to_export"] = exported > 0 ? durableFloor / exported : 0;
    coordinator.close(false);
    std::filesystem::remove_all(out);
    std::filesystem::remove_all(floorFolder);
}

/// Per frame one queued call to a worker thread that wakes the waiting thread.
double handOffFloor(int frames)
{
    QThread worker;
    QObject target;
    target.moveToThread(&worker);
    worker.start();
    std::mutex mutex;
    std::condition_variable condition;
    bool busy = false;
    const auto start = Clock::now();
    for (int f = 0; f < frames; ++f) {
        std::unique_lock lock(mutex);
        busy = true;
        QTimer::singleShot(0, &target, [&] {
            {
                const std::lock_guard inner(mutex);
                busy = false;
            }
            condition.notify_all();
        });
        condition.wait(lock, [&] { return !busy; });
    }
    const double total = seconds(Clock::now() - start);
    worker.quit();
    worker.wait();
    return total;
}

void BM_FacadeFramePass(benchmark::State& state)
{
    const std::filesystem::path archivePath = benchFolder() / "pass.vol";
    if (!std::filesystem::exists(archivePath))
        writeArchive(archivePath, PASS_FRAMES, 2, 4);
    zv::storage::OpenedFilesCoordinator coordinator;
    coordinator.load(archivePath.string());
    zv::PostProcessingManager manager;
    const zv::export_core::Api api(coordinator, manager);
    // The machine is shared: the quickest run of each side is the one least disturbed, and the
    // ratio is taken between those.
    double pass = 0;
    double floor = 0;
    double quickestPass = 1e9;
    double quickestFloor = 1e9;
    for (auto _ : state) {
        const double before = handOffFloor(PASS_FRAMES);
        const auto start = Clock::now();
        benchmark::DoNotOptimize(api.exportableTypes(0, PASS_FRAMES - 1, 1));
        const double run = seconds(Clock::now() - start);
        state.SetIterationTime(run);
        const double after = handOffFloor(PASS_FRAMES);
        pass += run;
        floor += (before + after) / 2.0;
        quickestPass = std::min(quickestPass, run);
        quickestFloor = std::min({quickestFloor, before, after});
    }
    // What a pass costs besides its frames: the process with its post-processing copy, the
    // worker thread's start and stop.
    double quickestSingle = 1e9;
    for (int i = 0; i < 5; ++i) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(api.exportableTypes(0, 0, 1));
        quickestSingle = std::min(quickestSingle, seconds(Clock::now() - start));
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["one_frame_pass_ms"] = 1000.0 * quickestSingle;
    state.counters["pass_ms"] = 1000.0 * pass / n;
    state.counters["floor_ms"] = 1000.0 * floor / n;
    state.counters["quickest_pass_ms"] = 1000.0 * quickestPass;
    state.counters["quickest_floor_ms"] = 1000.0 * quickestFloor;
    state.counters["ratio_floor_to_pass"] = quickestPass > 0 ? quickestFloor / quickestPass : 0;
    coordinator.close(false);
}

} // namespace

BENCHMARK(BM_RiRawExport)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_FacadeFramePass)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(15);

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
