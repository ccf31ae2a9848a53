// The projection update of a .seg from a single .vol (five frames of 32 x 64 x 64 voxels: read,
// best focus, slice shift, projection, one write transaction) against the frame accessor's reads
// of the same volumes alone, the part no update can avoid.

#include <data_ops/SegWithDataUpdater.h>
#include <data_ops/testing/AcquisitionBuilder.h>
#include <data_ops/testing/SegBuilder.h>

#include <storage/OpenedFilesCoordinator.h>
#include <storage/vol_files/FrameAccessor.h>
#include <storage/vol_files/VolArchive.h>
#include <storage/vol_files/VolFileManager.h>

#include <testsupport/TemporaryDir.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <stdexcept>

namespace {

constexpr int FRAMES = 5;

/// The fixture .vol, written once per process, and a coordinator holding it open. The coordinator
/// is a QObject: it is left to the end of the process rather than destroyed after the application.
zv::storage::OpenedFilesCoordinator& openVol()
{
    static const zv::test::TemporaryDir folder;
    static zv::storage::OpenedFilesCoordinator* const coordinator = [] {
        const boost::filesystem::path path = boost::filesystem::path(folder.path().string()) / "bench.vol";
        zv::data_ops::testing::VolPlan plan;
        plan.frames = FRAMES;
        zv::data_ops::testing::writeSingleVol(path, plan);
        auto* opened = new zv::storage::OpenedFilesCoordinator();
        if (!opened->load(path))
            throw std::runtime_error("the benchmark's .vol did not open");
        return opened;
    }();
    return *coordinator;
}

void BM_ProjectionUpdateFromVol(benchmark::State& state)
{
    zv::storage::OpenedFilesCoordinator& coordinator = openVol();
    for (auto _ : state) {
        state.PauseTiming();
        auto seg = std::make_unique<zv::data_ops::testing::SegFile>();
        const auto updater =
            zv::data_ops::SegWithDataUpdater::create(zv::data_ops::SegUpdateType::Mips, coordinator, seg->storage());
        state.ResumeTiming();
        if (!updater->update())
            state.SkipWithError("the update failed");
        state.PauseTiming();
        seg.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_ProjectionUpdateFromVol)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FrameAccessorReadsOfTheVol(benchmark::State& state)
{
    zv::storage::VolFileManager& manager = openVol().mainVolFile();
    const zv::storage::FramesContentMap frames = manager.archive()->framesContent();
    for (auto _ : state) {
        for (const zv::storage::FrameDescription& description : frames) {
            const zv::storage::FrameAccessor accessor(&manager, description.time().value(), false, true);
            benchmark::DoNotOptimize(accessor.riVol().data());
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(frames.size()));
}
BENCHMARK(BM_FrameAccessorReadsOfTheVol)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
