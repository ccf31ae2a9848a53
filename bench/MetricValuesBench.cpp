// Storing the metric values of a result: 10^6 values (10 MIPs x 40 metrics x 2500 objects)
// through the metrics statement group against a bare C loop of one prepared INSERT with the same
// rows, both in one SQL transaction on a new .seg file with its real schema and foreign keys.
// After the table, the pair is printed as bare time / our time (1 means no cost of our own).
// The same values stored through a write transaction of an opened storage (storeMetrics: the
// values, their grouping by result, MIP, population and metric, the per-well statistics and their
// rows) are compared with the same bare loop.

#include "BandwidthFloor.h"

#include "src/sqlite3/Sqlite3SegmentationStorage.h"
#include "src/sqlite3/statement/SegmentationMetrics.h"
#include "src/sqlite3/statement/SegmentationSchema.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace zv::storage;
using namespace zv::storage::statement;

constexpr int MIPS = 10;
constexpr int METRICS = 40;
constexpr int OBJECTS = 2500;
constexpr std::int64_t ROWS = std::int64_t{MIPS} * METRICS * OBJECTS;

const char* const INSERT = "INSERT INTO metric_value (result_id, mip_id, population_id, object_index, metric_id, "
                           "value) VALUES (?1, ?2, ?3, ?4, ?5, ?6);";

std::filesystem::path folder()
{
    static const auto path = [] {
        auto p = std::filesystem::temp_directory_path() / ("metric-values-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(p);
        return p;
    }();
    return path;
}

/// A new migrated file with the result, population, MIPs and metrics the values refer to.
sqlite3* freshFile(const std::string& name)
{
    const auto path = folder() / name;
    std::filesystem::remove(path);
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    SegmentationSchema(db).migrate();
    std::string rows = "INSERT INTO segmentation_result (id, name, protocol, protocol_name, protocol_version, "
                       "cycle_first, cycle_last, cycle_stride, date, software_name, software_version) VALUES (1, 'r', "
                       "'00000000-0000-0000-0000-000000000001', 'p', 1, 0, 9, 1, '2026-01-01 00:00:00', 'b', '1');"
                       "INSERT INTO population (id, name, result_id) VALUES (0, 'AI', 1);"
                       "INSERT INTO location (id, well_address_x, well_address_y, offset_x, offset_y, index_in_well) "
                       "VALUES (1, 0, 0, 0, 0, 0);";
    for (int mip = 1; mip <= MIPS; ++mip)
        rows += "INSERT INTO measure_point (id, loc_id, cycle) VALUES (" + std::to_string(mip) + ", 1, "
                + std::to_string(mip) + "); INSERT INTO mip (id, measure_point_id, elapsed, std_dev) VALUES ("
                + std::to_string(mip) + ", " + std::to_string(mip) + ", 0, 0);";
    for (int metric = 1; metric <= METRICS; ++metric)
        rows += "INSERT INTO metric (id, name, unit, ascii_unit) VALUES (" + std::to_string(metric) + ", 'm"
                + std::to_string(metric) + "', 'u', 'u');";
    sqlite3_exec(db, rows.c_str(), nullptr, nullptr, nullptr);
    return db;
}

std::int64_t countRows(const std::filesystem::path& path, const std::string& table)
{
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_stmt* count = nullptr;
    sqlite3_prepare_v2(db, ("SELECT count(*) FROM " + table + ";").c_str(), -1, &count, nullptr);
    const std::int64_t rows = sqlite3_step(count) == SQLITE_ROW ? sqlite3_column_int64(count, 0) : -1;
    sqlite3_finalize(count);
    sqlite3_close(db);
    return rows;
}

double valueOf(std::int64_t row)
{
    return 0.25 * static_cast<double>(row % 9973);
}

const std::vector<MetricValueEntry>& entries()
{
    static const std::vector<MetricValueEntry> all = [] {
        std::vector<MetricValueEntry> list;
        list.reserve(ROWS);
        std::int64_t row = 0;
        for (int mip = 1; mip <= MIPS; ++mip)
            for (int metric = 1; metric <= METRICS; ++metric)
                for (int object = 1; object <= OBJECTS; ++object, ++row)
                    list.push_back(
                        {ResultId(1), mip, PopulationId(0), MetricId(metric), CellIndex(object), valueOf(row)});
        return list;
    }();
    return all;
}

void BM_InsertValues(benchmark::State& state)
{
    const auto& values = entries();
    for (auto _ : state) {
        state.PauseTiming();
        sqlite3* db = freshFile("group.seg");
        state.ResumeTiming();
        {
            SegmentationMetrics metrics(db);
            sqlite3_exec(db, "BEGIN TRANSACTION", nullptr, nullptr, nullptr);
            metrics.insertValues(values);
            sqlite3_exec(db, "COMMIT TRANSACTION", nullptr, nullptr, nullptr);
        }
        state.PauseTiming();
        sqlite3_close(db);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * ROWS);
}
BENCHMARK(BM_InsertValues)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_StoreMetrics(benchmark::State& state)
{
    const auto& values = entries();
    for (auto _ : state) {
        state.PauseTiming();
        sqlite3_close(freshFile("storage.seg"));
        auto storage = std::make_unique<Sqlite3SegmentationStorage>((folder() / "storage.seg").string());
        storage->open();
        state.ResumeTiming();
        {
            auto transaction = storage->writeTransaction();
            transaction->storeMetrics(values);
            transaction->commit();
        }
        state.PauseTiming();
        storage->close();
        storage.reset();
        if (countRows(folder() / "storage.seg", "metric_value") != ROWS
            || countRows(folder() / "storage.seg", "metric_per_well_value") != MIPS * METRICS)
            state.SkipWithError("the stored rows are not all there");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * ROWS);
}
BENCHMARK(BM_StoreMetrics)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_BareValueInsert(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        sqlite3* db = freshFile("bare.seg");
        state.ResumeTiming();
        sqlite3_exec(db, "BEGIN TRANSACTION", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v3(db, INSERT, -1, SQLITE_PREPARE_PERSISTENT, &insert, nullptr);
        std::int64_t row = 0;
        for (int mip = 1; mip <= MIPS; ++mip)
            for (int metric = 1; metric <= METRICS; ++metric)
                for (int object = 1; object <= OBJECTS; ++object, ++row) {
                    sqlite3_reset(insert);
                    sqlite3_bind_int64(insert, 1, 1);
                    sqlite3_bind_int64(insert, 2, mip);
                    sqlite3_bind_int64(insert, 3, 0);
                    sqlite3_bind_int64(insert, 4, object);
                    sqlite3_bind_int64(insert, 5, metric);
                    sqlite3_bind_double(insert, 6, valueOf(row));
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
BENCHMARK(BM_BareValueInsert)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

class PeerReporter : public zv::bench::FloorReporter
{
public:
    void Finalize() override
    {
        FloorReporter::Finalize();
        const auto ours = secondsOf("BM_InsertValues");
        const auto bare = secondsOf("BM_BareValueInsert");
        const auto stored = secondsOf("BM_StoreMetrics");
        if (ours && bare)
            std::printf("\nbare time / our time\n%-32s %6.3f\n", "10^6 values vs bare C loop", *bare / *ours);
        if (stored && bare)
            std::printf("%-32s %6.3f\n", "storeMetrics vs bare C loop", *bare / *stored);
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
    std::filesystem::remove_all(folder(), ignored);
    return 0;
}
