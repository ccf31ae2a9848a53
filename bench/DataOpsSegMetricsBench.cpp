// The metrics export of one segmentation result (100 images x 20 metrics x 200 objects: the
// per-object, statistics and field-of-view tables) against the same getMetricValues and
// getMetricPerWellValue queries alone, the reads no export can avoid.

#include "PeerRatio.h"
#include "phases/SegmentationMetricsPhase.h"

#include <data_ops/testing/SegBuilder.h>

#include <record_store/SegmentationReadTransaction.h>
#include <record_store/SegmentationWriteTransaction.h>

#include <testsupport/TemporaryDir.h>

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <boost/filesystem/operations.hpp>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace testing = zv::data_ops::testing;
using zv::storage::MetricId;
using zv::storage::PopulationId;
using zv::storage::ResultId;

// Measures how much the metrics export costs beyond the database reads it is built on. A fixture
// .seg with 400,000 metric values is written once and shared. One benchmark runs the export phase
// on it, the other issues the two per-metric queries directly and discards the results. Both
// report the same number of items, and main() prints the ratio of their times.
constexpr int IMAGES = 100;
constexpr int METRICS = 20;
constexpr int OBJECTS = 200;
constexpr int SIDE = 64;

struct Fixture
{
    testing::SegFile seg;
    // Stays at -1 until the fixture has added its result.
    ResultId result{-1};
    // Kept in definition order, so metrics[m] is the id of "Feature m"; the value loop and the
    // query loop both use it.
    std::vector<MetricId> metrics;
};

/// The .seg, written once per process: IMAGES locations at cycle 0, METRICS metric definitions
/// of their own (each with a mean and a sum name), OBJECTS values of each metric on each image.
Fixture& fixture()
{
    // Runs once per process. The values refer to the result, the population, the metrics and the
    // images by id, so all of these are added before storeMetrics, and the commit comes last so
    // that the readers see a complete file.
    static Fixture* const built = [] {
        auto* f = new Fixture();
        testing::SegBuilder builder(f->seg.storage());
        f->result = builder.addResult("bench");
        builder.addPopulation(f->result, PopulationId(1), "cells", {"ff0000"});
        std::vector<zv::storage::MetricEntry> definitions;
        for (int m = 0; m < METRICS; ++m) {
            const std::string name = "Feature " + std::to_string(m);
            // Ids run from 100 to 119, and the mean and total names contain the feature's own
            // name, so no two definitions share one.
            definitions.push_back({MetricId(100 + m), name, "px", "px", "Mean " + name, "Total " + name,
                                   "Bench metrics", "", zv::storage::MetricType("Object feature")});
            f->metrics.push_back(MetricId(100 + m));
        }
        builder.transaction().setMetrics(definitions, zv::VersionNumber(9, 0, 0, 0));
        std::vector<zv::storage::MetricValueEntry> values;
        // 100 * 20 * 200 = 400,000 entries, reserved up front to avoid repeated growth.
        values.reserve(std::size_t(IMAGES) * METRICS * OBJECTS);
        for (int image = 0; image < IMAGES; ++image) {
            // The id returned here ties each value to its image. Every image gets its own place:
            // image 37 becomes (8, 4, 0).
            const std::int64_t mip = builder.addMip(testing::locationAt(1 + image % 10, 1 + image / 10, 0),
                                                    zv::CycleId(0), SIDE, SIDE, 12.5 + image);
            for (int m = 0; m < METRICS; ++m)
                for (int object = 1; object <= OBJECTS; ++object)
                    values.push_back({f->result, mip, PopulationId(1), f->metrics[std::size_t(m)],
                                      zv::storage::CellIndex(object), 0.5 * object + m + 0.01 * image});
        }
        builder.transaction().storeMetrics(values);
        builder.commit();
        return f;
    }();
    return *built;
}

const zv::test::TemporaryDir& outputFolder()
{
    static const zv::test::TemporaryDir folder;
    return folder;
}

void BM_MetricsExport(benchmark::State& state)
{
    // Fetched before the loop, so writing the fixture is never timed.
    Fixture& f = fixture();
    const boost::filesystem::path metrics = boost::filesystem::path(outputFolder().path().string()) / "metrics";
    for (auto _ : state) {
        // Each iteration constructs a new phase on the same output folder, which isn't cleared in
        // between.
        zv::data_ops::SegmentationMetricsPhase phase(metrics, f.seg.storage(), f.result, "bench");
        phase.procedure();
    }
    state.SetItemsProcessed(state.iterations() * IMAGES * METRICS * OBJECTS);
}
BENCHMARK(BM_MetricsExport)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MetricQueriesAlone(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        // A new transaction for each iteration, so opening and closing it count towards the peer's
        // time.
        const auto transaction = f.seg.storage().readTransaction();
        std::size_t read = 0;
        for (const zv::storage::MetricInfo& image :
             transaction->getMetricsInfoForPopulation(f.result, PopulationId(1))) {
            for (const MetricId metric : f.metrics) {
                // Two queries for each of the 100 * 20 pairs of image and metric, 4,000 an
                // iteration. Summing the sizes uses the first result and feeds the check below.
                read += transaction->getMetricValues(f.result, image.mipId, PopulationId(1), metric).size();
                benchmark::DoNotOptimize(
                    transaction->getMetricPerWellValue(f.result, image.mipId, PopulationId(1), metric));
            }
        }
        // Guards the comparison: if the queries returned fewer than 400,000 values, the peer would
        // look too fast and the printed ratio would mean nothing, so the run is marked as failed.
        if (read != std::size_t(IMAGES) * METRICS * OBJECTS)
            state.SkipWithError("the queries did not read every value");
    }
    state.SetItemsProcessed(state.iterations() * IMAGES * METRICS * OBJECTS);
}
BENCHMARK(BM_MetricQueriesAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    // The callback gets the export's time first and the queries' time second. The strings have to
    // follow the function names if those change.
    zv::bench::PeerRatioReporter reporter("BM_MetricsExport", "BM_MetricQueriesAlone", [](double own, double peer) {
        std::printf("metrics export time / its queries alone: %.2f\n", own / peer);
    });
    zv::bench::runWithPeerRatio(argc, argv, reporter);
    return 0;
}
