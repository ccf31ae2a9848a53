/*
 * Checks how populations are numbered, named, counted and listed per result, on a scratch result
 * file. The fixture prepares results 1 and 2, the tests write through SegmentationPopulations, and
 * the outcome is read back through the same object or with plain SQL on the file. Listings pass
 * from forResult() into a SegmentationQuery, which runs the statement. Refused calls are checked
 * by exception text and log line together.
 */
#include "ResultRows.h"
#include "sqlite3/statement/SegmentationPopulations.h"

#include <record_store/SegmentationQuery.h>

#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zv::storage::statement {
namespace {

using test::ResultFile;
using zv::test::expectLoggedThrow;
using zv::test::LogCapture;

/// Two results, 1 and 2, without populations.
class PopulationsTest : public ::testing::Test
{
protected:
    PopulationsTest()
    {
        m_file.addResult(1);
        m_file.addResult(2);
        // Colormap 4 has to exist before a population can refer to it, as "late" does further
        // down.
        m_file.run("INSERT INTO colormap (id, colors) VALUES (4, '#ff0000');");
    }

    // Flattens each entry to "number:name:flag", so that one vector comparison covers content and
    // order; "2:late:0" is number 2, name "late", computeCount false.
    std::vector<std::string> listed(ResultId result)
    {
        SegmentationQuery<PopulationEntry> query(*m_populations.forResult(result));
        std::vector<std::string> rows;
        for (const PopulationEntry& entry : query)
            rows.push_back(std::to_string(entry.id.value()) + ":" + entry.name + ":"
                           + (entry.computeCount ? "1" : "0"));
        return rows;
    }

