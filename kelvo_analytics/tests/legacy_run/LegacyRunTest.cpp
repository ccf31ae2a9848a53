// Full runs with the older protocols' strategy on a .seg whose acquisition has the areas Left, Left
// and Left (1): the test package's five steps on the extracted projections, their command lines
// and inputs, the answers of a run, the rows that the storing leaves (read by the sqlite3 shell),
// failures, a refused commit and a cancel between two steps. One run goes end to end from the
// package's own clustering to the values of its metric table.

#include "LegacyFixture.h"

#include "EngineUtils.h"

#include <kelvo_analytics/testing/ReaderHoldingTheFile.h>
#include <kelvo_analytics/protocols/ProtocolRunParameter.h>
#include <kelvo_analytics/testing/ProtocolPackages.h>

#include <data_ops/testing/AcquisitionBuilder.h>
#include <logging/Logger.h>
#include <record_store/SegmentationReadTransaction.h>
#include <record_store/SegmentationStorage.h>
#include <testsupport/ChildProcess.h>
#include <testsupport/LogCapture.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <boost/filesystem/operations.hpp>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <set>
#include <sstream>

namespace zv::kelvo_analytics {

/// What the tests read and set inside a strategy: the run settings and the byte count of a run.
class LegacyMipSegmentationProbe
{
public:
    static void addRunParameter(LegacyMipSegmentation& strategy, const protocols::ProtocolRunParameter& parameter)
    {
        strategy.m_runSettings->runParameters.push_back(parameter);
    }
    static std::uint64_t totalImageBytes(const LegacyMipSegmentation& strategy) { return strategy.m_totalImageBytes; }
};

namespace legacy_testing {
namespace {

namespace fs = boost::filesystem;
namespace builders = data_ops::testing;
using Id = IKelvoAnalytics::ClusterId;
using Index = IKelvoAnalytics::ClusterParameterIndex;
using Choices = std::vector<std::pair<Id, Index>>;

/// Calls back on every logged line while it lives, on the thread that logs it.
class LogHook
{
public:
    explicit LogHook(zv::logger::LevelCallback callback)
        : m_handle(zv::logger::registerLoggingHandle(std::move(callback)))
    {
    }
    ~LogHook() { zv::logger::unregisterLoggingHandle(m_handle); }

private:
    int m_handle;
};

class LegacyRunTest : public LegacySegmentationTest
{
protected:
    // The package's default population (id 0), which its events name.
    LegacyRunTest() { m_protocol = testProtocol(5, {}); }

    static void SetUpTestSuite()
    {
        // Two areas named Left and a third named Left (1), in that order; the last one holds no
        // location.
        prepareSuite({builders::namedArea("Left", 1, 0, 1, 7, builders::rasterGrid(1, 1)),
                      builders::namedArea("Left", 2, 0, 2, 7, builders::rasterGrid(1, 1)),
                      builders::namedArea("Left (1)", 3, 0, 3, 7, builders::rasterGrid(1, 1))});
    }

    static ClusteringInfo clusterOf(const std::vector<std::string>& images, const std::vector<std::string>& values = {})
    {
        return ClusteringInfo(InitialParameter("threshold", "Threshold", values, {0}), images, {images.front()}, {});
    }

    /// A strategy clustered with the given clusters (cycles 0 to 2 of every location) and the test
    /// switches of environment.
    std::unique_ptr<LegacyMipSegmentation> clustered(
        const std::vector<ClusteringInfo>& clusters, std::map<QString, QString> environment = {},
        const std::optional<protocols::ProtocolRunParameter>& parameter = std::nullopt,
        const std::optional<protocols::InstallInfo>& next = std::nullopt)
    {
        writeClusters(m_dir / "given.json", clusters);
        environment["KELVO_TEST_CLUSTERS"] = QString::fromStdString((m_dir / "given.json").string());
        auto strategy =
            std::make_unique<LegacyMipSegmentation>(m_events, m_protocol, m_store, next, std::nullopt, *m_metrics,
                                                    std::move(environment), std::vector<QString>{});
        strategy->createClusters(allLocations(), 0, 2, 1, parameter);
        const auto answers = m_answers.clusters();
        EXPECT_TRUE(!answers.empty() && answers.back().success);
        return strategy;
    }

