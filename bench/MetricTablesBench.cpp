// Storing a segmentation result's metrics from its metric table: 10^6 values (100 000 rows of 10
// metrics, 100 MIPs of 1000 objects) parsed and stored by the metrics manager in one write
// transaction of a .seg file (definitions, values, their per-image statistics, commit), against a
// bare loop of one prepared INSERT of the same rows in one SQL transaction on a file of the same
// schema and fixture. Then the table reader alone against a plain std::from_chars loop over the
// same file. After the table each pair is printed as bare time / our time (1: no cost of our own).

#include "BenchFolder.h"

#include "metrics/MetricsManager.h"

#include <kelvo_analytics/protocols/MetricResults.h>

#include <definitions/segmentation/ProtocolMetricsDatabase.h>
#include <definitions/stage/Position.h>
#include <framestore/annotations/Annotations.h>
#include <framestore/annotations/RIPlane.h>
#include <framestore/annotations/RIVol.h>
#include <logging/Logger.h>
#include <record_store/RecordStore.h>
#include <record_store/SegmentationStorage.h>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <charconv>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

namespace ka = zv::kelvo_analytics;
using namespace zv::storage;

constexpr int MIPS = 100;
constexpr int OBJECTS = 1000;
constexpr int METRICS = 10;
constexpr std::int64_t FIRST_METRIC = 101;

std::filesystem::path folder()
{
    return zv::bench::scratchFolder("metric-tables-bench-");
}

double valueOf(int mip, int object, int metric)
{
    return 0.125 * static_cast<double>((mip * 7919 + object * 31 + metric) % 100003);
}

/// The protocol's table, written once.
std::filesystem::path table()
{
    static const auto path = [] {
        const auto file = folder() / "cell_metrics.csv";
        std::ofstream out(file);
        out << "Mask,Cell";
        for (int metric = 0; metric < METRICS; ++metric)
            out << ',' << FIRST_METRIC + metric;
        out << '\n';
        char number[32];
        for (int mip = 0; mip < MIPS; ++mip)
            for (int object = 1; object <= OBJECTS; ++object) {
                out << "\"m" << mip << "\"," << object;
                for (int metric = 0; metric < METRICS; ++metric) {
                    const auto end = std::to_chars(number, number + sizeof(number), valueOf(mip, object, metric)).ptr;
                    out << ',' << std::string_view(number, static_cast<std::size_t>(end - number));
                }
                out << '\n';
            }
        return file;
    }();
    return path;
}

/// Ten metrics of a version above the one the storage ships, so that they are written.
zv::MetricDatabase metricDatabase()
{
    std::string metrics;
    for (int metric = 0; metric < METRICS; ++metric) {
        const std::string id = std::to_string(FIRST_METRIC + metric);
        metrics += std::string(metric == 0 ? "" : ", ") + R"({"version": 2, "displayname": "M)" + id
                   + R"(", "value": [{"name": "id", "value": )" + id
                   + R"(}, {"name": "group", "value": "G"}, {"name": "unit", "value": "u"}, {"name": "unit_ascii", )"
                     R"("value": "u"}, {"name": "mean_name", "value": "Mean M)"
                   + id
                   + R"("}, {"name": "sum_name", "value": ""}, {"name": "description", "value": ""}, )"
                     R"({"name": "metric_type", "value": "Object feature"}]})";
    }
    return zv::MetricDatabase::loadMetricsDatabase(QByteArray::fromStdString(
        R"({"name": "metrics_database", "type": "group", "version": 5, "value": [{"name": "metrics", "value": [)"
        + metrics + R"(]}, {"name": "version", "value": 9}, {"name": "version_minor", "value": 0}]})"));
}

zv::framedata::RIPlane plane(const zv::Location& location, int cycle)
{
    using namespace zv;
    const annotations::Annotations base(annotations::Annotations::Seconds(1.0), location, 17, cycle);
    const annotations::RIVol volume(annotations::RIVol::VoxelSize(Distance(1.5e-7), Distance(1.5e-7), Distance(2e-7)),
                                    96, "water", RIType(1.333), RIType(1.33), RIType(1.4), false, true, 95, 120.5,
                                    base);
    auto pixels = std::make_unique<float[]>(4);
    return framedata::RIPlane({2, 2}, std::move(pixels), annotations::RIPlane(volume, 0));
}

/// A new .seg at name whose open transaction holds the result, the MIPs "m0".."m99" and
/// population 1.
struct Fixture
{
    explicit Fixture(const std::string& name) : path(folder() / name)
    {
        std::filesystem::remove(path);
        store.openSegmentation(path.string());
        transaction = store.getCurrentSegmentation().writeTransaction();
        ResultEntry::Protocol protocol;
        protocol.name = "bench";
        result = transaction->addResult("run", protocol, CycleRange{0, MIPS - 1, 1}, {}, {}).id;
        const zv::Location location(zv::WellAddress(1, 1, "A1"),
                                    zv::Position(zv::Distance(0.0), zv::Distance(0.0), zv::Distance(0.0)), 0,
                                    "location", "Location");
        for (int mip = 0; mip < MIPS; ++mip)
            mips["m" + std::to_string(mip)].mipId =
                transaction->addMip(location, zv::CycleId(mip), plane(location, mip)).second;
        transaction->addPopulation(PopulationId(1), "cells", "cells", result, Colormap(), true, true, true, false,
                                   false, false);
    }
    ~Fixture()
    {
        if (transaction->isOpen())
            transaction->rollback();
        transaction.reset();
        store.closeCurrentSegmentation();
    }

    std::filesystem::path path;
    RecordStore store{StorageType::Sqlite3};
    std::shared_ptr<SegmentationWriteTransaction> transaction;
    ResultId result;
    ka::protocols::MipsByName mips;
};

