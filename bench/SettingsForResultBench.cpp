// The acquisition settings of a result: getAcquisitionSettingsForResult over 384 locations and a
// result of 200 cycles, against one bare SELECT DISTINCT of the locations that have a MIP in those
// cycles (the same rows, read by SQLite alone). Two files: every location has a MIP in every
// cycle (the first cycle answers), and MIPs only in the last cycle (every cycle is asked).
// After the table, the pairs are printed as bare time / our time (1 means no cost of our own).

#include "BandwidthFloor.h"

#include <record_store/RecordStore.h>
#include <record_store/SegmentationStorage.h>

#include <definitions/stage/WellplateCatalogue.h>
#include <foundation/ProcessUtils.h>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

using namespace zv;
using namespace zv::storage;

constexpr int COLUMNS = 24;
constexpr int ROWS = 16;
constexpr int CYCLES = 200;

std::filesystem::path folder()
{
    static const auto path = [] {
        auto p = std::filesystem::temp_directory_path() / ("settings-for-result-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(p);
        return p;
    }();
    return path;
}

/// A .seg file of 384 locations with MIP rows (without images: only their existence is asked)
/// at every cycle, or at the last one only, and one result over the 200 cycles.
std::filesystem::path makeFile(const std::string& name, bool everyCycle)
{
    const auto path = folder() / name;
    std::filesystem::remove(path);
    {
        RecordStore store(StorageType::Sqlite3);
        SegmentationStorage& storage = store.openSegmentation(path.string());
        const auto writing = storage.writeTransaction();
        AcquisitionSettings settings(AcquisitionSettings::Seconds(60), CYCLES, CYCLES - 1, "water", RIType(1.333),
                                     false, "/data/plate.xvol", LocationList(), WellPlate(), true,
                                     acquisition::ParametrizedAreaList());
        std::vector<std::shared_ptr<Property>> locations;
        for (int x = 0; x < COLUMNS; ++x)
            for (int y = 0; y < ROWS; ++y)
                settings.locations().push_back(Location(WellAddress(x, y, ""), Position(), 1, "location", "Location"));
        settings.areas() = acquisition::ParametrizedAreaList(acquisition::ParametrizedArea(
            "Plate", acquisition::GridScan(), 1, FluoParametersList(), WellAddress(0, 0, ""),
            WellAddress(COLUMNS - 1, ROWS - 1, ""), acquisition::ParametrizedArea::UserAnnotations()));
        writing->setAcquisitionMetadata(
            settings, CalibQualitiesList(), 0.1,
            boost::local_time::local_date_time(boost::posix_time::ptime(boost::gregorian::date(2026, 1, 1)),
                                               boost::local_time::time_zone_ptr()),
            acquisition::PauseInformationList());
        ResultEntry::Protocol protocol;
        protocol.name = "Cells";
        writing->addResult("all cycles", protocol, CycleRange{0, CYCLES - 1, 1}, {}, {});
        writing->commit();
        store.closeCurrentSegmentation();
    }
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    std::string rows = "BEGIN;";
    std::int64_t id = 0;
    for (int x = 0; x < COLUMNS; ++x) {
        for (int y = 0; y < ROWS; ++y) {
            const int location = x * ROWS + y + 1;
            rows += "INSERT INTO location (id, well_address_x, well_address_y, offset_x, offset_y, index_in_well) "
                    "VALUES ("
                    + std::to_string(location) + ", " + std::to_string(x) + ", " + std::to_string(y) + ", 0, 0, 1);";
            for (int cycle = everyCycle ? 0 : CYCLES - 1; cycle < CYCLES; ++cycle) {
                ++id;
                rows += "INSERT INTO measure_point (id, loc_id, cycle) VALUES (" + std::to_string(id) + ", "
                        + std::to_string(location) + ", " + std::to_string(cycle)
                        + "); INSERT INTO mip (id, measure_point_id, elapsed, std_dev) VALUES (" + std::to_string(id)
                        + ", " + std::to_string(id) + ", 0, 0);";
            }
        }
    }
    rows += "COMMIT;";
    sqlite3_exec(db, rows.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return path;
}

const std::filesystem::path& fileOf(bool everyCycle)
{
    static const std::filesystem::path every = makeFile("every-cycle.seg", true);
    static const std::filesystem::path last = makeFile("last-cycle.seg", false);
    return everyCycle ? every : last;
}

void BM_SettingsForResult(benchmark::State& state)
{
    const bool everyCycle = state.range(0) != 0;
    RecordStore store(StorageType::Sqlite3);
    SegmentationStorage& storage = store.openSegmentation(fileOf(everyCycle).string());
    const auto reading = storage.readTransaction();
    std::size_t kept = 0;
    for (auto _ : state) {
        const AcquisitionSettings settings = reading->getAcquisitionSettingsForResult(ResultId(1));
        kept = settings.locations().size();
    }
    if (kept != std::size_t(COLUMNS * ROWS))
        state.SkipWithError("not every location was kept");
    reading->close();
    store.closeCurrentSegmentation();
}
BENCHMARK(BM_SettingsForResult)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareSelectDistinct(benchmark::State& state)
{
    const bool everyCycle = state.range(0) != 0;
    const std::filesystem::path& path = fileOf(everyCycle);
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v3(db,
                       "SELECT DISTINCT measure_point.loc_id FROM measure_point INNER JOIN mip ON "
                       "mip.measure_point_id = measure_point.id WHERE measure_point.cycle BETWEEN ?1 AND ?2;",
                       -1, SQLITE_PREPARE_PERSISTENT, &select, nullptr);
    std::size_t kept = 0;
    for (auto _ : state) {
        sqlite3_reset(select);
        sqlite3_bind_int64(select, 1, 0);
        sqlite3_bind_int64(select, 2, CYCLES - 1);
        kept = 0;
        while (sqlite3_step(select) == SQLITE_ROW)
            ++kept;
    }
    if (kept != std::size_t(COLUMNS * ROWS))
        state.SkipWithError("not every location was found");
    sqlite3_finalize(select);
    sqlite3_close(db);
}
BENCHMARK(BM_BareSelectDistinct)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

class PeerReporter : public zv::bench::FloorReporter
{
public:
    void Finalize() override
    {
        FloorReporter::Finalize();
        std::printf("\nbare time / our time\n");
        for (const char* arg : {"1", "0"}) {
            const auto ours = secondsOf(std::string("BM_SettingsForResult/") + arg);
            const auto bare = secondsOf(std::string("BM_BareSelectDistinct/") + arg);
            if (ours && bare)
                std::printf("%-40s %8.4f\n",
                            std::string(arg) == "1" ? "MIPs in every cycle" : "MIPs in the last cycle only",
                            *bare / *ours);
        }
    }
};

} // namespace

int main(int argc, char** argv)
{
    tests::setTestingWellplatesFolder(system::binFolder() / "wellplates");
    benchmark::Initialize(&argc, argv);
    PeerReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(folder(), ignored);
    return 0;
}
