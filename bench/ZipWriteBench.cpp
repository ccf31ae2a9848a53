#include "BenchFolder.h"

#include <storage/accessors/ZipAccessor.h>

#include <benchmark/benchmark.h>

#include <QByteArray>

#include <zlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

// The zip64 accessor appending 200 entries of 8 MB to one archive (each write deflated at level 1,
// the directory rewritten and the file reopened) against its floor measured in the same run:
// zlib level-1 deflate of the same bytes, written one after the other to a plain file. Then the
// cost of one small write in archives that already hold 1,000 and 10,000 entries, and the cost of
// a small write as the archive grows: at 10,000 and 50,000 entries against 1,000 in the same run,
// over enough writes that the directory is moved on at least once. Files live in the temporary
// folder.

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t LARGE = 8 * 1024 * 1024;
constexpr int LARGE_COUNT = 200;

/// Camera-like 16-bit pixels: a level with noise in the low bits, as holograms compress.
const std::vector<QByteArray>& frames()
{
    static const std::vector<QByteArray> all = [] {
        std::vector<QByteArray> made;
        std::mt19937 rng(11);
        for (int f = 0; f < 4; ++f) {
            QByteArray bytes(static_cast<qsizetype>(LARGE), Qt::Uninitialized);
            auto* pixels = reinterpret_cast<std::uint16_t*>(bytes.data());
            for (std::size_t i = 0; i < LARGE / 2; ++i)
                pixels[i] = static_cast<std::uint16_t>(2000 + (rng() & 0x1FF));
            made.push_back(bytes);
        }
        return made;
    }();
    return all;
}

std::filesystem::path benchFolder()
{
    static const std::filesystem::path folder = zv::bench::scratchFolder("zip_write_bench_");
    return folder;
}

using zv::bench::seconds;

/// The floor: raw deflate at level 1 of every frame, appended to a plain file.
bool deflateToPlainFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    std::vector<unsigned char> out(compressBound(LARGE) + 64);
    bool ok = true;
    for (int i = 0; ok && i < LARGE_COUNT; ++i) {
        const QByteArray& frame = frames()[static_cast<std::size_t>(i) % frames().size()];
        z_stream stream{};
        deflateInit2(&stream, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(frame.constData()));
        stream.avail_in = static_cast<uInt>(frame.size());
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(out.size());
        ok = deflate(&stream, Z_FINISH) == Z_STREAM_END;
        const std::size_t produced = out.size() - stream.avail_out;
        deflateEnd(&stream);
        ok = ok && ::write(fd, out.data(), produced) == static_cast<ssize_t>(produced);
    }
    return ::close(fd) == 0 && ok;
}

void BM_Zip64Append200EntriesOf8MB(benchmark::State& state)
{
    const std::string plain = (benchFolder() / "floor.bin").string();
    const boost::filesystem::path archive = (benchFolder() / "large.vol").string();
    double floorTotal = 0;
    double zipTotal = 0;
    for (auto _ : state) {
        const auto floorStart = Clock::now();
        if (!deflateToPlainFile(plain)) {
            state.SkipWithError("plain write failed");
            break;
        }
        const double floor = seconds(Clock::now() - floorStart);

        const auto zipStart = Clock::now();
        {
            zv::storage::open_mode mode = zv::storage::CREATE;
            zv::storage::ZipAccessor accessor(archive, mode, nullptr);
            accessor.open(mode);
            for (int i = 0; i < LARGE_COUNT; ++i)
                accessor.writeFile(frames()[static_cast<std::size_t>(i) % frames().size()],
                                   "frames/" + std::to_string(i) + ".raw");
        }
        const double zip = seconds(Clock::now() - zipStart);
        state.SetIterationTime(zip);
        floorTotal += floor;
        zipTotal += zip;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * LARGE_COUNT * static_cast<int64_t>(LARGE));
    state.counters["floor_s"] = floorTotal / static_cast<double>(state.iterations());
    state.counters["zip_s"] = zipTotal / static_cast<double>(state.iterations());
    // 1.0 means as fast as the floor; the target is 0.8 or more.
    state.counters["ratio_to_floor"] = zipTotal > 0 ? floorTotal / zipTotal : 0;
    std::filesystem::remove(plain);
    std::filesystem::remove(archive.string());
}

