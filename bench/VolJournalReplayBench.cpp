#include "BenchFolder.h"

#include <storage/vol_files/VolArchive.h>

#include "vol_files/impl/VolArchiveImpl.h"

#include <definitions/fluo/FluoParameters.h>
#include <definitions/stage/Position.h>
#include <definitions/stage/WellAddress.h>
#include <framestore/FrameKinds.h>
#include <framestore/annotations/RIVol.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

// Reopening a .vol archive (the zip store) whose writer was killed after N frame files, N = 1,000
// and 10,000: the root index and the frame records on disk predate them all, so opening takes
// every file in from the journal's N lines. The writer is a forked child that writes one small
// RI volume per frame through the archive (the journal never folded into the indexes) and then
// kills itself. Reported per journal line: the open (open_us_per_line), and its peer measured in
// the same run, reading the journal file and splitting it into lines (read_us_per_line), with
// the ratio peer / open.

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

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
    static const std::filesystem::path folder = zv::bench::scratchFolder("vol_replay_bench_");
    return folder;
}

using zv::bench::seconds;

// In the child only: never returns.
[[noreturn]] void writeThenDie(const std::filesystem::path& path, int frames)
{
    zv::storage::VolArchive archive(path.string());
    const zv::AcquisitionSettings settings(Seconds(2.0), frames, -1, 1, "water", zv::RIType(1.33), false,
                                           zv::FluoParametersList(), "/data/run");
    const zv::AlgorithmSettings algorithm(zv::makeDefaultReconstructionData(), zv::makeDefaultReconstructionSettings(),
                                          zv::makeDefaultRegularizationSettings(), zv::MipSettings(3, 90));
    archive.create(zv::MicroscopeDescription("ZV09", "S-17", "2.1", 4), settings, algorithm,
                   zv::HardwareAutofocusSettings());
    auto& engine = archive.engine();
    engine.setJournalFloor(std::uint64_t{1} << 40);
    for (int f = 0; f < frames; ++f)
        engine.putDataLocking(smallVolume(Seconds(2.0 * f)), false, false, SerializeFormat::RAW, "ri");
    std::raise(SIGKILL);
    _exit(1);
}

/// The archive a writer killed after frames files leaves; false when the writer did not end so.
bool killedWriter(const std::filesystem::path& path, int frames)
{
    std::filesystem::remove_all(path);
    std::filesystem::remove_all(path.string() + ".workdir");
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0)
        writeThenDie(path, frames);
    int status = 0;
    if (waitpid(child, &status, 0) != child)
        return false;
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

/// The peer: the journal's bytes read and cut into lines, as plainly as it can be done.
std::size_t readLines(const std::filesystem::path& journal)
{
    std::ifstream stream(journal, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    std::size_t lines = 0;
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        benchmark::DoNotOptimize(text.data() + start);
        start = end + 1;
        ++lines;
    }
    return lines;
}

void BM_ReopenAfterAKilledWriter(benchmark::State& state)
{
    const auto lines = static_cast<int>(state.range(0));
    const auto path = benchFolder() / ("killed" + std::to_string(lines) + ".vol");
    if (!killedWriter(path, lines)) {
        state.SkipWithError("the writer did not end by SIGKILL");
        return;
    }
    const auto journal = std::filesystem::path(path.string() + ".workdir") / "index.journal";
    double openTotal = 0;
    double readTotal = 0;
    for (auto _ : state) {
        const auto readStart = Clock::now();
        const std::size_t read = readLines(journal);
        readTotal += seconds(Clock::now() - readStart);

        zv::storage::VolArchive archive(path.string());
        const auto start = Clock::now();
        archive.open(zv::storage::READ_ONLY);
        const double open = seconds(Clock::now() - start);
        openTotal += open;
        state.SetIterationTime(open);
        if (read != static_cast<std::size_t>(lines) || archive.frameCount() != static_cast<std::uint64_t>(lines)) {
            state.SkipWithError("the journal's lines were not all taken in");
            break;
        }
        archive.close(false);
    }
    const double n = static_cast<double>(state.iterations()) * lines;
    state.counters["lines"] = lines;
    state.counters["open_us_per_line"] = 1e6 * openTotal / n;
    state.counters["read_us_per_line"] = 1e6 * readTotal / n;
    state.counters["ratio_read_to_open"] = openTotal > 0 ? readTotal / openTotal : 0;
    std::filesystem::remove_all(path);
    std::filesystem::remove_all(path.string() + ".workdir");
}

} // namespace

BENCHMARK(BM_ReopenAfterAKilledWriter)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(benchFolder(), ignored);
    return 0;
}