    std::map<QString, QString> dumping() const
    {
        return {{"KELVO_TEST_DUMP", QString::fromStdString((m_dir / "dump-{step}.json").string())}};
    }
    bool dumped(const std::string& step) const { return std::filesystem::exists(m_dir / ("dump-" + step + ".json")); }
    QJsonObject dumpOf(const std::string& step) const
    {
        std::ifstream in((m_dir / ("dump-" + step + ".json")).string());
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
    }
    /// The step's arguments after "--input <file> --output <folder>".
    QStringList argumentsOf(const std::string& step) const
    {
        QStringList argv;
        for (const auto& value : dumpOf(step)["argv"].toArray())
            argv.append(value.toString());
        EXPECT_GE(argv.size(), 5) << step;
        EXPECT_EQ(argv.value(1), "--input") << step;
        EXPECT_EQ(argv.value(3), "--output") << step;
        return argv.mid(5);
    }
    /// The file names of the images, and the (folder relative to the run's masks folder, file name,
    /// record name) of the masks, of the step's input.
    std::vector<std::string> inputImages(const std::string& step) const
    {
        std::vector<std::string> names;
        for (const auto& image : dumpOf(step)["input"].toObject()["images"].toArray())
            names.push_back(fs::path(image.toObject()["path"].toString().toStdString()).filename().string());
        return names;
    }
    std::vector<std::string> inputMasks(const std::string& step) const
    {
        std::vector<std::string> masks;
        for (const auto& mask : dumpOf(step)["input"].toObject()["masks"].toArray()) {
            const fs::path path(mask.toObject()["path"].toString().toStdString());
            const std::string tail = path.parent_path().filename() == "masks"
                                         ? path.filename().string()
                                         : path.parent_path().filename().string() + "/" + path.filename().string();
            masks.push_back(tail + " " + mask.toObject()["name"].toString().toStdString());
        }
        return masks;
    }

    /// The sqlite3 shell's answer on the .seg as other processes see it.
    static std::string shell(const std::string& sql)
    {
        const auto outcome = zv::test::runProgram({"sqlite3", "-readonly", segPath().string(), sql});
        EXPECT_TRUE(outcome.exited && outcome.exitCode == 0) << outcome.output;
        return outcome.output;
    }
    static int number(const std::string& sql) { return std::stoi(shell(sql)); }
    static int resultCount() { return number("SELECT count(*) FROM segmentation_result;"); }

    /// A result name of its own for each run of the program (names are unique in a .seg).
    static std::string freshName()
    {
        static std::atomic<int> runs{0};
        return "run " + std::to_string(++runs);
    }

