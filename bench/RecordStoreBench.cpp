// The record database's blob encodings and statement layer against their peers, measured in the
// same run:
// - a 2048 x 2048 16-bit mask encoded and decoded against zlib's compress2 and uncompress on the
//   same bytes (the blob form is zlib behind a 4-byte length);
// - a 1024 x 1024 float MIP encoded and decoded against fpzip called directly;
// - 10^6 rows bound and stepped through the statement layer against a bare prepared INSERT loop
//   over SQLite's C interface, both in one transaction on a file.
// After the table, each pair is printed as peer time / our time (1 means no cost of our own).

#include "BandwidthFloor.h"

#include "src/sqlite3/statement/Sqlite3Statement.h"
#include "src/sqlite3/statement/Utils.h"

#include <memory/UnmanagedConstArray.h>

#include <benchmark/benchmark.h>
#include <fpzip.h>
#include <sqlite3.h>
#include <zlib.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace zv::storage::statement;

constexpr std::size_t MASK_SIDE = 2048;
constexpr std::size_t MIP_SIDE = 1024;
constexpr int ROWS = 1000000;

// Labelled discs on a zero background, as a segmentation leaves them.
const std::vector<unsigned short>& maskLabels()
{
    static const std::vector<unsigned short> labels = [] {
        std::vector<unsigned short> values(MASK_SIDE * MASK_SIDE, 0);
        std::mt19937 random(7);
        std::uniform_int_distribution<int> centre(0, int(MASK_SIDE) - 1);
        for (unsigned short label = 1; label <= 600; ++label) {
            const int cx = centre(random);
            const int cy = centre(random);
            for (int y = std::max(0, cy - 30); y < std::min(int(MASK_SIDE), cy + 30); ++y)
                for (int x = std::max(0, cx - 30); x < std::min(int(MASK_SIDE), cx + 30); ++x)
                    if ((x - cx) * (x - cx) + (y - cy) * (y - cy) < 900)
                        values[std::size_t(y) * MASK_SIDE + std::size_t(x)] = label;
        }
        return values;
    }();
    return labels;
}

// A refractive-index-like projection: smooth structure plus measurement noise.
const std::vector<float>& mipSamples()
{
    static const std::vector<float> samples = [] {
        std::vector<float> values(MIP_SIDE * MIP_SIDE);
        std::mt19937 random(3);
        std::normal_distribution<float> noise(0.0f, 0.002f);
        for (std::size_t y = 0; y < MIP_SIDE; ++y)
            for (std::size_t x = 0; x < MIP_SIDE; ++x)
                values[y * MIP_SIDE + x] =
                    1.337f + 0.03f * std::sin(0.05f * float(x)) * std::cos(0.04f * float(y)) + noise(random);
        return values;
    }();
    return samples;
}

const zv::memory::UnmanagedConstArray<unsigned short, 2>& maskView()
{
    static const zv::memory::UnmanagedConstArray<unsigned short, 2> view({MASK_SIDE, MASK_SIDE}, maskLabels().data());
    return view;
}

const zv::memory::UnmanagedConstArray<float, 2>& mipView()
{
    static const zv::memory::UnmanagedConstArray<float, 2> view({MIP_SIDE, MIP_SIDE}, mipSamples().data());
    return view;
}

constexpr std::int64_t MASK_BYTES = MASK_SIDE * MASK_SIDE * 2;
constexpr std::int64_t MIP_BYTES = MIP_SIDE * MIP_SIDE * 4;

