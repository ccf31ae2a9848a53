// The group plots of a whole plate (one group per well, the per-well request) on a synthetic
// .seg: 96 wells x 2 locations x 20 cycles x 2 populations x 10 metrics x 100 objects. Cold: the
// per-image statistics table is empty, so every image's statistics are computed from the object
// values and stored; warm: all of them are read from the table. The peer is one SQL GROUP BY
// over the same metric_value rows (count, sum and sum of squares per image, population and
// metric), the least any request computing these statistics must read. The statements the
// request issues are counted by interposing sqlite3_step (an execution is a step of a statement
// that was not already running).

#include "metrics/MetricsManager.h"

#include <data_ops/testing/SegBuilder.h>
#include <record_store/RecordStore.h>
#include <record_store/SegmentationStorage.h>
#include <record_store/SegmentationWriteTransaction.h>

#include <logging/Logger.h>
#include <testsupport/TemporaryDir.h>

#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::atomic<bool> g_counting{false};
std::atomic<std::int64_t> g_statements{0};
std::atomic<std::int64_t> g_steps{0};

} // namespace

extern "C" int sqlite3_step(sqlite3_stmt* statement)
{
    using Step = int (*)(sqlite3_stmt*);
    static const Step real = reinterpret_cast<Step>(dlsym(RTLD_NEXT, "sqlite3_step"));
    if (g_counting.load(std::memory_order_relaxed)) {
        g_steps.fetch_add(1, std::memory_order_relaxed);
        if (sqlite3_stmt_busy(statement) == 0)
            g_statements.fetch_add(1, std::memory_order_relaxed);
    }
    return real(statement);
}

namespace {

namespace testing = zv::data_ops::testing;
using zv::storage::MetricId;
using zv::storage::PopulationId;
using zv::storage::ResultId;

constexpr int COLUMNS = 12;
constexpr int ROWS = 8;
constexpr int LOCATIONS = 2;
constexpr int CYCLES = 20;
constexpr int POPULATIONS = 2;
constexpr int METRICS = 10;
constexpr int OBJECTS = 100;

struct Fixture
{
    zv::test::TemporaryDir folder;
    boost::filesystem::path path{(folder.path() / "plate.seg").string()};
    zv::storage::RecordStore store{zv::storage::StorageType::Sqlite3};
    ResultId result{-1};
    std::vector<zv::storage::GroupLocationEntry> wells;
    sqlite3* db = nullptr;

