// A protocol's metric table, read as parseMetricResults reads it while a result is stored: it is
// refused with its documented error or gives values that all belong to the known MIPs and metrics,
// never more than one per cell.

#include "FuzzSupport.h"

#include <kelvo_analytics/protocols/MetricResults.h>
#include <zvtools/Exception.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace zv::kelvo_analytics::protocols;
    static const std::filesystem::path file = [] {
        const auto folder =
            std::filesystem::temp_directory_path() / ("zv-fuzz-metric-table-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
        return folder / "cell_metrics.csv";
    }();
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    static const MipsByName mips = [] {
        MipsByName byName;
        byName["A1"].mipId = 11;
        byName["B2"].mipId = 22;
        return byName;
    }();
    static const std::vector<zv::storage::MetricEntry> metrics = [] {
        std::vector<zv::storage::MetricEntry> entries(3);
        entries[0].id = zv::storage::MetricId(0);
        entries[1].id = zv::storage::MetricId(3);
        entries[2].id = zv::storage::MetricId(20);
        return entries;
    }();
    std::vector<zv::storage::MetricValueEntry> records;
    try {
        records =
            parseMetricResults(file.string(), mips, metrics, zv::storage::ResultId(1), zv::storage::PopulationId(2));
    } catch (const zv::RuntimeError&) {
        return 0;
    }
    const std::size_t cells = static_cast<std::size_t>(std::count(data, data + size, ',')) + 1;
    zv::fuzz::check(records.size() <= cells, "at most one value per cell");
    for (const auto& record : records) {
        zv::fuzz::check(record.mipId == 11 || record.mipId == 22, "a known MIP");
        zv::fuzz::check(record.metricId.value() == 0 || record.metricId.value() == 3 || record.metricId.value() == 20,
                        "a known metric");
        zv::fuzz::check(record.resultId.value() == 1 && record.populationId.value() == 2, "the result and population");
    }
    return 0;
}