    /// The byte size of the named projection files.
    std::uint64_t bytesOf(LegacyMipSegmentation& strategy, const std::vector<std::string>& names)
    {
        std::uint64_t bytes = 0;
        for (const auto& name : names)
            bytes += fs::file_size(strategy.workingDirectoriesManager().imagesFolder() / name);
        return bytes;
    }
};

TEST_F(LegacyRunTest, EachStepGetsItsOwnArgumentsAndOnlyTheMaskStepTheChosenValue)
{
    const auto names = mipNames({{0, 0}, {1, 1}});
    const struct
    {
        const char* name;
        std::vector<std::string> values;
        QStringList parameter;
    } cases[] = {
        {"empty value", {""}, {}},
        {"no values", {}, {}},
        {"a value", {"1.34", "1.355"}, {"--user_param", "threshold", "1.355"}},
    };
    const QStringList cp{"--cp_path", QString::fromStdString(cellProfilerExecutable().string())};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto strategy = clustered({clusterOf(names, c.values)}, dumping());
        const std::size_t index = c.values.empty() ? 0 : c.values.size() - 1;
        EXPECT_TRUE(strategy->runSegmentation(freshName(), {{Id(0), Index(index)}}, std::nullopt));
        EXPECT_EQ(argumentsOf("preprocessing"), QStringList());
        EXPECT_EQ(argumentsOf("processing_masks"), c.parameter + cp);
        EXPECT_EQ(argumentsOf("processing_metrics"), cp);
        EXPECT_EQ(argumentsOf("postprocessing"), QStringList{"--metrics"});
    }
}

TEST_F(LegacyRunTest, TheFinalStepsGetEachProjectionsMasksInPopulationOrder)
{
    const auto first = mipNames({{0, 0}, {2, 1}});
    const auto second = mipNames({{3, 2}});
    const struct
    {
        const char* name;
        std::vector<int> populations;
        std::vector<std::string> masks;
    } cases[] = {
        // Populations are numbered by their position in the package: 1 and 2.
        {"two populations",
         {0, 4},
         {"1/" + second[0] + " input_mask", "2/" + second[0] + " input_mask", "1/" + first[0] + " input_mask",
          "2/" + first[0] + " input_mask", "1/" + first[1] + " input_mask", "2/" + first[1] + " input_mask"}},
        {"the default population", {}, {second[0] + " input_mask", first[0] + " input_mask", first[1] + " input_mask"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_protocol = testProtocol(5, c.populations);
        const auto strategy = clustered({clusterOf(first), clusterOf(second)}, dumping());
        // The chosen order, not the clusters' order, decides the order of the projections.
        strategy->runSegmentation(freshName(), {{Id(1), Index(0)}, {Id(0), Index(0)}}, std::nullopt);
        const std::vector<std::string> all{second[0], first[0], first[1]};
        for (const std::string step : {"processing_metrics", "postprocessing"}) {
            SCOPED_TRACE(step);
            EXPECT_EQ(inputImages(step), all);
            EXPECT_EQ(inputMasks(step), c.masks);
        }
        // The per-cluster steps get their cluster's projections alone, without masks.
        EXPECT_EQ(inputImages("processing_masks"), first);
        EXPECT_TRUE(inputMasks("processing_masks").empty());
    }
}

TEST_F(LegacyRunTest, TheTotalIsEveryClustersSizeOrThatOfTheChosenOnes)
{
    const auto first = mipNames({{0, 0}, {2, 1}, {1, 2}});
    const auto second = mipNames({{3, 0}});
    const auto strategy = clustered({clusterOf(first), clusterOf(second)});
    const std::uint64_t all = LegacyMipSegmentationProbe::totalImageBytes(*strategy);
    ASSERT_EQ(all, bytesOf(*strategy, first) + bytesOf(*strategy, second));

    // A failing storing keeps the run settings, so that the next run can choose again.
    {
        testing::ReaderHoldingTheFile reader(segPath().string(), "location");
        EXPECT_FALSE(strategy->runSegmentation(freshName(), {{Id(0), Index(0)}, {Id(1), Index(0)}}, std::nullopt));
    }
    EXPECT_EQ(LegacyMipSegmentationProbe::totalImageBytes(*strategy), all);
    EXPECT_TRUE(strategy->runSegmentation(freshName(), {{Id(1), Index(0)}}, std::nullopt));
    EXPECT_EQ(LegacyMipSegmentationProbe::totalImageBytes(*strategy), bytesOf(*strategy, second));
}

TEST_F(LegacyRunTest, ASuccessfulRunAnswersStoredThenFinishedAndRefusesTheNextRun)
{
    const protocols::InstallInfo next = m_protocol->installInfo().installInfo();
    const auto strategy = clustered({clusterOf(mipNames({{0, 1}, {3, 1}}))}, {}, std::nullopt, next);
    zv::test::LogCapture log;
    ASSERT_TRUE(strategy->runSegmentation(freshName(), {{Id(0), Index(0)}}, std::nullopt));
    const int id = number("SELECT max(id) FROM segmentation_result;");
    const auto stored = m_answers.stored();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_TRUE(stored[0].success);
    EXPECT_TRUE(stored[0].message.isEmpty());
    EXPECT_EQ(stored[0].resultId, id);
    auto finished = m_answers.finished();
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_TRUE(finished[0].success);
    EXPECT_TRUE(finished[0].message.isEmpty());
    EXPECT_EQ(finished[0].resultId, id);
    ASSERT_TRUE(finished[0].next);
    EXPECT_EQ(finished[0].next->uuid().value(), next.uuid().value());
    EXPECT_EQ(m_answers.runOutcomeOrder(), (std::vector<bool>{true, false}));
    EXPECT_TRUE(m_answers.runOutcomesFrom(std::this_thread::get_id()));

    EXPECT_FALSE(strategy->runSegmentation(freshName(), {{Id(0), Index(0)}}, std::nullopt));
    EXPECT_TRUE(log.contains("Could not run the segmentation. Did you call prepareSegmentation and createClusters?",
                             spdlog::level::err));
    finished = m_answers.finished();
    ASSERT_EQ(finished.size(), 2u);
    EXPECT_FALSE(finished[1].success);
    EXPECT_EQ(finished[1].message, "The segmentation failed: Could not run the segmentation. Did you call "
                                   "prepareSegmentation and createClusters?");
    EXPECT_EQ(finished[1].resultId, -1);
    // The next protocol was handed on by the successful run.
    EXPECT_FALSE(finished[1].next);
    EXPECT_EQ(m_answers.stored().size(), 1u);
    EXPECT_EQ(number("SELECT max(id) FROM segmentation_result;"), id);
}

TEST_F(LegacyRunTest, RefusedRunsAnswerFinishedFalseWithoutStoring)
{
    zv::test::LogCapture log;
    const auto fresh = makeStrategy();
    EXPECT_FALSE(fresh->runSegmentation(freshName(), {{Id(0), Index(0)}}, std::nullopt));
    EXPECT_TRUE(log.contains("Could not run the segmentation. Did you call prepareSegmentation and createClusters?",
                             spdlog::level::err));
    const int before = resultCount();
    const auto strategy = clustered({clusterOf(mipNames({{1, 0}}), {"1.34"})});
    // An unknown cluster, and a value index past the end of the cluster's values.
    EXPECT_FALSE(strategy->runSegmentation(freshName(), {{Id(4), Index(0)}}, std::nullopt));
    EXPECT_FALSE(strategy->runSegmentation(freshName(), {{Id(0), Index(3)}}, std::nullopt));
    const auto finished = m_answers.finished();
    ASSERT_EQ(finished.size(), 3u);
    const char* const reasons[] = {
        "Could not run the segmentation. Did you call prepareSegmentation and createClusters?",
        "a chosen cluster or parameter value is not one of the clusters made",
        "a chosen cluster or parameter value is not one of the clusters made"};
    for (std::size_t i = 0; i < finished.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(finished[i].success);
        EXPECT_EQ(finished[i].message, QString("The segmentation failed: ") + reasons[i]);
        EXPECT_EQ(finished[i].resultId, -1);
    }
    EXPECT_TRUE(m_answers.stored().empty());
    EXPECT_EQ(resultCount(), before);
}

TEST_F(LegacyRunTest, AFailingStepFailsTheRunWhichCanThenBeRepeated)
{
    const fs::path failing((m_dir / "failing").string());
    std::ofstream(failing.string()) << "2";
    auto environment = dumping();
    environment["KELVO_TEST_FAIL"] = "2";
    environment["KELVO_TEST_FAIL_STEP"] = "processing_metrics";
    environment["KELVO_TEST_FAIL_IF"] = QString::fromStdString(failing.string());
    const protocols::InstallInfo next = m_protocol->installInfo().installInfo();
    const auto strategy = clustered({clusterOf(mipNames({{2, 2}}))}, environment, std::nullopt, next);
    const int before = resultCount();
    zv::test::LogCapture log;
    EXPECT_FALSE(strategy->runSegmentation(freshName(), {{Id(0), Index(0)}}, std::nullopt));
    EXPECT_TRUE(log.contains("processing_metrics script failed with error code: 2", spdlog::level::err));
    // The storing was not reached, and the later step did not run.
    EXPECT_TRUE(m_answers.stored().empty());
    EXPECT_FALSE(dumped("postprocessing"));
    auto finished = m_answers.finished();
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_FALSE(finished[0].success);
    EXPECT_EQ(finished[0].message, "The segmentation failed: processing_metrics script failed with error code: 2");
    EXPECT_EQ(finished[0].resultId, -1);
    ASSERT_TRUE(finished[0].next);
    EXPECT_EQ(resultCount(), before);

    fs::remove(failing);
    EXPECT_TRUE(strategy->runSegmentation(freshName(), {{Id(0), Index(0)}}, std::nullopt));
    finished = m_answers.finished();
    ASSERT_EQ(finished.size(), 2u);
    EXPECT_TRUE(finished[1].success);
    EXPECT_TRUE(finished[1].next);
    EXPECT_EQ(resultCount(), before + 1);
}

TEST_F(LegacyRunTest, TheResultIsStoredWithItsProtocolPopulationsGroupsAndMasks)
{
    m_protocol = testProtocol(5, {1, 2});
    const auto names = mipNames({{0, 0}, {1, 0}, {2, 2}});
    // The mask step writes its masks straight into the masks folder; with two populations the
    // storing looks in masks/1 and masks/2, where the test puts copies of them before the storing.
    auto environment = dumping();
    const protocols::ProtocolRunParameter parameter("Cell size", "cell_size", "12");
    const auto strategy =
        clustered({clusterOf({names[0], names[1]}, {"1.34", "1.36"}), clusterOf({names[2]})}, environment, parameter);
    // Copies each mask into the population folders as soon as the mask step has written it: the
    // storing runs after the metrics step, which the hook below waits for.
    LogHook copies([&](const std::string& line, spdlog::level::level_enum) {
        if (line.find("Storing segmentation results started") == std::string::npos)
            return;
        const fs::path masks = fs::path(dumpOf("processing_masks")["argv"].toArray()[4].toString().toStdString());
        for (const auto& name : names) {
            for (const char* population : {"1", "2"}) {
                if (fs::exists(masks / name))
                    fs::copy_file(masks / name, masks / population / name, fs::copy_options::overwrite_existing);
            }
        }
        // Each population has a table of its own.
        const fs::path metrics = masks.parent_path() / "metrics";
        for (const char* population : {"1", "2"})
            fs::copy_file(metrics / "cell_metrics.csv", metrics / ("cell_metrics" + std::string(population) + ".csv"),
                          fs::copy_options::overwrite_existing);
    });
    const std::string name = freshName();
    ASSERT_TRUE(strategy->runSegmentation(name, {{Id(0), Index(1)}, {Id(1), Index(0)}}, std::nullopt));
    const int id = m_answers.stored().back().resultId;
    const std::string r = std::to_string(id);
    EXPECT_EQ(shell("SELECT name, protocol_name, protocol_version, protocol_version_minor, segmentation_param_name, "
                    "segmentation_param_value, segmentation_group_param_name, cycle_first, cycle_last, cycle_stride "
                    "FROM segmentation_result WHERE id = "
                    + r + ";"),
              name + "|Cell count|1|0|Cell size|12|Threshold|0|2|1\n");
    EXPECT_EQ(shell("SELECT id, name, compute_count FROM population WHERE result_id = " + r + " ORDER BY id;"),
              "1|Population 1|1\n2|Population 2|1\n");
    EXPECT_EQ(shell("SELECT name FROM user_group WHERE result_id = " + r + " ORDER BY id;"),
              "Left\nLeft (1)\nLeft (1) (1)\n");
    // One mask per projection and population, with the value chosen for its cluster.
    EXPECT_EQ(shell("SELECT population_id, segmentation_group_param_value, count(*) FROM mask WHERE result_id = " + r
                    + " GROUP BY population_id, segmentation_group_param_value ORDER BY 1, 2;"),
              "1||1\n1|1.36|2\n2||1\n2|1.36|2\n");
}

TEST_F(LegacyRunTest, AVersionWithoutMinorStoresNoMinorVersion)
{
    const struct
    {
        int api;
        const char* minor;
    } cases[] = {{2, ""}, {5, "0"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.api);
        m_protocol = testProtocol(c.api);
        // Without masks no event is written (the events of API 2 know no location).
        auto environment = dumping();
        environment["KELVO_TEST_FAIL"] = "0";
        environment["KELVO_TEST_FAIL_STEP"] = "processing_masks";
        const auto strategy = clustered({clusterOf(mipNames({{1, 1}}))}, environment);
        ASSERT_TRUE(strategy->runSegmentation(freshName(), {{Id(0), Index(0)}}, std::nullopt));
        const std::string r = std::to_string(m_answers.stored().back().resultId);
        EXPECT_EQ(shell("SELECT protocol_version, ifnull(protocol_version_minor, ''), typeof(protocol_version_minor) "
                        "FROM segmentation_result WHERE id = "
                        + r + ";"),
                  std::string("1|") + c.minor + "|" + (c.minor[0] ? "integer" : "null") + "\n");
    }
}

TEST_F(LegacyRunTest, TwoRunParametersFailTheStoringAndLeaveNoResult)
{
    const auto strategy =
        clustered({clusterOf(mipNames({{0, 2}}))}, {}, protocols::ProtocolRunParameter("Cell size", "cell_size", "12"));
    LegacyMipSegmentationProbe::addRunParameter(*strategy, protocols::ProtocolRunParameter("Gap", "gap", "3"));
    const int before = resultCount();
    zv::test::LogCapture log;
    EXPECT_FALSE(strategy->runSegmentation(freshName(), {{Id(0), Index(0)}}, std::nullopt));
    EXPECT_TRUE(log.contains("seg file does not handle multiple segmentation parameters yet", spdlog::level::err));
    const auto stored = m_answers.stored();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_FALSE(stored[0].success);
    // The reason goes with the answer, to the user who asked for the run.
    EXPECT_EQ(stored[0].message, "seg file does not handle multiple segmentation parameters yet");
    EXPECT_EQ(stored[0].resultId, -1);
    const auto finished = m_answers.finished();
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].message,
              "The segmentation failed: seg file does not handle multiple segmentation parameters yet");
    // The log tells the same end as the answer: no finished run or storing beside the failure.
    EXPECT_TRUE(log.contains(" Segmentation run failed: seg file does not handle multiple segmentation parameters yet",
                             spdlog::level::err));
    EXPECT_FALSE(log.contains(" Segmentation run finished"));
    EXPECT_FALSE(log.contains(" Storing segmentation results finished"));
    EXPECT_EQ(m_answers.runOutcomeOrder(), (std::vector<bool>{true, false}));
    EXPECT_EQ(resultCount(), before);
    EXPECT_EQ(number("SELECT count(*) FROM population WHERE result_id NOT IN (SELECT id FROM segmentation_result);"),
              0);
}

TEST_F(LegacyRunTest, MissingMasksAreLoggedOneByOneAndTheRestIsStored)
{
    const auto names = mipNames({{0, 1}, {1, 2}, {3, 0}});
    auto environment = dumping();
    environment["KELVO_TEST_FAIL"] = "0";
    environment["KELVO_TEST_FAIL_STEP"] = "processing_masks";
    const auto strategy = clustered({clusterOf({names[0], names[1]}), clusterOf({names[2]})}, environment);
    zv::test::LogCapture log;
    ASSERT_TRUE(strategy->runSegmentation(freshName(), {{Id(0), Index(0)}, {Id(1), Index(0)}}, std::nullopt));
    const auto missing = log.matching("Missing a segmented mask: ");
    ASSERT_EQ(missing.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NE(missing[i].text.find("Missing a segmented mask: " + names[i] + " for population 0"),
                  std::string::npos);
        EXPECT_EQ(missing[i].level, spdlog::level::err);
    }
    const std::string r = std::to_string(m_answers.stored().back().resultId);
    EXPECT_EQ(number("SELECT count(*) FROM mask WHERE result_id = " + r + ";"), 0);
    EXPECT_EQ(number("SELECT count(*) FROM population WHERE result_id = " + r + ";"), 1);
    EXPECT_EQ(number("SELECT count(*) FROM user_group WHERE result_id = " + r + ";"), 3);
}

TEST_F(LegacyRunTest, ARefusedCommitLeavesNoResultAndAnswersMinusOne)
{
    const auto strategy = clustered({clusterOf(mipNames({{2, 0}}))});
    const int before = resultCount();
    {
        testing::ReaderHoldingTheFile reader(segPath().string(), "location");
        EXPECT_FALSE(strategy->runSegmentation(freshName(), {{Id(0), Index(0)}}, std::nullopt));
    }
    const auto stored = m_answers.stored();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_FALSE(stored[0].success);
    EXPECT_EQ(stored[0].resultId, -1);
    const auto finished = m_answers.finished();
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_FALSE(finished[0].success);
    EXPECT_EQ(finished[0].resultId, -1);
    EXPECT_EQ(resultCount(), before);
    EXPECT_EQ(number("SELECT count(*) FROM mask WHERE result_id NOT IN (SELECT id FROM segmentation_result);"), 0);
    // The run settings stay: the same choice runs again once the file is free.
    EXPECT_TRUE(strategy->runSegmentation(freshName(), {{Id(0), Index(0)}}, std::nullopt));
    EXPECT_EQ(resultCount(), before + 1);
}

TEST_F(LegacyRunTest, ACancelBetweenTwoStepsSkipsTheLaterStepsAndStoresNothing)
{
    const auto first = mipNames({{0, 0}});
    const auto second = mipNames({{1, 0}});
    const auto strategy = clustered({clusterOf(first), clusterOf(second)}, dumping());
    const int before = resultCount();
    // The second cluster's announcement comes after the first cluster's mask step has ended and
    // before the second's preprocessing starts.
    int announced = 0;
    LogHook cancelling([&](const std::string& line, spdlog::level::level_enum) {
        if (line.find("Segmentation will be run for MIPs path") != std::string::npos && ++announced == 2)
            emit m_events.cancel();
    });
    EXPECT_FALSE(strategy->runSegmentation(freshName(), {{Id(0), Index(0)}, {Id(1), Index(0)}}, std::nullopt));
    EXPECT_EQ(announced, 2);
    EXPECT_EQ(inputImages("preprocessing"), first);
    EXPECT_EQ(inputImages("processing_masks"), first);
    EXPECT_FALSE(dumped("processing_metrics"));
    EXPECT_FALSE(dumped("postprocessing"));
    const auto stored = m_answers.stored();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_FALSE(stored[0].success);
    EXPECT_EQ(stored[0].resultId, -1);
    ASSERT_EQ(m_answers.finished().size(), 1u);
    EXPECT_FALSE(m_answers.finished()[0].success);
    EXPECT_EQ(resultCount(), before);
    EXPECT_EQ(number("SELECT count(*) FROM mask WHERE result_id NOT IN (SELECT id FROM segmentation_result);"), 0);
}

/// The rows of a CSV text, split at commas, quotes removed.
std::vector<std::vector<std::string>> csvRows(const std::string& text)
{
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty())
            continue;
        std::vector<std::string> fields;
        std::istringstream cells(line);
        std::string cell;
        while (std::getline(cells, cell, ',')) {
            cell.erase(std::remove(cell.begin(), cell.end(), '"'), cell.end());
            fields.push_back(cell);
        }
        rows.push_back(fields);
    }
    return rows;
}