    ~Fixture()
    {
        sqlite3_close(db);
        store.closeCurrentSegmentation();
    }
};

/// Built on first use, dropped (with its folder) at the end of main.
std::unique_ptr<Fixture>& built()
{
    static std::unique_ptr<Fixture> fixture;
    return fixture;
}

Fixture& fixture()
{
    if (!built()) {
        built() = std::make_unique<Fixture>();
        Fixture* const f = built().get();
        testing::SegBuilder builder(f->store.openSegmentation(f->path));
        auto& write = builder.transaction();
        std::vector<zv::storage::MetricEntry> definitions;
        for (int m = 0; m < METRICS; ++m) {
            const std::string name = "Feature " + std::to_string(m);
            definitions.push_back({MetricId(100 + m), name, "px", "px", "Mean " + name, "Total " + name, "Bench", "",
                                   zv::storage::MetricType("Object feature")});
        }
        write.setMetrics(definitions, zv::VersionNumber(9, 0, 0, 0));
        zv::storage::ResultEntry::Protocol protocol;
        protocol.name = "bench";
        f->result =
            write.addResult("bench", protocol, zv::storage::CycleRange{0, CYCLES - 1, 1}, std::nullopt, std::nullopt)
                .id;
        for (int p = 1; p <= POPULATIONS; ++p)
            builder.addPopulation(f->result, PopulationId(p), "population " + std::to_string(p));
        std::vector<unsigned short> labels(OBJECTS);
        for (int i = 0; i < OBJECTS; ++i)
            labels[static_cast<std::size_t>(i)] = static_cast<unsigned short>(i + 1);
        zv::storage::MaskImage mask({10, 10});
        std::copy(labels.begin(), labels.end(), mask.data());

        std::vector<zv::storage::MetricValueEntry> values;
        for (int x = 0; x < COLUMNS; ++x) {
            for (int y = 0; y < ROWS; ++y) {
                std::vector<zv::Location> locations;
                for (int n = 0; n < LOCATIONS; ++n)
                    locations.push_back(testing::locationAt(x, y, n));
                f->wells.push_back({0, zv::WellAddress(x, y, "").wellName(), zv::LocationList(locations)});
                for (const zv::Location& location : locations) {
                    for (int cycle = 0; cycle < CYCLES; ++cycle) {
                        const std::int64_t mip = builder.addMip(location, zv::CycleId(cycle), 4, 4, 60.0 * cycle);
                        values.clear();
                        for (int p = 1; p <= POPULATIONS; ++p) {
                            builder.addMask(f->result, PopulationId(p), location, zv::CycleId(cycle), mask);
                            for (int m = 0; m < METRICS; ++m)
                                for (int object = 1; object <= OBJECTS; ++object)
                                    values.push_back({f->result, mip, PopulationId(p), MetricId(100 + m),
                                                      zv::storage::CellIndex(object),
                                                      0.5 * object + m + 0.01 * cycle + 0.1 * p});
                        }
                        write.storeMetrics(values);
                    }
                }
            }
        }
        builder.commit();
        if (sqlite3_open_v2(f->path.c_str(), &f->db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            throw std::runtime_error("cannot open the bench file");
    }
    return *built();
}

void exec(const char* sql)
{
    char* error = nullptr;
    if (sqlite3_exec(fixture().db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string text = error ? error : "?";
        sqlite3_free(error);
        throw std::runtime_error(text);
    }
}

std::int64_t cachedRows()
{
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(fixture().db, "SELECT count(*) FROM metric_per_well_value;", -1, &statement, nullptr);
    sqlite3_step(statement);
    const std::int64_t rows = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return rows;
}

void request(benchmark::State& state, bool cold)
{
    Fixture& f = fixture();
    zv::kelvo_analytics::MetricsManager manager(f.store);
    std::int64_t statements = 0;
    std::int64_t steps = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (cold)
            exec("DELETE FROM metric_per_well_value;");
        else if (cachedRows() == 0)
            manager.computeGroupMetrics(f.result, f.wells);
        g_statements = 0;
        g_steps = 0;
        g_counting = true;
        state.ResumeTiming();
        const QJsonArray answer = manager.computeGroupMetrics(f.result, f.wells);
        state.PauseTiming();
        g_counting = false;
        statements = g_statements;
        steps = g_steps;
        if (answer.size() != COLUMNS * ROWS)
            state.SkipWithError("the request failed");
        state.ResumeTiming();
    }
    state.counters["statements"] = static_cast<double>(statements);
    state.counters["steps"] = static_cast<double>(steps);
    state.counters["cached_rows"] = static_cast<double>(cachedRows());
}

void BM_GroupMetricsCold(benchmark::State& state)
{
    request(state, true);
}

void BM_GroupMetricsWarm(benchmark::State& state)
{
    request(state, false);
}

/// The cache reads a warm request cannot avoid: every stored statistics row, looked up one by one
/// in one read transaction.
void BM_StatisticsReadsAlone(benchmark::State& state)
{
    Fixture& f = fixture();
    if (cachedRows() == 0) {
        zv::kelvo_analytics::MetricsManager manager(f.store);
        manager.computeGroupMetrics(f.result, f.wells);
    }
    std::vector<std::int64_t> mips;
    {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(f.db, "SELECT id FROM mip ORDER BY id;", -1, &statement, nullptr);
        while (sqlite3_step(statement) == SQLITE_ROW)
            mips.push_back(sqlite3_column_int64(statement, 0));
        sqlite3_finalize(statement);
    }
    std::int64_t found = 0;
    for (auto _ : state) {
        const auto read = f.store.getCurrentSegmentation().readTransaction();
        found = 0;
        for (const std::int64_t mip : mips)
            for (int p = 1; p <= POPULATIONS; ++p)
                for (int m = 0; m < METRICS; ++m)
                    found += read->getMetricPerWellValue(f.result, mip, PopulationId(p), MetricId(100 + m)) ? 1 : 0;
        read->close();
    }
    state.counters["rows"] = static_cast<double>(found);
}

/// The other reads of a request, alone: the image rows of every location and population, and
/// whether each image has a mask of each population.
void BM_ImageReadsAlone(benchmark::State& state)
{
    Fixture& f = fixture();
    std::int64_t rows = 0;
    std::int64_t masks = 0;
    for (auto _ : state) {
        const auto read = f.store.getCurrentSegmentation().readTransaction();
        rows = 0;
        masks = 0;
        for (const auto& well : f.wells) {
            for (const zv::Location& location : well.locations) {
                const zv::storage::LocationId id = read->getLocationId(location);
                for (int p = 1; p <= POPULATIONS; ++p) {
                    for (const auto& row : read->getMetricsInfo(f.result, id, PopulationId(p))) {
                        benchmark::DoNotOptimize(row.mipId);
                        ++rows;
                    }
                    for (int cycle = 0; cycle < CYCLES; ++cycle)
                        masks += read->hasMask(f.result, PopulationId(p), location, zv::CycleId(cycle)) ? 1 : 0;
                }
            }
        }
        read->close();
    }
    state.counters["image_rows"] = static_cast<double>(rows);
    state.counters["masks"] = static_cast<double>(masks);
}

void BM_GroupByAggregate(benchmark::State& state)
{
    Fixture& f = fixture();
    std::int64_t groups = 0;
    for (auto _ : state) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(f.db,
                           "SELECT mip_id, population_id, metric_id, count(value), sum(value), sum(value * value) "
                           "FROM metric_value WHERE result_id = ?1 GROUP BY mip_id, population_id, metric_id;",
                           -1, &statement, nullptr);
        sqlite3_bind_int64(statement, 1, f.result.value());
        groups = 0;
        double total = 0.0;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            ++groups;
            total += sqlite3_column_double(statement, 4);
        }
        sqlite3_finalize(statement);
        benchmark::DoNotOptimize(total);
    }
    state.counters["groups"] = static_cast<double>(groups);
}

BENCHMARK(BM_GroupMetricsCold)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_GroupMetricsWarm)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_StatisticsReadsAlone)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_ImageReadsAlone)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_GroupByAggregate)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

/// The console table, then each request against the aggregate (medians).
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (!run.error_occurred && run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                m_times[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const double peer = m_times["BM_GroupByAggregate"];
        for (const char* own :
             {"BM_GroupMetricsCold", "BM_GroupMetricsWarm", "BM_StatisticsReadsAlone", "BM_ImageReadsAlone"})
            if (m_times.count(own) && peer > 0)
                std::printf("%s: %.0f ms, GROUP BY %.0f ms, ratio to the GROUP BY %.2f\n", own, m_times[own], peer,
                            m_times[own] / peer);
    }

private:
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
    built().reset();
    return 0;
}
