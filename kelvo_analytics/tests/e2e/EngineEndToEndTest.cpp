// One analysis through the engine's interface only: a module of the test package installed, its
// API 5 protocol selected, a .seg prepared from a small .xvol of four projections, clusters, a
// preview, the run, the new result's group and per-well metrics and plate view (the per-image
// statistics read back by the sqlite3 shell), the result listed and deleted.

#include "EngineFixture.h"

#include <kelvo_analytics/testing/DiscVolumes.h>
#include <kelvo_analytics/testing/EmbeddedPython.h>
#include <kelvo_analytics/testing/EngineAnswers.h>
#include <kelvo_analytics/IKelvoAnalytics.h>
#include <kelvo_analytics/KelvoAnalyticsEvents.h>
#include <kelvo_analytics/SegmentationResult.h>
#include <kelvo_analytics/protocols/InstallInfo.h>
#include <kelvo_analytics/protocols/PythonDistrib.h>

#include <data_ops/testing/AcquisitionBuilder.h>
#include <data_ops/testing/SegBuilder.h>
#include <definitions/sarnik/zv_paths.h>
#include <record_store/RecordStore.h>
#include <storage/OpenedFilesCoordinator.h>
#include <testsupport/ChildProcess.h>
#include <testsupport/TemporaryDir.h>
#include <testsupport/WaitUntil.h>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <boost/filesystem/operations.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>

