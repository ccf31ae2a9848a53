// The metric table reader on small hand-written tables: what each table gives, and the exact
// message of every table it refuses.

#include <kelvo_analytics/protocols/MetricResults.h>

#include <testsupport/Expect.h>
#include <testsupport/TemporaryDir.h>

#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace zv::kelvo_analytics::protocols {
namespace {

/// (MIP id, metric id, object, value) of one record; result and population are checked apart.
using Row = std::tuple<std::int64_t, std::int64_t, std::int64_t, double>;

std::vector<storage::MetricEntry> metricsWithIds(const std::vector<std::int64_t>& ids)
{
    std::vector<storage::MetricEntry> metrics;
    for (std::int64_t id : ids) {
        storage::MetricEntry entry;
        entry.id = storage::MetricId(id);
        entry.name = "m" + std::to_string(id);
        metrics.push_back(entry);
    }
    return metrics;
}

MipsByName twoMips()
{
    MipsByName mips;
    mips["A1_0_c0"].mipId = 11;
    mips["B2_0_c3"].mipId = 22;
    return mips;
}

constexpr storage::ResultId RESULT{5};
constexpr storage::PopulationId POPULATION{2};

std::vector<Row> rowsOf(const std::vector<storage::MetricValueEntry>& records)
{
    std::vector<Row> rows;
    for (const auto& record : records) {
        EXPECT_EQ(record.resultId, RESULT);
        EXPECT_EQ(record.populationId, POPULATION);
        rows.emplace_back(record.mipId, record.metricId.value(), record.objectIndex.value(), record.value);
    }
    return rows;
}

struct Case
{
    const char* what;
    std::string table;
    /// The message of the refusal; none when the table is read.
    std::optional<std::string> message;
    std::vector<Row> rows;
};

TEST(MetricResultsTest, EachTableGivesItsRecordsOrItsExactMessage)
{
    // Metric 0 is known, so that a field read as 0 would be accepted and file values under it.
    const auto metrics = metricsWithIds({0, 3, 12, 20});
    const std::vector<Case> cases{
        {"plain table, file order",
         "Mask,Cell,3,20\nA1_0_c0,1,250,12.5\nB2_0_c3,7,1e3,-0.25\n",
         std::nullopt,
         {{11, 3, 1, 250.0}, {11, 20, 1, 12.5}, {22, 3, 7, 1000.0}, {22, 20, 7, -0.25}}},
        {"quoted header fields", "\"Mask\",\"Cell\",12\nA1_0_c0,4,2.5\n", std::nullopt, {{11, 12, 4, 2.5}}},
        {"line ends CR LF", "Mask,Cell,12\r\nA1_0_c0,4,2.5\r\n", std::nullopt, {{11, 12, 4, 2.5}}},
        {"lower-case mask", "mask,Cell,12\nA1_0_c0,4,2.5\n", "Invalid headers: mask,Cell,12", {}},
        {"lower-case cell", "Mask,cell,12\n", "Invalid headers: Mask,cell,12", {}},
        {"header of Mask and Cell only", "Mask,Cell\nA1_0_c0,4\n", "Invalid headers: Mask,Cell", {}},
        {"unknown metric id", "Mask,Cell,3,99\nA1_0_c0,4,1,2\n", "Invalid metric with id: 99", {}},
        {"quoted metric field, not read as metric 0",
         "Mask,Cell,\"12\"\nA1_0_c0,4,2.5\n",
         "Invalid metric with id: \"12\"",
         {}},
        {"metric field that is no number", "Mask,Cell,area\n", "Invalid metric with id: area", {}},
        {"empty metric field", "Mask,Cell,3,\n", "Invalid metric with id: ", {}},
        {"empty cell skipped, the others kept",
         "Mask,Cell,3,12,20\nA1_0_c0,4,,7,x\n",
         std::nullopt,
         {{11, 12, 4, 7.0}}},
        {"one field more than the header", "Mask,Cell,3\nA1_0_c0,4,1,2\n", "Invalid number of columns: 4", {}},
        {"one field less than the header", "Mask,Cell,3,12\nA1_0_c0,4,1\n", "Invalid number of columns: 3", {}},
        {"empty line inside", "Mask,Cell,3\nA1_0_c0,4,1\n\nB2_0_c3,5,2\n", "Invalid number of columns: 1", {}},
        {"quoted MIP name", "Mask,Cell,3\n\"B2_0_c3\",9,1.5\n", std::nullopt, {{22, 3, 9, 1.5}}},
        {"unknown quoted MIP name", "Mask,Cell,3\n\"C3_0_c0\",9,1.5\n", "Invalid MIP name: \"C3_0_c0\"", {}},
        {"unknown MIP name", "Mask,Cell,3\nC3_0_c0,9,1.5\n", "Invalid MIP name: C3_0_c0", {}},
        {"header only", "Mask,Cell,3,20\n", std::nullopt, {}},
        {"empty file", "", "Misformed or unexisting file ", {}},
        {"object index abc", "Mask,Cell,3\nA1_0_c0,1,1\nA1_0_c0,abc,2\n", "Invalid object index: abc", {}},
        {"empty object index", "Mask,Cell,3\nA1_0_c0,,2\n", "Invalid object index: ", {}},
        {"object index beyond 32 bits", "Mask,Cell,3\nA1_0_c0,4294967297,2\n", "Invalid object index: 4294967297", {}},
        {"negative object index widened", "Mask,Cell,3\nA1_0_c0,-3,2\n", std::nullopt, {{11, 3, -3, 2.0}}},
    };
    test::TemporaryDir folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto path = folder.writeFile("cell_metrics.csv", c.table);
        const auto read = [&] { return parseMetricResults(path.string(), twoMips(), metrics, RESULT, POPULATION); };
        if (c.message) {
            // The empty file is named with its path.
            const std::string message =
                *c.message == "Misformed or unexisting file " ? *c.message + path.string() : *c.message;
            test::expectLoggedThrow<zv::RuntimeError>(read, message);
        } else {
            EXPECT_EQ(rowsOf(read()), c.rows);
        }
    }
}

TEST(MetricResultsTest, AMissingFileIsNamedWithItsPath)
{
    test::TemporaryDir folder;
    const auto path = folder / "cell_metrics2.csv";
    test::expectLoggedThrow<zv::RuntimeError>(
        [&] { parseMetricResults(path.string(), twoMips(), metricsWithIds({3}), RESULT, POPULATION); },
        "Misformed or unexisting file " + path.string());
}

TEST(MetricResultsTest, NotANumberCellsAreValuesAndInfinitiesToo)
{
    test::TemporaryDir folder;
    const auto path = folder.writeFile("cell_metrics.csv", "Mask,Cell,3,12\nA1_0_c0,1,nan,inf\n");
    const auto records = parseMetricResults(path.string(), twoMips(), metricsWithIds({3, 12}), RESULT, POPULATION);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_TRUE(std::isnan(records[0].value));
    EXPECT_TRUE(std::isinf(records[1].value));
}

} // namespace
} // namespace zv::kelvo_analytics::protocols
