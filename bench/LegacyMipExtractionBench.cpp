// The working directory's extraction of 200 stored projections of 1024 x 1024 pixels (50 places,
// 4 cycles) from a .seg file into single-page float TIFF files, in MB/s, against plain libtiff
// calls writing the same planes (read from the .seg beforehand) to files of their own; the
// record database's read of the projections alone is reported beside them.

#include "PeerRatio.h"
#include "WorkingDirectoriesManager.h"

#include <data_ops/testing/SegBuilder.h>

#include <definitions/stage/LocationList.h>
#include <record_store/RecordStore.h>
#include <record_store/SegmentationReadTransaction.h>
#include <record_store/SegmentationStorage.h>
#include <testsupport/TemporaryDir.h>

#include <benchmark/benchmark.h>

#include <boost/filesystem/operations.hpp>

#include <tiffio.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = boost::filesystem;
namespace testing = zv::data_ops::testing;

constexpr int PLACES = 50;
constexpr int CYCLES = 4;
constexpr int SIDE = 1024;
constexpr std::int64_t BYTES = std::int64_t(PLACES) * CYCLES * SIDE * SIDE * 4;

struct Seg
{
    Seg()
    {
        for (int i = 0; i < PLACES; ++i)
            locations.push_back(testing::locationAt(1 + i % 10, 1 + i / 10, 0));
        store.openSegmentation(fs::path((folder / "bench.seg").string()));
        testing::SegBuilder builder(store.getCurrentSegmentation());
        for (const auto& location : locations)
            for (int cycle = 0; cycle < CYCLES; ++cycle)
                builder.addMip(location, zv::CycleId(cycle), SIDE, SIDE, 10.0 * cycle);
        builder.commit();
    }
    ~Seg() { store.closeCurrentSegmentation(); }

    zv::test::TemporaryDir folder;
    zv::storage::RecordStore store{zv::storage::StorageType::Sqlite3};
    std::vector<zv::Location> locations;
};

// Made on first use, removed by main before the libraries' statics go.
std::unique_ptr<Seg> s_seg;

Seg& seg()
{
    if (!s_seg)
        s_seg = std::make_unique<Seg>();
    return *s_seg;
}

void BM_ExtractMips(benchmark::State& state)
{
    auto& s = seg();
    zv::kelvo_analytics::WorkingDirectoriesManager manager(s.store);
    const zv::LocationList locations(s.locations);
    const std::atomic<bool> cancel{false};
    for (auto _ : state)
        manager.extractMips(locations, zv::storage::CycleRange{0, CYCLES - 1, 1}, cancel);
    state.SetBytesProcessed(state.iterations() * BYTES);
}
BENCHMARK(BM_ExtractMips)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The record database's walk over the same projections alone: what the extraction reads.
void BM_ReadMips(benchmark::State& state)
{
    auto& s = seg();
    const zv::LocationList locations(s.locations);
    for (auto _ : state) {
        const auto transaction = s.store.getCurrentSegmentation().readTransaction();
        auto mips = transaction->getAllMips(locations, zv::storage::CycleRange{0, CYCLES - 1, 1});
        std::size_t count = 0;
        for (const auto& entry : mips)
            count += entry.image.dims()[0] > 0 ? 1 : 0;
        benchmark::DoNotOptimize(count);
    }
    state.SetBytesProcessed(state.iterations() * BYTES);
}
BENCHMARK(BM_ReadMips)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_PlainLibtiff(benchmark::State& state)
{
    auto& s = seg();
    std::vector<zv::framedata::RIPlane> planes;
    {
        const auto transaction = s.store.getCurrentSegmentation().readTransaction();
        for (const auto& location : s.locations)
            for (int cycle = 0; cycle < CYCLES; ++cycle)
                planes.push_back(transaction->getMip(location, zv::CycleId(cycle))->first);
    }
    const fs::path folder = fs::path(s.folder.path().string()) / "plain";
    fs::create_directories(folder);
    for (auto _ : state) {
        for (std::size_t i = 0; i < planes.size(); ++i) {
            const auto& plane = planes[i];
            const int height = plane.dims()[0], width = plane.dims()[1];
            TIFF* tiff = TIFFOpen((folder / (std::to_string(i) + ".tiff")).c_str(), "w");
            TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
            TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
            TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
            TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 32);
            TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
            TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
            TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
            TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, height);
            TIFFWriteEncodedStrip(tiff, 0, const_cast<float*>(plane.data()),
                                  static_cast<tmsize_t>(width) * height * sizeof(float));
            TIFFClose(tiff);
        }
    }
    state.SetBytesProcessed(state.iterations() * BYTES);
}
BENCHMARK(BM_PlainLibtiff)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

} // namespace

int main(int argc, char** argv)
{
    zv::bench::PeerRatioReporter reporter("BM_ExtractMips", "BM_PlainLibtiff", [](double own, double peer) {
        std::printf("extraction throughput / plain libtiff throughput: %.2f\n", peer / own);
    });
    zv::bench::runWithPeerRatio(argc, argv, reporter);
    s_seg.reset();
    return 0;
}