void BM_MaskEncode(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(encodeMask(maskView()));
    state.SetBytesProcessed(state.iterations() * MASK_BYTES);
}
BENCHMARK(BM_MaskEncode)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ZlibCompress2Mask(benchmark::State& state)
{
    std::vector<Bytef> out(compressBound(MASK_BYTES));
    for (auto _ : state) {
        uLongf size = static_cast<uLongf>(out.size());
        benchmark::DoNotOptimize(compress2(out.data(), &size, reinterpret_cast<const Bytef*>(maskLabels().data()),
                                           MASK_BYTES, Z_DEFAULT_COMPRESSION));
    }
    state.SetBytesProcessed(state.iterations() * MASK_BYTES);
}
BENCHMARK(BM_ZlibCompress2Mask)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MaskDecode(benchmark::State& state)
{
    const QByteArray blob = encodeMask(maskView());
    for (auto _ : state)
        benchmark::DoNotOptimize(decodeMask(blob.constData(), int(blob.size()), MASK_SIDE, MASK_SIDE));
    state.SetBytesProcessed(state.iterations() * MASK_BYTES);
    state.counters["blob_KiB"] = double(blob.size()) / 1024;
}
BENCHMARK(BM_MaskDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ZlibUncompressMask(benchmark::State& state)
{
    std::vector<Bytef> packed(compressBound(MASK_BYTES));
    uLongf packedSize = static_cast<uLongf>(packed.size());
    compress2(packed.data(), &packedSize, reinterpret_cast<const Bytef*>(maskLabels().data()), MASK_BYTES,
              Z_DEFAULT_COMPRESSION);
    std::vector<unsigned short> out(MASK_SIDE * MASK_SIDE);
    for (auto _ : state) {
        uLongf size = MASK_BYTES;
        benchmark::DoNotOptimize(uncompress(reinterpret_cast<Bytef*>(out.data()), &size, packed.data(), packedSize));
    }
    state.SetBytesProcessed(state.iterations() * MASK_BYTES);
}
BENCHMARK(BM_ZlibUncompressMask)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MipEncode(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(compressFloatArray(mipView(), 0));
    state.SetBytesProcessed(state.iterations() * MIP_BYTES);
}
BENCHMARK(BM_MipEncode)->Unit(benchmark::kMillisecond)->UseRealTime();

std::size_t fpzipCompress(std::vector<unsigned char>& out)
{
    FPZ* stream = fpzip_write_to_buffer(out.data(), out.size());
    stream->type = FPZIP_TYPE_FLOAT;
    stream->prec = 0;
    stream->nx = int(MIP_SIDE);
    stream->ny = int(MIP_SIDE);
    stream->nz = 1;
    stream->nf = 1;
    std::size_t bytes = 0;
    if (fpzip_write_header(stream))
        bytes = fpzip_write(stream, mipSamples().data());
    fpzip_write_close(stream);
    return bytes;
}

void BM_FpzipWriteMip(benchmark::State& state)
{
    std::vector<unsigned char> out(MIP_BYTES + 1024);
    for (auto _ : state)
        benchmark::DoNotOptimize(fpzipCompress(out));
    state.SetBytesProcessed(state.iterations() * MIP_BYTES);
}
BENCHMARK(BM_FpzipWriteMip)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MipDecode(benchmark::State& state)
{
    const QByteArray blob = compressFloatArray(mipView(), 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(decompressFloatArray(blob));
    state.SetBytesProcessed(state.iterations() * MIP_BYTES);
    state.counters["blob_KiB"] = double(blob.size()) / 1024;
}
BENCHMARK(BM_MipDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FpzipReadMip(benchmark::State& state)
{
    std::vector<unsigned char> packed(MIP_BYTES + 1024);
    packed.resize(fpzipCompress(packed));
    std::vector<float> out(MIP_SIDE * MIP_SIDE);
    for (auto _ : state) {
        FPZ* stream = fpzip_read_from_buffer(packed.data());
        if (fpzip_read_header(stream))
            benchmark::DoNotOptimize(fpzip_read(stream, out.data()));
        fpzip_read_close(stream);
    }
    state.SetBytesProcessed(state.iterations() * MIP_BYTES);
}
BENCHMARK(BM_FpzipReadMip)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr const char* INSERT = "INSERT INTO metric_value (object, metric, value, name) VALUES (?1, ?2, ?3, ?4);";

/// A new file with the table, opened; removed with the folder at the end of the run.
sqlite3* freshDatabase(const std::string& name)
{
    static const auto folder = [] {
        auto path = std::filesystem::temp_directory_path() / ("record-store-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
        return path;
    }();
    const auto path = folder / name;
    std::filesystem::remove(path);
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "CREATE TABLE metric_value (object INTEGER, metric INTEGER, value REAL, name TEXT);", nullptr,
                 nullptr, nullptr);
    return db;
}

void BM_StatementLayerInsert(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        sqlite3* db = freshDatabase("layer.seg");
        state.ResumeTiming();
        {
            Sqlite3Statement begin(db, "BEGIN TRANSACTION", StatementKind::Persistent);
            Sqlite3Statement insert(db, INSERT, StatementKind::Persistent);
            Sqlite3Statement commit(db, "COMMIT TRANSACTION", StatementKind::Persistent);
            begin.execute();
            const std::string name = "area";
            for (int row = 0; row < ROWS; ++row) {
                insert.reset();
                insert.bind(1, std::int64_t{row});
                insert.bind(2, std::int64_t{row % 40});
                insert.bind(3, 0.5 * row);
                insert.bind(4, name);
                insert.execute();
            }
            commit.execute();
        }
        state.PauseTiming();
        sqlite3_close(db);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * ROWS);
}
BENCHMARK(BM_StatementLayerInsert)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_BarePreparedInsert(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        sqlite3* db = freshDatabase("bare.seg");
        state.ResumeTiming();
        sqlite3_exec(db, "BEGIN TRANSACTION", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v3(db, INSERT, -1, SQLITE_PREPARE_PERSISTENT, &insert, nullptr);
        for (int row = 0; row < ROWS; ++row) {
            sqlite3_reset(insert);
            sqlite3_bind_int64(insert, 1, row);
            sqlite3_bind_int64(insert, 2, row % 40);
            sqlite3_bind_double(insert, 3, 0.5 * row);
            sqlite3_bind_text(insert, 4, "area", -1, SQLITE_TRANSIENT);
            sqlite3_step(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(db, "COMMIT TRANSACTION", nullptr, nullptr, nullptr);
        state.PauseTiming();
        sqlite3_close(db);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * ROWS);
}
BENCHMARK(BM_BarePreparedInsert)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

/// The table, then each of our runs against its peer.
class PeerReporter : public zv::bench::FloorReporter
{
public:
    void Finalize() override
    {
        FloorReporter::Finalize();
        std::printf("\npeer time / our time\n");
        print("mask encode vs compress2", "BM_MaskEncode", "BM_ZlibCompress2Mask");
        print("mask decode vs uncompress", "BM_MaskDecode", "BM_ZlibUncompressMask");
        print("MIP encode vs fpzip", "BM_MipEncode", "BM_FpzipWriteMip");
        print("MIP decode vs fpzip", "BM_MipDecode", "BM_FpzipReadMip");
        print("10^6 rows vs bare C loop", "BM_StatementLayerInsert", "BM_BarePreparedInsert");
    }

private:
    void print(const char* label, const std::string& ours, const std::string& peer) const
    {
        const auto oursSeconds = secondsOf(ours);
        const auto peerSeconds = secondsOf(peer);
        if (oursSeconds && peerSeconds)
            std::printf("%-32s %6.3f\n", label, *peerSeconds / *oursSeconds);
    }
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    PeerReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(
        std::filesystem::temp_directory_path() / ("record-store-bench-" + std::to_string(::getpid())), ignored);
    return 0;
}
