// Offline reconstruction of an .xvol against the generator alone, measured in one run: 2
// locations x 4 cycles of the optical bench's 1024 x 1024 holograms (8 per turn), stored by the
// image dispatcher with holograms only, reconstructed into 256 x 256 x 16 volumes. The job's
// frames per minute (run on its thread runner: loading each .vol, the reconstructions, storing
// volumes and cropped projections, removing the holograms, saving the .vol files and the archive)
// against those of the same generator run directly on the same stacks, read beforehand, the two
// measured in turn in each iteration. The archive is copied afresh for every run of the job,
// outside the timing, and the transforms are planned before either is timed.

#include "BenchFolder.h"
#include <api/testing/OfflineReconstructionFixtures.h>
#include <api/testing/OfflineTestSupport.h>

#include <api/IOfflineProcessor.h>
#include <api/OfflineProcessorThreadRunner.h>

#include <cuda/Cuda.h>
#include <storage/StorageMetaTypes.h>
#include <storage/vol_files/VolArchive.h>
#include <storage/xvol_files/AsyncXvolArchive.h>
#include <storage/xvol_files/XvolLayout.h>

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace offline = zv::test::offline;

constexpr int LOCATIONS = 2;
constexpr int CYCLES = 4;
constexpr int FRAMES = LOCATIONS * CYCLES;

double jobFramesPerMinute = 0.0;
double directFramesPerMinute = 0.0;

fs::path benchFolder()
{
    static const fs::path folder = zv::bench::scratchFolder("offline_reconstruction_bench_");
    return folder;
}

std::vector<zv::Location> locations()
{
    return {offline::locationAt(1, 2, 0), offline::locationAt(1, 2, 1)};
}

/// The acquisition as the dispatcher left it, written once: its folder holds the .xvol and its
/// vol files.
const fs::path& pristine()
{
    static const fs::path folder = [] {
        const fs::path made = benchFolder() / "pristine";
        fs::create_directories(made);
        std::vector<offline::StoredFrame> frames;
        for (int cycle = 0; cycle < CYCLES; ++cycle)
            for (const zv::Location& location : locations())
                frames.push_back({location, cycle, false, true});
        offline::writeXvolAcquisition(made / "run.xvol", locations(), {offline::areaOver(1, 0, 1, 7, 1)}, frames);
        return made;
    }();
    return folder;
}

/// The stacks the job reads, read beforehand from the same vol files.
std::vector<zv::framedata::HoloStack> pristineStacks()
{
    std::vector<zv::framedata::HoloStack> stacks;
    for (const zv::Location& location : locations()) {
        const auto vol = zv::storage::xvol::volFilesFolder((pristine() / "run.xvol").string())
                         / zv::storage::xvol::volFileName(location, -1);
        zv::storage::VolArchive archive(vol);
        archive.open(zv::storage::READ_ONLY, nullptr);
        for (const auto time : archive.pendingFrames(-1, -1))
            stacks.push_back(archive.frameData<zv::framedata::HoloStack>(time).front());
        archive.close(false);
    }
    return stacks;
}

/// Seconds of one run of the job over a fresh copy of the acquisition; false when it failed.
bool runJob(int run, double& seconds)
{
    const fs::path copy = benchFolder() / ("run_" + std::to_string(run));
    fs::copy(pristine(), copy, fs::copy_options::recursive);
    auto archive =
        std::make_unique<zv::storage::AsyncXvolArchive>((copy / "run.xvol").string(), zv::storage::READ_WRITE);
    auto job = zv::api::createOfflineProcessor(*archive, offline::makeGenerator(), true);
    QFuture<bool> future = job->future();
    const auto start = std::chrono::steady_clock::now();
    {
        zv::api::OfflineProcessorThreadRunner runner(std::move(job));
        offline::waitUntilFinished(future);
    }
    seconds = zv::bench::seconds(std::chrono::steady_clock::now() - start);
    const bool succeeded = future.resultCount() == 1 && future.result();
    archive.reset();
    fs::remove_all(copy);
    return succeeded;
}

/// Seconds of the generator alone over the stacks.
double runGenerator(zv::IVolumeGenerator& generator, const std::vector<zv::framedata::HoloStack>& stacks)
{
    const auto start = std::chrono::steady_clock::now();
    for (const auto& stack : stacks) {
        generator.enableDigitalRefocus(true);
        generator.run(stack);
        benchmark::DoNotOptimize(std::get<0>(generator.getResult()));
    }
    return zv::bench::seconds(std::chrono::steady_clock::now() - start);
}

// The two are measured in turn within each iteration, so that both see the same machine.
void BM_OfflineXvolJobAgainstGenerator(benchmark::State& state)
{
    const std::vector<zv::framedata::HoloStack> stacks = pristineStacks();
    const auto generator = offline::makeGenerator();
    double jobSeconds = 0.0;
    double directSeconds = 0.0;
    int run = 0;
    for (auto _ : state) {
        double seconds = 0.0;
        if (!runJob(run++, seconds)) {
            state.SkipWithError("the offline job failed");
            break;
        }
        jobSeconds += seconds;
        directSeconds += runGenerator(*generator, stacks);
    }
    const double iterations = static_cast<double>(state.iterations());
    jobFramesPerMinute = 60.0 * FRAMES * iterations / jobSeconds;
    directFramesPerMinute = 60.0 * static_cast<double>(stacks.size()) * iterations / directSeconds;
    state.counters["job frames/min"] = jobFramesPerMinute;
    state.counters["generator frames/min"] = directFramesPerMinute;
    state.counters["ratio"] = jobFramesPerMinute / directFramesPerMinute;
}

BENCHMARK(BM_OfflineXvolJobAgainstGenerator)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    zv::registerStorageMetaTypes();
    zv::Cuda::init();
    // The transforms are planned once per process: by a first reconstruction, outside both timings.
    offline::makeGenerator()->run(offline::stackAt(offline::locationAt(0, 0, 0), -1, 0, offline::Seconds(0.0)));
    pristine();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (jobFramesPerMinute > 0.0 && directFramesPerMinute > 0.0)
        std::printf("offline job / generator alone: %.3f (%.1f vs %.1f frames/min)\n",
                    jobFramesPerMinute / directFramesPerMinute, jobFramesPerMinute, directFramesPerMinute);
    std::filesystem::remove_all(benchFolder());
    return 0;
}