void BM_StoreMetrics(benchmark::State& state)
{
    const auto path = table();
    const zv::MetricDatabase metrics = metricDatabase();
    const ka::protocols::Population population(1, "cells", Colormap(), 0);
    for (auto _ : state) {
        state.PauseTiming();
        {
            Fixture fixture("stored.seg");
            state.ResumeTiming();
            const auto outcome = ka::MetricsManager::storeMetrics(
                fixture.transaction, metrics, path.parent_path().string(), (folder() / "no-events").string(),
                {population}, fixture.result, fixture.mips, {});
            state.PauseTiming();
            if (!outcome.second)
                state.SkipWithError("the metrics were not stored");
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * MIPS * OBJECTS * METRICS);
}

void BM_BareInserts(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        std::map<std::string, std::int64_t> mipIds;
        std::filesystem::path path;
        {
            Fixture fixture("bare.seg");
            fixture.transaction->setMetrics(metricsAsEntries(metricDatabase().metrics()), metricDatabase().dbVersion());
            fixture.transaction->commit();
            for (const auto& [name, mip] : fixture.mips)
                mipIds[name] = mip.mipId;
            path = fixture.path;
        }
        sqlite3* db = nullptr;
        sqlite3_open(path.c_str(), &db);
        sqlite3_exec(db, "PRAGMA foreign_keys = ON;", nullptr, nullptr, nullptr);
        state.ResumeTiming();
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db,
                           "INSERT INTO metric_value (result_id, mip_id, population_id, object_index, metric_id, "
                           "value) VALUES (?1, ?2, ?3, ?4, ?5, ?6);",
                           -1, &insert, nullptr);
        sqlite3_exec(db, "BEGIN TRANSACTION", nullptr, nullptr, nullptr);
        for (int mip = 0; mip < MIPS; ++mip) {
            const std::int64_t mipId = mipIds["m" + std::to_string(mip)];
            for (int object = 1; object <= OBJECTS; ++object)
                for (int metric = 0; metric < METRICS; ++metric) {
                    sqlite3_bind_int64(insert, 1, 1);
                    sqlite3_bind_int64(insert, 2, mipId);
                    sqlite3_bind_int64(insert, 3, 1);
                    sqlite3_bind_int64(insert, 4, object);
                    sqlite3_bind_int64(insert, 5, FIRST_METRIC + metric);
                    sqlite3_bind_double(insert, 6, valueOf(mip, object, metric));
                    if (sqlite3_step(insert) != SQLITE_DONE)
                        state.SkipWithError(sqlite3_errmsg(db));
                    sqlite3_reset(insert);
                }
        }
        sqlite3_exec(db, "COMMIT TRANSACTION", nullptr, nullptr, nullptr);
        sqlite3_finalize(insert);
        state.PauseTiming();
        sqlite3_close(db);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * MIPS * OBJECTS * METRICS);
}

void BM_ReadTable(benchmark::State& state)
{
    const auto path = table();
    std::vector<MetricEntry> entries = metricsAsEntries(metricDatabase().metrics());
    ka::protocols::MipsByName mips;
    for (int mip = 0; mip < MIPS; ++mip)
        mips["m" + std::to_string(mip)].mipId = mip + 1;
    for (auto _ : state) {
        const auto records =
            ka::protocols::parseMetricResults(path.string(), mips, entries, ResultId(1), PopulationId(1));
        benchmark::DoNotOptimize(records.data());
        if (records.size() != std::size_t{MIPS} * OBJECTS * METRICS)
            state.SkipWithError("not every value was read");
    }
    state.SetItemsProcessed(state.iterations() * MIPS * OBJECTS * METRICS);
}

/// Lines split at commas, the numbers of every row parsed with std::from_chars and summed.
void BM_FromCharsLoop(benchmark::State& state)
{
    const auto path = table();
    for (auto _ : state) {
        std::ifstream in(path);
        std::string line;
        std::getline(in, line);
        double sum = 0.0;
        std::int64_t count = 0;
        while (std::getline(in, line)) {
            const char* field = line.data();
            const char* end = line.data() + line.size();
            int column = 0;
            while (field <= end) {
                const char* comma = std::find(field, end, ',');
                if (column >= 2) {
                    double value = 0.0;
                    if (std::from_chars(field, comma, value).ec == std::errc()) {
                        sum += value;
                        ++count;
                    }
                }
                ++column;
                field = comma + 1;
            }
        }
        benchmark::DoNotOptimize(sum);
        if (count != std::int64_t{MIPS} * OBJECTS * METRICS)
            state.SkipWithError("not every value was read");
    }
    state.SetItemsProcessed(state.iterations() * MIPS * OBJECTS * METRICS);
}

BENCHMARK(BM_StoreMetrics)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BareInserts)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadTable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FromCharsLoop)->Unit(benchmark::kMillisecond);

/// The console table, then bare / ours for both pairs.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (!run.error_occurred && run.run_type == Run::RT_Iteration)
                m_times[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        print("parse and store", "BM_StoreMetrics", "BM_BareInserts");
        print("read the table", "BM_ReadTable", "BM_FromCharsLoop");
    }

private:
    void print(const char* what, const std::string& own, const std::string& peer)
    {
        if (m_times.count(own) && m_times.count(peer) && m_times[own] > 0)
            std::printf("%s: ours %.1f ms, bare %.1f ms, bare / ours %.2f\n", what, m_times[own], m_times[peer],
                        m_times[peer] / m_times[own]);
    }
    std::map<std::string, double> m_times;
};

} // namespace

int main(int argc, char** argv)
{
    zv::logger::setLevelForAllLoggers(spdlog::level::warn);
    RatioReporter reporter;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::filesystem::remove_all(folder());
    return 0;
}
