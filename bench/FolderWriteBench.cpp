#include "BenchFolder.h"

#include <storage/accessors/FolderAccessor.h>

#include <benchmark/benchmark.h>

#include <QByteArray>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include <fcntl.h>
#include <unistd.h>

// The folder accessor's writeFile of an 8 MB file (a temporary file, flushed to the disk, renamed
// over the target) against plain writes of the same bytes into the same folder: stdio without a
// flush, and open/write/fsync/close. The files live in the temporary folder.

namespace {

constexpr std::size_t SIZE = 8 * 1024 * 1024;

const QByteArray& content()
{
    static const QByteArray bytes = [] {
        QByteArray b(static_cast<qsizetype>(SIZE), Qt::Uninitialized);
        std::mt19937 rng(7);
        for (char& c : b)
            c = static_cast<char>(rng());
        return b;
    }();
    return bytes;
}

std::filesystem::path benchFolder()
{
    static const std::filesystem::path folder = zv::bench::scratchFolder("folder_write_bench_");
    return folder;
}

void setBytes(benchmark::State& state)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(SIZE));
}

void BM_FolderAccessorWriteFile(benchmark::State& state)
{
    zv::storage::FolderAccessor accessor(boost::filesystem::path((benchFolder() / "archive").string()), nullptr);
    accessor.open(zv::storage::READ_WRITE);
    for (auto _ : state)
        accessor.writeFile(content(), "index.json");
    setBytes(state);
    accessor.rmFile("index.json");
}

void BM_PlainStdioWrite(benchmark::State& state)
{
    const std::string path = (benchFolder() / "plain.bin").string();
    for (auto _ : state) {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (file == nullptr || std::fwrite(content().constData(), 1, SIZE, file) != SIZE) {
            state.SkipWithError("plain write failed");
            break;
        }
        std::fclose(file);
    }
    setBytes(state);
    std::filesystem::remove(path);
}

void BM_PlainWriteFsync(benchmark::State& state)
{
    const std::string path = (benchFolder() / "synced.bin").string();
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, content().constData(), SIZE) != static_cast<ssize_t>(SIZE) || ::fsync(fd) != 0) {
            state.SkipWithError("plain write failed");
            break;
        }
        ::close(fd);
    }
    setBytes(state);
    std::filesystem::remove(path);
}

} // namespace

BENCHMARK(BM_PlainStdioWrite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainWriteFsync)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FolderAccessorWriteFile)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(benchFolder(), ignored);
    return 0;
}