namespace zv::kelvo_analytics::engine_testing {
namespace {

namespace fs = boost::filesystem;
namespace builders = data_ops::testing;
using namespace std::chrono_literals;
using ClusterId = IKelvoAnalytics::ClusterId;
using ClusterParameterIndex = IKelvoAnalytics::ClusterParameterIndex;

// One interpreter for the program, as the application has one.
[[maybe_unused]] ::testing::Environment* const s_python =
    ::testing::AddGlobalTestEnvironment(new testing::EmbeddedPythonEnvironment());

/// The package as it is, with its one population, and without populations of its own, as the
/// older protocols' full runs were made: the events name the population the engine stores.
class EngineEndToEndTest : public ::testing::TestWithParam<bool>
{
};

// Each of the two programs runs one of them (see the build file).
#ifdef ZV_POPULATIONS_DECLARED
constexpr bool DECLARED = true;
#else
constexpr bool DECLARED = false;
#endif
INSTANTIATE_TEST_SUITE_P(Populations, EngineEndToEndTest, ::testing::Values(DECLARED),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "AsThePackageDeclaresThem" : "NoneDeclared";
                         });

TEST_P(EngineEndToEndTest, InstallSelectPrepareClusterPreviewRunMeasureListAndDelete)
{
    const bool declared = GetParam();
    zv::test::TemporaryDir dir;
    const fs::path root = dir.path().string();
    fs::create_directories(root / "user");
    fs::create_directories(root / "analytics");
    const auto publicDir = std::make_shared<fs::path>(root);
    const auto userDir = std::make_shared<fs::path>(root / "user");
    const auto appConfig = std::make_shared<fs::path>(root / "appconfig.xml");
    zv::tests::pushTestingPublicDirPath(publicDir);
    zv::tests::pushTestingUserQuorDirPath(userDir);
    zv::tests::pushTestingAppConfigPath(appConfig);

    const std::vector<Location> locations = {builders::locationAt(1, 2, 0), builders::locationAt(1, 2, 1),
                                             builders::locationAt(2, 4, 0), builders::locationAt(2, 4, 1)};
    builders::ExperimentPlan plan;
    plan.locations = locations;
    plan.areas = {builders::namedArea("singles", 1, 0, 2, 7, builders::rasterGrid(1, 1))};
    plan.cycles = 1;
    plan.voxel = [](const Location& location, int, int cycle, int, int row, int column) {
        return testing::discVoxel(location, cycle, row, column);
    };
    const fs::path xvol = root / "acquisition" / "plate.xvol";
    builders::writeExperiment(xvol, plan);

    storage::RecordStore store(storage::StorageType::Sqlite3);
    storage::OpenedFilesCoordinator coordinator;
    ASSERT_TRUE(coordinator.load(xvol));
    auto engine = createKelvoAnalytics(store, coordinator);
    auto& events = engine->events();

    std::optional<std::tuple<bool, int>> installed;
    std::optional<bool> selected, prepared, deleted;
    std::optional<std::tuple<bool, int>> clusters;
    std::vector<ClusterId> clusterIds;
    std::optional<std::tuple<bool, std::uint64_t, qsizetype>> preview;
    std::optional<std::tuple<bool, int>> finished;
    QString finishedText;
    // Delivered on this thread, which reads them between its waits (the engine emits on its own).
    QObject here;
    QObject::connect(&events, &KelvoAnalyticsEvents::applicationModuleLoaded, &here,
                     [&](bool ok, QString, int count) { installed = std::make_tuple(ok, count); });
    QObject::connect(&events, &KelvoAnalyticsEvents::protocolSelected, &here,
                     [&](bool ok, QString, QJsonObject) { selected = ok; });
    QObject::connect(&events, &KelvoAnalyticsEvents::segmentationPreparationFinished, &here,
                     [&](bool ok, QString) { prepared = ok; });
    QObject::connect(&events, &KelvoAnalyticsEvents::clustersCreated, &here,
                     [&](bool ok, QString, QList<ClusterId> ids, QJsonObject) {
                         clusterIds.assign(ids.begin(), ids.end());
                         clusters = std::make_tuple(ok, static_cast<int>(ids.size()));
                     });
    QObject::connect(&events, &KelvoAnalyticsEvents::previewComputed, &here,
                     [&](bool ok, QString, ClusterId cluster, ClusterParameterIndex, QList<QImage> images) {
                         preview = std::make_tuple(ok, cluster.value(), images.size());
                     });
    QObject::connect(&events, &KelvoAnalyticsEvents::segmentationFinished, &here,
                     [&](bool ok, QString text, int result, std::optional<protocols::InstallInfo>) {
                         finishedText = text;
                         finished = std::make_tuple(ok, result);
                     });
    QObject::connect(&events, &KelvoAnalyticsEvents::resultDeleted, &here, [&](bool ok, QString) { deleted = ok; });

    // The module: the API 5 package and its Python distribution, whose interpreter is the system's.
    const std::string uuid = TEST_UUID;
    const fs::path module = root / "module.zip";
    auto files = packageFiles({.api = 5});
    if (!declared) {
        QJsonObject metadata = QJsonDocument::fromJson(files.at("metadata.json")).object();
        metadata.remove("populations");
        files["metadata.json"] = QJsonDocument(metadata).toJson();
    }
    testing::writeModule(module, {{uuid + "_1-0_cellcount.ka", testing::zipBytes(files)},
                                  {std::string("libs/python-") + PROTOCOL_PYTHON + "-win64.whl",
                                   libraryBytes({{"README.txt", "interpreter linked by the test"}})}});
    engine->installApplicationModule(module);
    ASSERT_TRUE(zv::test::waitUntil([&] { return installed.has_value(); }, 120s));
    EXPECT_EQ(*installed, std::make_tuple(true, 1));
    const fs::path python = PythonDistrib::fromFullString(PROTOCOL_PYTHON)->exe();
    ASSERT_TRUE(fs::exists(python.parent_path().parent_path() / "README.txt"));
    // A program of its own where the distribution puts its interpreter: a link there is refused.
    ASSERT_TRUE(testing::placePythonLauncher(python.string()));

    const auto protocols = engine->installedProtocols();
    ASSERT_EQ(protocols.size(), 1u);
    engine->selectProtocol(*protocols.begin(), std::nullopt);
    ASSERT_TRUE(zv::test::waitUntil([&] { return selected.has_value(); }, 120s));
    ASSERT_TRUE(*selected);

    bool settled = false;
    engine->prepareSegmentation().finally([&] { settled = true; });
    ASSERT_TRUE(zv::test::waitUntil([&] { return settled && prepared.has_value(); }, 120s));
    ASSERT_TRUE(*prepared);

    engine->createClusters(LocationList(locations), 0, 0, 1, "Threshold", "threshold", "1");
    ASSERT_TRUE(zv::test::waitUntil([&] { return clusters.has_value(); }, 120s));
    ASSERT_TRUE(std::get<0>(*clusters));
    ASSERT_FALSE(clusterIds.empty());
    EXPECT_GT(engine->getClusterSize(clusterIds.front()), 0u);

    engine->computePreview(clusterIds.front(), ClusterParameterIndex(0));
    ASSERT_TRUE(zv::test::waitUntil([&] { return preview.has_value(); }, 120s));
    EXPECT_TRUE(std::get<0>(*preview));
    EXPECT_EQ(std::get<1>(*preview), clusterIds.front().value());
    EXPECT_GT(std::get<2>(*preview), 0);

    IKelvoAnalytics::ClusterChoices choices;
    for (const auto id : clusterIds)
        choices.emplace_back(id, ClusterParameterIndex(0));
    engine->runSegmentation("end to end", choices, std::nullopt, std::nullopt);
    ASSERT_TRUE(zv::test::waitUntil([&] { return finished.has_value(); }, 120s));
    ASSERT_TRUE(std::get<0>(*finished)) << finishedText.toStdString();
    EXPECT_TRUE(finishedText.isEmpty()) << finishedText.toStdString();
    const int result = std::get<1>(*finished);

    const auto results = engine->segmentationResults();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ((*results.begin()).resultID().value(), result);
    EXPECT_EQ((*results.begin()).name().value(), "end to end");

    // The metrics of the new result: its groups (one per area), its wells and a plate view of
    // its population, drawn in the interpreter the application embeds.
    const auto sql = [&](const std::string& query) {
        const auto outcome = zv::test::runProgram({"sqlite3", (root / "acquisition" / "plate.seg").string(), query});
        EXPECT_TRUE(outcome.exited && outcome.exitCode == 0) << outcome.output;
        return outcome.output;
    };
    const std::string populationText =
        sql("SELECT min(id) FROM population WHERE result_id = " + std::to_string(result) + ";");
    ASSERT_FALSE(populationText.empty());
    const storage::PopulationId population(std::stoll(populationText));
    testing::EngineAnswers answers(events);
    engine->loadGroups(storage::ResultId(result));
    engine->computeGroupMetrics(storage::ResultId(result));
    engine->computePerWellMetrics(storage::ResultId(result));
    engine->computePlateView(storage::ResultId(result), "Mean area [px]", std::nullopt,
                             {WellAddress(1, 2, ""), WellAddress(2, 4, "")}, population);
    ASSERT_TRUE(answers.waitFor([&] { return answers.metrics().size() == 2 && answers.plateViews().size() == 1; }));
    for (const auto& answer : answers.metrics()) {
        SCOPED_TRACE(answer.answer);
        EXPECT_TRUE(answer.success);
        EXPECT_FALSE(answer.payload.isEmpty());
    }
    EXPECT_TRUE(answers.plateViews()[0].success);
    EXPECT_GT(answers.plateViews()[0].width, 0);
    // The per-image statistics: one row per projection, population and metric.
    const std::string r = std::to_string(result);
    EXPECT_EQ(sql("SELECT count(*) = (SELECT count(*) FROM mip) * (SELECT count(*) FROM population WHERE result_id = "
                  + r + ") * (SELECT count(DISTINCT metric_id) FROM metric_per_well_value WHERE result_id = " + r
                  + ") FROM metric_per_well_value WHERE result_id = " + r + ";"),
              "1\n");
    EXPECT_EQ(sql("SELECT count(*) FROM mip;"), "4\n");
    // The package's events, one per projection with objects, each of the result's one population:
    // the first of the package's list (1), or the default one (0).
    EXPECT_EQ(sql("SELECT count(*), min(population_id), max(population_id) FROM event WHERE result_id = " + r + ";"),
              declared ? "4|1|1\n" : "4|0|0\n");
    EXPECT_EQ(sql("SELECT id FROM population WHERE result_id = " + r + ";"), declared ? "1\n" : "0\n");
    EXPECT_GE(std::stoi(sql("SELECT count(DISTINCT metric_id) FROM metric_per_well_value;")), 2);

    engine->deleteSegmentationResult(result);
    ASSERT_TRUE(zv::test::waitUntil([&] { return deleted.has_value(); }, 120s));
    EXPECT_TRUE(*deleted);
    EXPECT_EQ(engine->segmentationResults().size(), 0u);
    EXPECT_TRUE(engine->closeSegmentation());
    engine.reset();
}

} // namespace
} // namespace zv::kelvo_analytics::engine_testing
