// The images phase of one segmentation result (40 places of 256 x 256 pixels, one population
// asking for projections, masks and overlays, one fluorescence channel: four pages a place) in
// pages per second, against the sequentializer writing the same pages (overlays made beforehand)
// alone.

#include "PeerRatio.h"
#include "phases/SegmentationImagesPhase.h"

#include <data_ops/ImageManip.h>
#include <data_ops/Sequentializer.h>
#include <data_ops/testing/SegBuilder.h>

#include <record_store/SegmentationReadTransaction.h>
#include <record_store/SegmentationWriteTransaction.h>

#include <testsupport/TemporaryDir.h>

#include <QCoreApplication>
#include <QImage>

#include <benchmark/benchmark.h>

#include <boost/filesystem/operations.hpp>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

namespace fs = boost::filesystem;
namespace testing = zv::data_ops::testing;
using zv::storage::PopulationId;
using zv::storage::ResultId;

// Compares a whole export phase, which reads its data from a .seg, with bare page writing from
// memory. Both benchmarks draw on one fixture file: the phase opens it through its storage, while
// pages() reads it once and keeps the rows, fluorescence images and finished overlays for the
// peer. Each iteration starts with its output folder removed, outside the timed part. main() runs
// the two under a reporter that prints the ratio of their times.
constexpr int LOCATIONS = 20;
constexpr int CYCLES = 2;
constexpr int SIDE = 256;
// One projection, one fluorescence image, one mask and one overlay. It must agree with what the
// fixture stores, as both item counts are computed from it: 20 * 2 * 4 = 160 pages an iteration.
constexpr int PAGES_PER_PLACE = 4;

struct Fixture
{
    testing::SegFile seg;
    ResultId result{-1};
};

/// The .seg, written once per process: masks of 16 square objects at every place.
Fixture& fixture()
{
    // The initialiser runs once, on the first call, and the object is never deleted, so the
    // references handed out stay valid until the process ends.
    static Fixture* const built = [] {
        auto* f = new Fixture();
        testing::SegBuilder builder(f->seg.storage());
        f->result = builder.addResult("bench");
        builder.addPopulation(f->result, PopulationId(1), "cells", {"ff0000", "00ff00", "0000ff"});
        zv::storage::MaskImage mask({SIDE, SIDE});
        for (int row = 0; row < SIDE; ++row)
            for (int column = 0; column < SIDE; ++column)
                mask.data()[row * SIDE + column] = static_cast<unsigned short>(1 + row / 64 * 4 + column / 64);
        for (int location = 0; location < LOCATIONS; ++location) {
            // Gives 20 distinct places in two groups of ten: location 13 becomes (4, 2, 0).
            const zv::Location place = testing::locationAt(1 + location % 10, 1 + location / 10, 0);
            for (int cycle = 0; cycle < CYCLES; ++cycle) {
                builder.addMask(f->result, PopulationId(1), place, zv::CycleId(cycle), mask);
                // Exactly one channel per place and cycle. pages() and the peer's loop rely on
                // this when they pair images by index.
                builder.transaction().addFluo(testing::fluoImage(SIDE, SIDE, place, cycle, zv::FluoChannel::GFP));
            }
        }
        builder.commit();
        return f;
    }();
    return *built;
}

// One temporary folder serves the whole process. The benchmarks use different names below it, so
// clearing one leaves the other's output alone.
fs::path scratch(const std::string& name)
{
    static const zv::test::TemporaryDir folder;
    return fs::path(folder.path().string()) / name;
}

void BM_ImagesPhase(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        // Deleting the previous iteration's pages isn't part of the export, so the clock stops for
        // it. Construction of the phase, its procedure and its destruction are all timed.
        state.PauseTiming();
        fs::remove_all(scratch("phase"));
        state.ResumeTiming();
        zv::data_ops::SegmentationImagesPhase phase(scratch("phase") / "MIPs", scratch("phase") / "fluos",
                                                    scratch("phase") / "masks", scratch("phase") / "overlays",
                                                    f.seg.storage(), f.result, "bench");
        phase.procedure();
    }
    state.SetItemsProcessed(state.iterations() * LOCATIONS * CYCLES * PAGES_PER_PLACE);
}
BENCHMARK(BM_ImagesPhase)->Unit(benchmark::kMillisecond)->UseRealTime();

/// The pages of the phase, read and coloured once.
struct Pages
{
    // The three vectors run in parallel: index i stands for the same place and cycle in each.
    std::vector<zv::storage::MipMaskEntry> rows;
    std::vector<zv::framedata::FluoImage> fluos;
    std::vector<QImage> overlays;
};

const Pages& pages()
{
    static const Pages* const built = [] {
        auto* p = new Pages();
        Fixture& f = fixture();
        const auto transaction = f.seg.storage().readTransaction();
        const auto colors = transaction->getColormap(PopulationId(1), f.result).colors();
        for (const zv::storage::MipMaskEntry& row : transaction->getMipsAndMasks(f.result, PopulationId(1))) {
            p->rows.push_back(row);
            // Appends whatever the query returns. A second channel in the fixture would make fluos
            // longer than rows and pair later rows with the wrong image.
            for (const zv::framedata::FluoImage& fluo : transaction->getFluoImages(row.location.location, row.cycle))
                p->fluos.push_back(fluo);
            // Coloured here, outside any timing, so the peer pays only for writing the overlay.
            p->overlays.push_back(zv::data_ops::image_manip::createOverlay(row.mip, *row.mask, colors));
        }
        return p;
    }();
    return *built;
}

void BM_SequentializerAlone(benchmark::State& state)
{
    const Pages& p = pages();
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(scratch("plain"));
        // The target folder is made before the clock starts, so the peer's time covers the
        // sequentializers alone.
        fs::create_directories(scratch("plain"));
        state.ResumeTiming();
        zv::data_ops::Sequentializer mips(false, true);
        zv::data_ops::Sequentializer fluos(false, true);
        zv::data_ops::Sequentializer masks(false, true);
        zv::data_ops::Sequentializer overlays(false, true);
        for (std::size_t i = 0; i < p.rows.size(); ++i) {
            // The name comes from the location alone and leaves out the cycle; the suffixes keep
            // the four kinds of page apart.
            const std::string name = std::to_string(p.rows[i].location.location.quickID());
            mips.addFrame(p.rows[i].mip, scratch("plain") / (name + "_MIP.tiff"));
            fluos.addImage(p.fluos[i], scratch("plain") / (name + "_FITC.tiff"));
            masks.addMask(*p.rows[i].mask, scratch("plain") / (name + "_mask.tiff"));
            overlays.addColorImage(p.overlays[i], scratch("plain") / (name + "_overlay.tiff"));
        }
        // finish() stays inside the timed part, so any work left to it is counted with the pages.
        mips.finish();
        fluos.finish();
        masks.finish();
        overlays.finish();
    }
    state.SetItemsProcessed(state.iterations() * LOCATIONS * CYCLES * PAGES_PER_PLACE);
}
BENCHMARK(BM_SequentializerAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    // The benchmarks are named by plain strings, so renaming either function means changing its
    // string here too. Times of 300 and 200 would print 1.50.
    zv::bench::PeerRatioReporter reporter("BM_ImagesPhase", "BM_SequentializerAlone", [](double own, double peer) {
        std::printf("images phase time / sequentializer alone: %.2f\n", own / peer);
    });
    zv::bench::runWithPeerRatio(argc, argv, reporter);
    return 0;
}
