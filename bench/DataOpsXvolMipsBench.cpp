// The xvol projection updater on a fixture experiment (two locations, four cycles, volumes of
// 32 x 64 x 64 voxels), in projections per second, against the same volumes read, reduced and
// stored with storeMaxProjAndPreview directly, then saved: what the updater adds is the copy of
// the experiment, the renames and the reopening.

#include <data_ops/DataOps.h>
#include <data_ops/testing/AcquisitionBuilder.h>
#include <data_ops/testing/SegBuilder.h>

#include <storage/OpenedFilesCoordinator.h>
#include <storage/vol_files/FrameAccessor.h>
#include <storage/vol_files/VolArchive.h>
#include <storage/vol_files/VolFileManager.h>
#include <storage/xvol_files/AsyncXvolArchive.h>
#include <storage/xvol_files/index/AssayIndex.h>

#include <definitions/FrameIdentifier.h>
#include <framestore/processing/VolumeReducer.h>
#include <testsupport/TemporaryDir.h>

#include <benchmark/benchmark.h>

#include <boost/filesystem/operations.hpp>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

namespace fs = boost::filesystem;

// Both benchmarks work on a new copy of one lazily written fixture in each iteration, because each
// changes the experiment it opens. Copying, loading and closing that experiment happen with the
// clock paused. One then times the updater up to the end of its future. The other times its own
// loop over locations and frames, which stores each projection and saves the archive at the end.
// Both count eight projections per iteration, so their rates compare directly.
constexpr int LOCATIONS = 2;
constexpr int CYCLES = 4;

// The temporary directory is a static declared before the path, since the path's initializer
// writes into it, and it has to last for the whole process because later iterations copy from it.
// The experiment is written once, on the first call.
const fs::path& fixtureFolder()
{
    static const zv::test::TemporaryDir folder;
    static const fs::path path = [] {
        const fs::path at = fs::path(folder.path().string()) / "fixture";
        zv::data_ops::testing::ExperimentPlan plan;
        plan.locations = {zv::data_ops::testing::locationAt(1, 2, 0), zv::data_ops::testing::locationAt(1, 3, 0)};
        plan.areas = {zv::data_ops::testing::namedArea("area", 1, 0, 1, 7, zv::data_ops::testing::rasterGrid(1, 1))};
        plan.cycles = CYCLES;
        plan.depth = 32;
        zv::data_ops::testing::writeExperiment(at / "bench.xvol", plan);
        return at;
    }();
    return path;
}

// Recurses into subfolders. copy_file without an overwrite option throws when the target exists,
// so the destination must not already hold these files.
void copyFolder(const fs::path& from, const fs::path& to)
{
    fs::create_directories(to);
    for (const auto& entry : fs::directory_iterator(from)) {
        if (fs::is_directory(entry.path()))
            copyFolder(entry.path(), to / entry.path().filename());
        else
            fs::copy_file(entry.path(), to / entry.path().filename());
    }
}

/// A fresh copy of the fixture in its own folder.
fs::path freshCopy(const zv::test::TemporaryDir& work)
{
    // The name of the copy is fixed, so a second call with the same work directory would throw on
    // the first file. Each iteration therefore brings its own directory.
    const fs::path folder = fs::path(work.path().string()) / "copy";
    copyFolder(fixtureFolder(), folder);
    return folder / "bench.xvol";
}

void BM_XvolProjectionUpdater(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        // Declared before the coordinator and so destroyed after it: the directory outlives the
        // object that has files open in it.
        const zv::test::TemporaryDir work;
        zv::storage::OpenedFilesCoordinator coordinator;
        if (!coordinator.load(freshCopy(work)))
            throw std::runtime_error("the fixture did not open");
        const auto updater = zv::data_ops::createXVolWithMipsUpdater(coordinator);
        // Starts as false, so an update that never reports its end counts as failed.
        bool success = false;
        // A direct connection runs the lambda in the emitting thread at the moment of the signal.
        // A queued one would need an event loop, and this function runs none.
        QObject::connect(
            &updater->events(), &zv::data_ops::DataOpsEvents::xvolUpdateWithMipsFinished, &updater->events(),
            [&success](bool ok, const QString&) { success = ok; }, Qt::DirectConnection);
        state.ResumeTiming();
        // The call hands back a future, so without the wait only the start of the work would be
        // timed.
        updater->updateXVolWithMips().waitForFinished();
        state.PauseTiming();
        if (!success)
            state.SkipWithError("the update failed");
        coordinator.close(false);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * LOCATIONS * CYCLES);
}
BENCHMARK(BM_XvolProjectionUpdater)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReduceAndStoreDirectly(benchmark::State& state)
{
    const auto reducer = zv::framedata::createVolumeReducer(zv::framedata::VolumeReducerType::MaxProj);
    for (auto _ : state) {
        state.PauseTiming();
        const zv::test::TemporaryDir work;
        zv::storage::OpenedFilesCoordinator coordinator;
        const fs::path experiment = freshCopy(work);
        if (!coordinator.load(experiment))
            throw std::runtime_error("the fixture did not open");
        zv::storage::AsyncXvolArchive& archive = coordinator.mainXvolFile();
        // Fetched before the clock starts and kept as a local value, so the loops below do not ask
        // the archive for its index while projections are being stored into it.
        const zv::storage::AssayIndex index = archive.index();
        state.ResumeTiming();
        for (const zv::storage::VolMetaData& entry : index.volMetaData()) {
            // Each location's volume file sits beside the experiment file and gets a coordinator
            // of its own, leaving the experiment open in the outer one. Opening and closing it is
            // part of the timed work.
            zv::storage::OpenedFilesCoordinator vols;
            if (!vols.load(experiment.parent_path() / entry.filename().value()))
                throw std::runtime_error("a location did not open");
            zv::storage::VolFileManager& manager = vols.mainVolFile();
            std::vector<QFuture<bool>> writes;
            for (const zv::storage::FrameDescription& description : manager.archive()->framesContent()) {
                const zv::storage::FrameAccessor accessor(&manager, description.time().value(), false, true);
                const zv::framedata::RIPlane projection = reducer->process(accessor.riVol(), index.mipSettings());
                const zv::annotations::Annotations& at = projection.annotations();
                // The cycle, location and grid index that identify the projection come from its
                // own annotations, not from loop counters.
                writes.push_back(
                    archive.storeMaxProjAndPreview(zv::FrameIdentifier(zv::CycleId(at.cycleNumber().value()),
                                                                       at.location(), at.gridscanIndex().value()),
                                                   projection, true));
            }
            // The stores of a location may overlap each other, but they are all waited for before
            // its volumes are closed, and so before the save below.
            for (QFuture<bool>& write : writes)
                write.waitForFinished();
            vols.close(false);
        }
        archive.save(false).waitForFinished();
        state.PauseTiming();
        coordinator.close(false);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * LOCATIONS * CYCLES);
}
BENCHMARK(BM_ReduceAndStoreDirectly)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
