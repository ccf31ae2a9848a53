#include <storage/accessors/VolumeBufferAccessor.h>

#include <definitions/sarnik/zv_paths.h>
#include <volcodec/VolumeBufferFrameBased.h>
#include <volcodec/VolumeBufferRawFloat.h>

#include <benchmark/benchmark.h>

#include <boost/filesystem/operations.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

// Reading "<ms>/volume.raw" of a 512 x 512 x 96 legacy raw-float frame through the legacy
// accessor (header, one allocation, decoding straight behind the header) against the codec's own
// get of the same frame into a buffer allocated for it, measured in the same run. Both alternate
// between two frames, so that neither is served from the codec's one-frame cache. The file lives
// in the temporary folder; the target ratio is 0.9 or more.

namespace {

using Clock = std::chrono::steady_clock;

constexpr int X = 512;
constexpr int Y = 512;
constexpr int Z = 96;
constexpr std::size_t VOXELS = static_cast<std::size_t>(X) * Y * Z;
const std::vector<int> TIMES = {0, 1000};

std::filesystem::path benchFolder()
{
    static const std::filesystem::path folder = [] {
        const auto path = std::filesystem::temp_directory_path() / ("legacy_read_bench_" + std::to_string(getpid()));
        std::filesystem::create_directories(path / "config");
        // Opening a legacy file reads the reconstruction defaults: keep them out of the user's folders.
        static const auto config =
            std::make_shared<boost::filesystem::path>((path / "config" / "appconfig.xml").string());
        zv::tests::pushTestingAppConfigPath(config);
        return path;
    }();
    return folder;
}

std::filesystem::path legacyFile()
{
    static const std::filesystem::path path = [] {
        const auto file = benchFolder() / "frames.vof";
        VolumeBufferRawFloat writer(4);
        writer.setParameters(X, Y, Z, 1e-7, 1e-7, 2e-7, 64, 64, 32, 32, 16, 5.5e-6, 5.5e-6, 60, 1.337, 5.3e-7, 0, 0, 0,
                             "01.02.20 10:00:00", "bench");
        writer.reset(file);
        std::vector<float> values(VOXELS);
        for (std::size_t f = 0; f < TIMES.size(); ++f) {
            for (std::size_t i = 0; i < VOXELS; ++i)
                values[i] = 1.33f + 0.00001f * static_cast<float>((i + f * 17) % 3000);
            writer.put(values.data(), TIMES[f], static_cast<int>(f));
        }
        return file;
    }();
    return path;
}

double seconds(Clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

void BM_LegacyVolumeReadAgainstCodecGet(benchmark::State& state)
{
    zv::storage::VolumeBufferAccessor accessor(boost::filesystem::path(legacyFile().native()), nullptr);
    accessor.open(zv::storage::READ_ONLY);
    const auto reader = VolumeBufferFrameBased::smartLoad(legacyFile());
    if (!reader) {
        state.SkipWithError("legacy file not loaded");
        return;
    }
    double floorTotal = 0;
    double accessorTotal = 0;
    std::size_t round = 0;
    for (auto _ : state) {
        const int frame = static_cast<int>(round++ % TIMES.size());
        const auto floorStart = Clock::now();
        std::unique_ptr<float[]> values(new float[VOXELS]);
        if (reader->get(frame, values.get(), {}) < 0) {
            state.SkipWithError("codec get failed");
            break;
        }
        benchmark::DoNotOptimize(values.get());
        const double floor = seconds(Clock::now() - floorStart);
        values.reset();

        const auto accessorStart = Clock::now();
        const QByteArray bytes =
            accessor.readFile(std::to_string(TIMES[static_cast<std::size_t>(frame)]) + "/volume.raw");
        benchmark::DoNotOptimize(bytes.constData());
        const double read = seconds(Clock::now() - accessorStart);
        state.SetIterationTime(read);
        floorTotal += floor;
        accessorTotal += read;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(VOXELS * sizeof(float)));
    state.counters["codec_get_s"] = floorTotal / static_cast<double>(state.iterations());
    state.counters["accessor_s"] = accessorTotal / static_cast<double>(state.iterations());
    // 1.0 means as fast as the codec's own get; the target is 0.9 or more.
    state.counters["ratio"] = floorTotal / accessorTotal;
}

BENCHMARK(BM_LegacyVolumeReadAgainstCodecGet)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(benchFolder(), ignored);
    return 0;
}
