// The hidden-metrics list in a metrics-list folder of the test's own: what the file holds after
// the list ends, how each kind of file reads back, and a writer killed half-way.

#include "metrics/MetricsDisplay.h"

#include <definitions/sarnik/zv_paths.h>

#include <testsupport/ChildProcess.h>
#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

namespace zv::kelvo_analytics {
namespace {

class MetricsDisplayTest : public ::testing::Test
{
protected:
    MetricsDisplayTest() { tests::pushTestingUserQuorDirPath(m_base); }

    std::filesystem::path file() const { return m_folder / "metrics_list" / "HiddenMetrics.json"; }
    void writeList(const std::string& content) const { m_folder.writeFile("metrics_list/HiddenMetrics.json", content); }

    static std::set<std::int64_t> readBack()
    {
        const MetricsDisplay display;
        return display.hiddenMetrics();
    }

    test::TemporaryDir m_folder;
    std::shared_ptr<boost::filesystem::path> m_base =
        std::make_shared<boost::filesystem::path>(m_folder.path().string());
};

const std::string THREE_AND_TWELVE = "{\n    \"hiddenMetrics\": [\n        3,\n        12\n    ]\n}\n";

TEST_F(MetricsDisplayTest, HiddenMetricsAreWrittenInAscendingOrderWhenTheListEnds)
{
    test::LogCapture log;
    {
        MetricsDisplay display;
        EXPECT_TRUE(log.contains(" Hidden metrics list not available. Using empty one", spdlog::level::info));
        display.hideMetric(12);
        display.hideMetric(3);
        display.hideMetric(12);
        EXPECT_EQ(display.hiddenMetrics(), (std::set<std::int64_t>{3, 12}));
    }
    EXPECT_EQ(test::readFile(file()), THREE_AND_TWELVE);
    EXPECT_TRUE(log.contains(" Writing hidden metrics list to " + file().string(), spdlog::level::info));
    EXPECT_TRUE(log.contains(" Hidden metrics list successfully updated.", spdlog::level::info));
    const auto parsed = test::runProgram(
        {"/usr/bin/python3", "-c", "import json, sys; print(json.load(open(sys.argv[1])))", file().string()});
    EXPECT_EQ(parsed.output, "{'hiddenMetrics': [3, 12]}\n");

    log.clear();
    EXPECT_EQ(readBack(), (std::set<std::int64_t>{3, 12}));
    EXPECT_TRUE(log.contains(" Reading hidden metrics list from " + file().string(), spdlog::level::info));
}

TEST_F(MetricsDisplayTest, ShowingAnIdRemovesItOnlyWhenItIsHidden)
{
    writeList(THREE_AND_TWELVE);
    {
        MetricsDisplay display;
        EXPECT_EQ(display.showMetric(7), 0u);
        EXPECT_EQ(display.hiddenMetrics(), (std::set<std::int64_t>{3, 12}));
        EXPECT_EQ(display.showMetric(12), 1u);
        EXPECT_EQ(display.hiddenMetrics(), (std::set<std::int64_t>{3}));
    }
    EXPECT_EQ(readBack(), (std::set<std::int64_t>{3}));
}

TEST_F(MetricsDisplayTest, EachKindOfFileReadsAsItsSetOrAsNoneWithItsMessage)
{
    const struct
    {
        const char* what;
        std::string content;
        std::set<std::int64_t> hidden;
        std::string error;
    } cases[] = {
        {"an empty array", R"({"hiddenMetrics": []})", {}, ""},
        {"other members ignored", R"({"other": 1, "hiddenMetrics": [9, 2]})", {2, 9}, ""},
        {"a string element reads as 0", R"({"hiddenMetrics": ["5", 4]})", {0, 4}, ""},
        {"a fraction and a number beyond 32 bits read as 0", R"({"hiddenMetrics": [1.5, 5000000000, 6]})", {0, 6}, ""},
        {"a member that is not an array",
         R"({"hiddenMetrics": 3})",
         {},
         "Cannot parse the metrics to hide. hiddenMetrics must be an array."},
        {"a wrong key", R"({"hidden": [3]})", {}, "Couldn't parse json. Wrong key."},
        {"an array at the top", R"([3, 12])", {}, "Couldn't parse json. Wrong key."},
        {"no JSON", R"({"hiddenMetrics": [3,)", {}, "Couldn't parse json: "},
        {"an empty file", "", {}, "Couldn't parse json: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeList(c.content);
        test::LogCapture log;
        EXPECT_EQ(readBack(), c.hidden);
        if (c.error.empty()) {
            EXPECT_TRUE(log.matching("read failed").empty());
        } else {
            EXPECT_TRUE(log.contains(" " + c.error, spdlog::level::err));
            EXPECT_TRUE(log.contains(" Hidden metrics list read failed " + c.error, spdlog::level::err));
        }
    }
}

TEST_F(MetricsDisplayTest, AFileThatCannotBeReplacedIsLoggedAndNothingLeavesTheDestructor)
{
    std::filesystem::create_directories(file());
    test::LogCapture log;
    {
        MetricsDisplay display;
        EXPECT_TRUE(display.hiddenMetrics().empty());
        display.hideMetric(4);
    }
    EXPECT_TRUE(log.contains(" Hidden metrics list read failed Couldn't parse json: ", spdlog::level::err));
    EXPECT_TRUE(
        log.contains(" Hidden metrics list update failed Could not write " + file().string(), spdlog::level::err));
    EXPECT_TRUE(std::filesystem::is_directory(file()));
}

TEST_F(MetricsDisplayTest, AWriterKilledMidWriteLeavesThePreviousListReadable)
{
    writeList(THREE_AND_TWELVE);
    const test::ChildOutcome outcome = test::runInChildProcess([] {
        {
            MetricsDisplay display;
            // About two megabytes of list, far beyond the file-size limit: the write is cut by
            // the limit's signal, which ends the process.
            for (std::int64_t id = 100000; id < 300000; ++id)
                display.hideMetric(id);
            const rlimit limit{4096, 4096};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                return 10;
        }
        return 0;
    });
    EXPECT_FALSE(outcome.exited) << outcome.output;
    EXPECT_EQ(outcome.signal, SIGXFSZ) << outcome.output;
    EXPECT_EQ(test::readFile(file()), THREE_AND_TWELVE);
    EXPECT_EQ(readBack(), (std::set<std::int64_t>{3, 12}));
    EXPECT_EQ(
        std::distance(std::filesystem::directory_iterator(file().parent_path()), std::filesystem::directory_iterator()),
        1);
}

} // namespace
} // namespace zv::kelvo_analytics