    ResultFile m_file;
    // Declared after m_file because it takes that file's connection when it is constructed.
    SegmentationPopulations m_populations{m_file.db()};
};

TEST_F(PopulationsTest, UndefinedNumberIsZeroThenOneMoreThanTheLargestOfAllResults)
{
    // The table is still empty, so the undefined number becomes 0.
    EXPECT_EQ(m_populations.insert(UNDEFINED_POPULATION, "all", ResultId(1), std::nullopt, true), PopulationId(0));
    EXPECT_EQ(m_populations.insert(PopulationId(5), "five", ResultId(2), std::nullopt, true), PopulationId(5));
    EXPECT_EQ(m_populations.insert(PopulationId(1), "one", ResultId(1), std::nullopt, true), PopulationId(1));
    // The largest number is 5 and belongs to result 2, although result 1 itself only reaches 1.
    // The new number is therefore 5 + 1 = 6 and not 2.
    EXPECT_EQ(m_populations.insert(UNDEFINED_POPULATION, "next", ResultId(1), std::nullopt, false), PopulationId(6));
    EXPECT_EQ(m_file.shell("SELECT result_id, id FROM population ORDER BY result_id, id;"), "1|0\n1|1\n1|6\n2|5\n");
}

TEST_F(PopulationsTest, InvalidFileNameCharactersAreReplacedWithAWarning)
{
    LogCapture log;
    m_populations.insert(PopulationId(0), "cells/A:1", ResultId(1), std::nullopt, true);
    // The slash and the colon each turn into an underscore, while the blank in "plain name" below
    // is kept.
    EXPECT_EQ(m_file.scalar("SELECT name FROM population;"), "cells_A_1");
    EXPECT_TRUE(log.contains(" invalid population name detected cells/A:1. Automatically replaced by cells_A_1",
                             spdlog::level::warn));

    // Without clearing, the warning of the first insert would still be in the capture and the
    // emptiness check would fail.
    log.clear();
    m_populations.insert(PopulationId(1), "plain name", ResultId(1), std::nullopt, true);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(PopulationsTest, SameNumberTwiceInOneResultFailsAndInAnotherResultSucceeds)
{
    m_populations.insert(PopulationId(3), "a", ResultId(1), std::nullopt, true);
    expectLoggedThrow<RuntimeError>(
        [&] { m_populations.insert(PopulationId(3), "b", ResultId(1), std::nullopt, true); },
        "Failed to insert new Population for result 1");
    // No result 9 exists, so this insert fails although number 0 is free.
    expectLoggedThrow<RuntimeError>(
        [&] { m_populations.insert(PopulationId(0), "c", ResultId(9), std::nullopt, true); },
        "Failed to insert new Population for result 9");
    EXPECT_EQ(m_populations.insert(PopulationId(3), "b", ResultId(2), std::nullopt, true), PopulationId(3));
    // The two rows are "a" in result 1 and "b" in result 2; the refused inserts left none.
    EXPECT_EQ(m_file.scalar("SELECT COUNT(*) FROM population;"), "2");
}

TEST_F(PopulationsTest, CountGetColormapAndListingKeepToTheirResult)
{
    // Number 2 goes in before number 0 to show that listing sorts by number, and result 2 reuses
    // number 2 so that a lookup by number alone would be noticed.
    m_populations.insert(PopulationId(2), "late", ResultId(1), std::int64_t(4), false);
    m_populations.insert(PopulationId(0), "early", ResultId(1), std::nullopt, true);
    m_populations.insert(PopulationId(2), "other", ResultId(2), std::nullopt, true);

    EXPECT_EQ(m_populations.count(ResultId(1)), 2);
    EXPECT_EQ(m_populations.count(ResultId(2)), 1);
    // An unknown result counts as zero populations and is not an error.
    EXPECT_EQ(m_populations.count(ResultId(3)), 0);

    const PopulationEntry late = m_populations.get(ResultId(1), PopulationId(2));
    EXPECT_EQ(late.id, PopulationId(2));
    EXPECT_EQ(late.name, "late");
    EXPECT_FALSE(late.computeCount);
    EXPECT_EQ(m_populations.get(ResultId(2), PopulationId(2)).name, "other");

    EXPECT_TRUE(m_populations.hasColormap(PopulationId(2), ResultId(1)));
    EXPECT_FALSE(m_populations.hasColormap(PopulationId(2), ResultId(2)));
    EXPECT_FALSE(m_populations.hasColormap(PopulationId(0), ResultId(1)));

    EXPECT_EQ(listed(ResultId(1)), (std::vector<std::string>{"0:early:1", "2:late:0"}));
    EXPECT_EQ(listed(ResultId(2)), (std::vector<std::string>{"2:other:1"}));
    EXPECT_TRUE(listed(ResultId(3)).empty());
}

TEST_F(PopulationsTest, QueryKeepsTheResultItWasTakenFor)
{
    m_populations.insert(PopulationId(0), "first", ResultId(1), std::nullopt, true);
    m_populations.insert(PopulationId(0), "second", ResultId(2), std::nullopt, true);
    SegmentationQuery<PopulationEntry> ofFirst(*m_populations.forResult(ResultId(1)));
    // Asks for another result between creating the first query and running it; parameters shared
    // with that query would make it list "second".
    m_populations.forResult(ResultId(2));
    std::vector<std::string> names;
    for (const PopulationEntry& entry : ofFirst)
        names.push_back(entry.name);
    EXPECT_EQ(names, std::vector<std::string>{"first"});
}

TEST_F(PopulationsTest, MissingPopulationsAreReportedAtDebugLevel)
{
    m_populations.insert(PopulationId(0), "only", ResultId(1), std::nullopt, true);
    // Population 0 exists, but in result 1, so the lookup has to match both numbers.
    expectLoggedThrow<RuntimeError>([&] { m_populations.get(ResultId(2), PopulationId(0)); },
                                    "Cannot retrieve population entry with populationId = 0, resultId = 2",
                                    spdlog::level::debug);
    expectLoggedThrow<RuntimeError>([&] { m_populations.hasColormap(PopulationId(7), ResultId(1)); },
                                    "Failed to retrieve colormap id with population id: 7.", spdlog::level::debug);
}

} // namespace
} // namespace zv::storage::statement