void BM_Zip64SmallWriteInAFullArchive(benchmark::State& state)
{
    const auto entries = static_cast<int>(state.range(0));
    const boost::filesystem::path archive = (benchFolder() / ("small" + std::to_string(entries) + ".vol")).string();
    zv::storage::open_mode mode = zv::storage::CREATE;
    zv::storage::ZipAccessor accessor(archive, mode, nullptr);
    accessor.open(mode);
    const QByteArray record(200, 'r');
    for (int i = 0; i < entries; ++i)
        accessor.writeFile(record, "0000/frame" + std::to_string(i) + ".json");
    int next = 0;
    for (auto _ : state)
        accessor.writeFile(record, "index" + std::to_string(next++ % 16) + ".json");
    state.counters["entries"] = entries;
    accessor.close();
    std::filesystem::remove(archive.string());
}

/// The mean cost of one small write into an archive of entries entries: half as many writes as
/// there are entries, a new frame's record and a replaced index by turns, as a time-lapse writes.
double smallWriteSeconds(int entries)
{
    const boost::filesystem::path archive = (benchFolder() / ("growing" + std::to_string(entries) + ".vol")).string();
    zv::storage::open_mode mode = zv::storage::CREATE;
    zv::storage::ZipAccessor accessor(archive, mode, nullptr);
    accessor.open(mode);
    const QByteArray record(200, 'r');
    std::vector<zv::storage::Accessor::NamedContent> files;
    files.reserve(static_cast<std::size_t>(entries));
    for (int i = 0; i < entries; ++i)
        files.emplace_back("0000/frame" + std::to_string(i) + ".json", record);
    accessor.writeFiles(std::move(files));
    for (int i = 0; i < 16; ++i)
        accessor.writeFile(record, "index" + std::to_string(i) + ".json");
    const int writes = std::max(500, entries / 2);
    const auto start = Clock::now();
    for (int i = 0; i < writes; ++i) {
        if (i % 2 == 0)
            accessor.writeFile(record, "0001/frame" + std::to_string(i) + ".json");
        else
            accessor.writeFile(record, "index" + std::to_string(i % 16) + ".json");
    }
    const double perWrite = seconds(Clock::now() - start) / writes;
    accessor.close();
    std::filesystem::remove(archive.string());
    return perWrite;
}

void BM_Zip64SmallWriteAsTheArchiveGrows(benchmark::State& state)
{
    constexpr std::array<int, 3> SIZES{1000, 10000, 50000};
    std::array<std::vector<double>, SIZES.size()> runs;
    for (auto _ : state) {
        // Three rounds, the sizes side by side in each, so that a change of load meets them all.
        for (int round = 0; round < 3; ++round) {
            for (std::size_t k = 0; k < SIZES.size(); ++k)
                runs[k].push_back(smallWriteSeconds(SIZES[k]));
        }
    }
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    std::array<double, SIZES.size()> perWrite{};
    for (std::size_t k = 0; k < SIZES.size(); ++k) {
        perWrite[k] = median(runs[k]);
        state.counters["write_ms_" + std::to_string(SIZES[k])] = perWrite[k] * 1e3;
    }
    // 1.0 means a write costs as much at that size as at 1,000 entries: constant per write.
    state.counters["ratio_10000_to_1000"] = perWrite[1] / perWrite[0];
    state.counters["ratio_50000_to_1000"] = perWrite[2] / perWrite[0];
}

} // namespace

BENCHMARK(BM_Zip64Append200EntriesOf8MB)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_Zip64SmallWriteInAFullArchive)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Zip64SmallWriteAsTheArchiveGrows)->Unit(benchmark::kSecond)->Iterations(1);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(benchFolder(), ignored);
    return 0;
}
