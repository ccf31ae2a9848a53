/*
 * Times the same work twice, once through the ImageDispatcher in BM_Dispatch and once by direct
 * calls in BM_DirectPeer, and prints the ratio of the two frame rates. Both build their volumes
 * before timing and take settings, locations and algorithm parameters from the same helpers, so
 * their inputs match. Setup, teardown and file removal happen with the timer paused, and each
 * iteration writes to a fresh path under one shared scratch folder. RatioReporter collects the
 * rates by location count as the runs finish and compares them in Finalize. The Qt application
 * object made in main has to exist before the benchmarks run, because they use event loops.
 */
#include "BenchFolder.h"

#include <storage/ImageDispatcher.h>
#include <storage/OpenedFilesCoordinator.h>
#include <storage/StorageMetaTypes.h>
#include <storage/vol_files/VolFileManager.h>
#include <storage/xvol_files/XvolArchive.h>
#include <storage/xvol_files/XvolLayout.h>
#include <storage/xvol_files/index/AssayIndex.h>

#include <definitions/FrameIdentifier.h>
#include <definitions/acquisition/AcquisitionSettings.h>
#include <definitions/acquisition/GridScan.h>
#include <definitions/acquisition/ParametrizedArea.h>
#include <definitions/acquisition/SetupMetadata.h>
#include <definitions/stage/LocationList.h>
#include <definitions/stage/WellPlate.h>
#include <framestore/annotations/RIVol.h>
#include <framestore/processing/FrameDataCropper.h>
#include <framestore/processing/VolumeReducer.h>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

// 100 RI volumes of 32 x 128 x 128 voxels dispatched into an .xvol acquisition of 1 and of 24
// locations (each volume written to the .vol of its location, its cropped maximum projection and
// preview stored in the .xvol, the acquisition size updated), every promise waited for. Its peer,
// measured in the same run: the same work called directly, the vol-file manager's write of each
// volume (on the pool, all in flight at once, as the dispatcher starts them) and the xvol
// archive's storeMaxProjAndPreview of the volume's cropped projection (made on the pool during the
// run, as the dispatcher makes it) and one acquisition-size measurement and write at the end.