std::string readText(const std::filesystem::path& path)
{
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST_F(LegacyRunTest, EndToEndTheStoredObjectsAndValuesAreThoseOfTheDiscs)
{
    // Cycle 0 of the four locations: the package's own clustering, every cluster with its first value.
    const auto keep = m_dir / "kept";
    auto strategy = makeStrategy({{"KELVO_TEST_KEEP", QString::fromStdString(keep.string())}});
    strategy->createClusters(allLocations(), 0, 0, 1, std::nullopt);
    const auto clusters = m_answers.clusters();
    ASSERT_EQ(clusters.size(), 1u);
    ASSERT_TRUE(clusters[0].success);
    Choices choices;
    for (const Id id : clusters[0].ids)
        choices.emplace_back(id, Index(0));
    ASSERT_TRUE(strategy->runSegmentation(freshName(), choices, std::nullopt));
    const std::string r = std::to_string(m_answers.stored().back().resultId);

    std::map<std::string, int> discs;
    for (const Location& location : segLocations())
        discs[mipFileName(location, 0).stem().string()] = 1 + location.quickID() % 4;
    // MIP name to id, and the number of objects of each stored mask.
    std::map<std::string, std::string> mipIds;
    std::map<std::string, int> maskObjects;
    {
        const auto transaction = m_store.getCurrentSegmentation().readTransaction();
        for (const Location& location : segLocations()) {
            const std::string name = mipFileName(location, 0).stem().string();
            mipIds[name] = std::to_string(transaction->getMipId(location, CycleId(0)));
            const storage::MaskEntry mask =
                transaction->getMask(storage::ResultId(std::stoi(r)), storage::PopulationId(0), location, CycleId(0));
            ASSERT_TRUE(mask.mask);
            const auto& shape = mask.mask->shape();
            const unsigned short* labels = mask.mask->data();
            std::set<unsigned short> objects(labels, labels + static_cast<std::size_t>(shape[0]) * shape[1]);
            objects.erase(0);
            maskObjects[name] = static_cast<int>(objects.size());
        }
    }
    for (const auto& [name, count] : discs) {
        SCOPED_TRACE(name);
        const std::string mip = mipIds.at(name);
        EXPECT_EQ(maskObjects.at(name), count);
        EXPECT_EQ(number("SELECT count(*) FROM mask WHERE result_id = " + r + " AND mip_id = " + mip + ";"), 1);
        for (const char* metric : {"3", "20"}) {
            EXPECT_EQ(number("SELECT count(*) FROM metric_value WHERE result_id = " + r + " AND mip_id = " + mip
                             + " AND metric_id = " + metric + ";"),
                      count)
                << metric;
        }
    }

    // The stored values are those of the step's table, object for object.
    const auto table = csvRows(readText(keep / "cell_metrics.csv"));
    std::size_t objects = 0;
    for (const auto& [name, count] : discs)
        objects += static_cast<std::size_t>(count);
    ASSERT_EQ(table.size(), 1 + objects);
    for (std::size_t row = 1; row < table.size(); ++row) {
        const auto& fields = table[row];
        ASSERT_EQ(fields.size(), 4u);
        SCOPED_TRACE(fields[0] + " " + fields[1]);
        const std::string where = "result_id = " + r + " AND mip_id = " + mipIds.at(fields[0])
                                  + " AND object_index = " + fields[1] + " AND metric_id = ";
        const double area = std::stod(shell("SELECT value FROM metric_value WHERE " + where + "3;"));
        const double mean = std::stod(shell("SELECT value FROM metric_value WHERE " + where + "20;"));
        EXPECT_DOUBLE_EQ(area, std::stod(fields[2]));
        EXPECT_NEAR(mean, std::stod(fields[3]), 1e-5 * std::abs(std::stod(fields[3])));
    }

    // The events of the run's file, one per image with objects.
    const QJsonArray events =
        QJsonDocument::fromJson(QByteArray::fromStdString(readText(keep / "events.json"))).object()["value"].toArray();
    ASSERT_EQ(events.size(), 4);
    std::string expected;
    for (const auto& event : events) {
        for (const auto& child : event.toObject()["value"].toArray()) {
            if (child.toObject()["name"] == "text")
                expected += child.toObject()["value"].toString().toStdString() + "\n";
        }
    }
    EXPECT_EQ(shell("SELECT text FROM event WHERE result_id = " + r + " ORDER BY occurrence;"), expected);
}

} // namespace
} // namespace legacy_testing
} // namespace zv::kelvo_analytics