namespace {

using Seconds = std::chrono::duration<double>;

// With the extents below, one volume is 32 * 128 * 128 = 524288 floats, or 2 MiB, so a full set
// holds about 200 MiB in memory.
constexpr int VOLUMES = 100;
constexpr int DEPTH = 32;
constexpr int SIZE = 128;

std::filesystem::path benchFolder()
{
    // The static is set on the first call only, so later calls return the same path even after the
    // benchmarks have removed and recreated the folder.
    static const std::filesystem::path folder = zv::bench::scratchFolder("image_dispatch_bench_");
    return folder;
}

zv::Location locationNumber(int i)
{
    // The first index runs from 0 to 11 and the second grows by one every 12 locations, so 13
    // gives (1, 1). Numbers up to 95 stay distinct and inside the area from (0, 0) to (11, 7) used
    // by settingsFor.
    return zv::Location(zv::WellAddress(i % 12, i / 12, ""), zv::Position(), 0, "location", "Location");
}

zv::AcquisitionSettings settingsFor(int locations, const std::filesystem::path& path)
{
    zv::LocationList list;
    for (int i = 0; i < locations; ++i)
        list.push_back(locationNumber(i));
    const zv::acquisition::ParametrizedArea area("area", zv::acquisition::GridScan(), 1, zv::FluoParametersList(),
                                                 zv::WellAddress(0, 0, ""), zv::WellAddress(11, 7, ""),
                                                 zv::acquisition::ParametrizedArea::UserAnnotations());
    // The 2.0 seconds match the time step between cycles that volume() writes into its
    // annotations.
    return zv::AcquisitionSettings(Seconds(2.0), VOLUMES, -1, "water", zv::RIType(1.33), false, path.string(), list,
                                   zv::WellPlate(), false, zv::acquisition::ParametrizedAreaList(area));
}

zv::AlgorithmSettings algorithm()
{
    zv::ReconstructionSettings reconstruction = zv::makeDefaultReconstructionSettings();
    // The target dimensions are set by axis name, while the volumes are shaped {DEPTH, SIZE, SIZE}
    // with z first. The two have to describe the same extents.
    reconstruction.targetDims().x().setValue(SIZE);
    reconstruction.targetDims().y().setValue(SIZE);
    reconstruction.targetDims().z().setValue(DEPTH);
    return zv::AlgorithmSettings(zv::makeDefaultReconstructionData(), reconstruction,
                                 zv::makeDefaultRegularizationSettings(), zv::MipSettings(-5, 5));
}

const zv::MicroscopeDescription& microscope()
{
    static const zv::MicroscopeDescription description("ZV09", "S-17", "2.1", 4);
    return description;
}

/// Volume v of an acquisition over locations locations: cycle v / locations at location v % locations.
zv::framedata::RIVol volume(int v, int locations)
{
    const std::size_t count = static_cast<std::size_t>(DEPTH) * SIZE * SIZE;
    auto data = std::make_unique<float[]>(count);
    // The values step through 1.33 to 1.4299 and v shifts the pattern, so no two of the 100
    // volumes are equal. Voxel 0 of volume 5 is 1.3305.
    for (std::size_t i = 0; i < count; ++i)
        data[i] = 1.33f + 0.0001f * static_cast<float>((i * 31 + static_cast<std::size_t>(v)) % 1000);
    // Integer division and remainder spread the volumes round-robin. With 24 locations, volume 30
    // is cycle 1 at location 6, stamped 2.0 seconds.
    const int cycle = v / locations;
    const zv::annotations::RIVol annotations(
        zv::annotations::RIVol::VoxelSize(zv::Distance(1e-7), zv::Distance(1e-7), zv::Distance(2e-7)), 2, "water",
        zv::RIType(1.33), zv::RIType(1.33), zv::RIType(1.45), false, false, 90, 100.0,
        zv::annotations::Annotations(Seconds(2.0 * cycle), locationNumber(v % locations), -1, cycle));
    return zv::framedata::RIVol({DEPTH, SIZE, SIZE}, std::move(data), annotations);
}

std::vector<zv::framedata::RIVol> volumes(int locations)
{
    std::vector<zv::framedata::RIVol> made;
    for (int v = 0; v < VOLUMES; ++v)
        made.push_back(volume(v, locations));
    return made;
}

// Waits in a local event loop instead of blocking, since the promise delivers its callback through
// this thread's events. The callback runs on fulfilment and on rejection alike, so returning means
// the promise has ended, not that it succeeded.
void settle(const QtPromise::QPromise<void>& promise)
{
    QEventLoop loop;
    bool done = false;
    promise.finally([&] {
        done = true;
        loop.quit();
    });
    // A quit issued before exec has no effect on it, so the flag keeps a callback that has already
    // run from leaving the loop waiting forever.
    if (!done)
        loop.exec();
}

void BM_Dispatch(benchmark::State& state)
{
    const int locations = static_cast<int>(state.range(0));
    const std::vector<zv::framedata::RIVol> frames = volumes(locations);
    const auto reducer = zv::framedata::createVolumeReducer(zv::framedata::VolumeReducerType::MaxProj);
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto path =
            benchFolder() / ("dispatch_" + std::to_string(locations) + "_" + std::to_string(run++) + ".xvol");
        auto coordinator = std::make_unique<zv::storage::OpenedFilesCoordinator>();
        auto dispatcher = std::make_unique<zv::storage::ImageDispatcher>(*coordinator, *reducer);
        const zv::AcquisitionSettings settings = settingsFor(locations, path);
        if (!dispatcher->start(microscope(), zv::SetupMetadata(settings, "Bench"), algorithm(),
                               zv::HardwareAutofocusSettings())) {
            state.SkipWithError("start failed");
            return;
        }
        state.ResumeTiming();
        // All volumes are dispatched before the first wait, so the timed part covers overlapping
        // work and not one volume after another.
        std::vector<QtPromise::QPromise<void>> promises;
        for (const auto& frame : frames)
            promises.push_back(dispatcher->dispatch(frame));
        for (const auto& promise : promises)
            settle(promise);
        state.PauseTiming();
        dispatcher->finish(true);
        // The dispatcher was built on a reference to the coordinator, so it is destroyed first.
        // Both are gone before their files are removed.
        dispatcher.reset();
        coordinator.reset();
        std::filesystem::remove_all(benchFolder());
        // benchFolder() only returns the stored path by now, so the folder has to be made again
        // for the next iteration.
        std::filesystem::create_directories(benchFolder());
        state.ResumeTiming();
    }
    // The library multiplies the value by the iterations and divides by the elapsed time: 3
    // iterations in 6 seconds give 300 / 6 = 50 frames/s.
    state.counters["frames/s"] = benchmark::Counter(VOLUMES, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_DirectPeer(benchmark::State& state)
{
    const int locations = static_cast<int>(state.range(0));
    const std::vector<zv::framedata::RIVol> frames = volumes(locations);
    const auto reducer = zv::framedata::createVolumeReducer(zv::framedata::VolumeReducerType::MaxProj);
    const zv::AlgorithmSettings settingsOfAlgorithm = algorithm();
    // The shape and apodization come from the same constants and algorithm() settings that
    // BM_Dispatch passes to start.
    const zv::framedata::FrameDataCropper cropper({DEPTH, SIZE, SIZE},
                                                  settingsOfAlgorithm.reconstructionSettings.apodization().value());
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto path =
            benchFolder() / ("direct_" + std::to_string(locations) + "_" + std::to_string(run++) + ".xvol");
        const zv::AcquisitionSettings settings = settingsFor(locations, path);
        std::map<int, std::unique_ptr<zv::storage::VolFileManager>> managers;
        const boost::filesystem::path xvolPath = path.string();
        const auto folder = zv::storage::xvol::volFilesFolder(xvolPath);
        std::filesystem::create_directories(folder.string());
        // One manager per location, keyed by the number that v % locations yields later. The -1 is
        // the same grid-scan index the volumes carry in their annotations.
        for (int i = 0; i < locations; ++i) {
            auto manager = std::make_unique<zv::storage::VolFileManager>();
            manager->initialize(folder / zv::storage::xvol::volFileName(locationNumber(i), -1), microscope(), settings,
                                settingsOfAlgorithm, zv::HardwareAutofocusSettings(), locationNumber(i), -1);
            managers.emplace(i, std::move(manager));
        }
        auto archive = std::make_unique<zv::storage::XvolArchive>(
            xvolPath, zv::storage::AssayIndex(microscope(), zv::SetupMetadata(settings, "Bench"), settingsOfAlgorithm,
                                              zv::HardwareAutofocusSettings(), zv::storage::VolMetaDataList(),
                                              zv::acquisition::PauseInformationList(), true));
        state.ResumeTiming();
        // The projections are made on the pool, queued before the writes, as the dispatcher does.
        std::vector<QFuture<zv::framedata::RIPlane>> projections;
        // The crop is an init-capture, so it is evaluated on this thread while queuing, and only
        // the projection runs on the pool. The tasks share the reducer and settings by reference,
        // which must therefore outlive them; the result() calls below wait for every task.
        for (const auto& frame : frames)
            projections.push_back(QtConcurrent::run(QThreadPool::globalInstance(), [&, cropped = cropper.crop(frame)] {
                return reducer->process(cropped, settingsOfAlgorithm.mipSettings);
            }));
        std::vector<QFuture<void>> writes;
        for (int v = 0; v < VOLUMES; ++v)
            writes.push_back(managers.at(v % locations)->addNewRIVol(frames[static_cast<std::size_t>(v)]));
        // Storing goes in volume order on this thread, and result() blocks until that volume's
        // projection is ready, while the writes carry on in the background.
        for (int v = 0; v < VOLUMES; ++v) {
            const auto& a = frames[static_cast<std::size_t>(v)].annotations();
            archive->storeMaxProjAndPreview(
                zv::FrameIdentifier(zv::CycleId(a.cycleNumber().value()), a.location(), a.gridscanIndex().value()),
                projections[static_cast<std::size_t>(v)].result(), false);
        }
        // The writes have to end before the sizes are read, or the total would miss data still on
        // its way to disk.
        for (QFuture<void>& write : writes)
            write.waitForFinished();
        // The acquisition size, measured and written once at the end.
        std::uint64_t size = archive->sizeOnDisk();
        for (const auto& [index, manager] : managers)
            size += manager->sizeOnDisk();
        archive->updateAcquisitionSize(static_cast<double>(size));
        state.PauseTiming();
        archive.reset();
        managers.clear();
        // Handles events queued during the iteration while the timer is paused, so that they do
        // not run inside the next measurement.
        QCoreApplication::processEvents();
        std::filesystem::remove_all(benchFolder());
        std::filesystem::create_directories(benchFolder());
        state.ResumeTiming();
    }
    state.counters["frames/s"] = benchmark::Counter(VOLUMES, benchmark::Counter::kIsIterationInvariantRate);
}

// With 1 location all 100 volumes go to one .vol as cycles 0 to 99; with 24, locations 0 to 3 get
// five volumes and the others four. Wall time is used because much of the work runs on other
// threads.
BENCHMARK(BM_Dispatch)->Arg(1)->Arg(24)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_DirectPeer)->Arg(1)->Arg(24)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

/// Prints dispatch / direct frame rates for each location count.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // A run without the counter is left out, such as one that stopped early because start
            // failed.
            const auto fps = run.counters.find("frames/s");
            if (fps == run.counters.end())
                continue;
            const std::string name = run.benchmark_name();
            // Takes the text between the first and second slash, so
            // "BM_Dispatch/24/iterations:3/real_time" gives "24". Without a second slash the
            // length becomes huge and substr stops at the end of the name.
            const std::string arg =
                name.substr(name.find('/') + 1, name.find('/', name.find('/') + 1) - name.find('/') - 1);
            (name.rfind("BM_Dispatch", 0) == 0 ? m_dispatch : m_direct)[arg] = fps->second.value;
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        // A location count is printed only if both sides were measured, so a filtered run may
        // print none. Rates of 45 and 50 frames/s give 0.900.
        for (const auto& [arg, fps] : m_dispatch) {
            const auto direct = m_direct.find(arg);
            if (direct != m_direct.end() && direct->second > 0)
                std::printf("dispatch / direct, %s location(s): %.3f (%.1f vs %.1f frames/s)\n", arg.c_str(),
                            fps / direct->second, fps, direct->second);
        }
    }

private:
    // Both maps use the location count as text for their key, which is what pairs a dispatch rate
    // with its direct one. A repeated run overwrites the earlier value.
    std::map<std::string, double> m_dispatch;
    std::map<std::string, double> m_direct;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    zv::registerStorageMetaTypes();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Each iteration leaves an empty folder behind for the next, so the last one is removed here.
    std::filesystem::remove_all(benchFolder());
    return 0;
}
