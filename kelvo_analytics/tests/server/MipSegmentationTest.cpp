// The protocol-server MIP segmentation and the choice of strategy by API version: the default
// cluster, the previews it does not offer, and the run's body and outcome through the test
// package's real server.

#include "ServerFixture.h"

#include "impl/LegacyMipSegmentation.h"
#include "impl/MipSegmentation.h"
#include "metrics/MetricsManager.h"

#include <kelvo_analytics/InitialParameter.h>
#include <kelvo_analytics/protocols/ProtocolInfo.h>

#include <data_ops/testing/SegBuilder.h>
#include <propstore/PropertyToJson.h>
#include <record_store/SegmentationReadTransaction.h>
#include <record_store/SegmentationStorage.h>
#include <testsupport/LogCapture.h>

#include <QJsonArray>
#include <QJsonDocument>

namespace zv::kelvo_analytics::server_testing {
namespace {

using data_ops::testing::locationAt;

class MipSegmentationTest : public ServerSegmentationTest
{
protected:
    EnginePtr<IMipSegmentation> makeStrategy(int apiVersion)
    {
        protocols::InstallInfo info = protocol()->installInfo().installInfo();
        info.APIVersion().setValue(apiVersion);
        return makeOnEngine<IMipSegmentation>([&] {
            return createMipSegmentation(info, events(), protocol(), store(), std::nullopt, parentResult(), m_metrics,
                                         serverEnvironment(), {}, [] { engine().waitForConcurrentJobs(); });
        });
    }

    bool run(IMipSegmentation& strategy, const std::string& name)
    {
        return onEngine([&] { return strategy.runSegmentation(name, {}, std::nullopt); });
    }

    std::size_t posts() const
    {
        const auto all = requestsSince(m_requestMark);
        return std::count_if(all.begin(), all.end(),
                             [](const std::string& line) { return line.rfind("POST ", 0) == 0; });
    }

    MetricsManager m_metrics{store()};
};

TEST_F(MipSegmentationTest, TheFactoryGivesTheLegacyStrategyBelowApiSixAndThisOneFromSixOn)
{
    const std::vector<std::pair<int, bool>> cases{{5, true}, {6, false}, {7, false}};
    for (const auto& [apiVersion, legacy] : cases) {
        SCOPED_TRACE(apiVersion);
        const auto strategy = makeStrategy(apiVersion);
        EXPECT_EQ(dynamic_cast<LegacyMipSegmentation*>(strategy.get()) != nullptr, legacy);
        EXPECT_EQ(dynamic_cast<MipSegmentation*>(strategy.get()) != nullptr, !legacy);
    }
}

TEST_F(MipSegmentationTest, ClusteringGivesOneDefaultClusterWithAnEmptyParameterWhateverTheLocations)
{
    const QJsonObject empty =
        QJsonDocument::fromJson(QByteArray::fromStdString(propertyToJson(InitialParameter(), false))).object();
    ASSERT_FALSE(empty.isEmpty());
    const auto strategy = makeStrategy(6);
    const std::vector<LocationList> lists{LocationList(), LocationList(locationAt(1, 1, 0)), [] {
                                              LocationList list;
                                              for (int number = 0; number < 5; ++number)
                                                  list.push_back(locationAt(3, 2, number));
                                              return list;
                                          }()};
    zv::test::LogCapture log;
    for (const auto& locations : lists)
        onEngine([&] { strategy->createClusters(locations, 0, 4, 2, std::nullopt); });
    const auto clusters = m_answers.clusters();
    ASSERT_EQ(clusters.size(), lists.size());
    for (const auto& answer : clusters) {
        EXPECT_TRUE(answer.success);
        EXPECT_EQ(answer.message, QString());
        EXPECT_EQ(answer.ids, QList<IKelvoAnalytics::ClusterId>{IKelvoAnalytics::ClusterId(0)});
        EXPECT_EQ(answer.parameter, empty);
    }
    EXPECT_EQ(log.matching(" Creating default clusters").size(), lists.size());
    EXPECT_TRUE(log.contains(" Creating default clusters", spdlog::level::warn));
}

TEST_F(MipSegmentationTest, TheClusterSizeIsZeroAndTheRepresentativesNone)
{
    const auto strategy = makeStrategy(7);
    onEngine([&] { strategy->createClusters(LocationList(locationAt(1, 1, 0)), 0, 0, 1, std::nullopt); });
    zv::test::LogCapture log;
    for (const std::uint64_t cluster : {0u, 3u}) {
        EXPECT_EQ(strategy->getClusterSize(IKelvoAnalytics::ClusterId(cluster)), 0u);
        EXPECT_TRUE(strategy->loadClusterRepresentatives(IKelvoAnalytics::ClusterId(cluster)).empty());
    }
    EXPECT_EQ(log.matching(" Not implemented").size(), 4u);
    EXPECT_TRUE(log.contains(" Not implemented", spdlog::level::warn));
}

TEST_F(MipSegmentationTest, ThePreviewsAnswerNotImplementedAtOnce)
{
    const auto strategy = makeStrategy(6);
    zv::test::LogCapture log;
    const bool computed = onEngine([&] {
        return strategy->computePreview(IKelvoAnalytics::ClusterId(3), IKelvoAnalytics::ClusterParameterIndex(4),
                                        [](double, protocols::Script::Step) {});
    });
    EXPECT_FALSE(computed);
    onEngine([&] { strategy->computeInitialPreviews({IKelvoAnalytics::ClusterId(0)}); });
    onEngine(
        [&] { strategy->refinePreview(IKelvoAnalytics::ClusterId(0), {IKelvoAnalytics::ClusterParameterIndex(1)}); });
    const auto previews = m_answers.previews();
    ASSERT_EQ(previews.size(), 1u);
    EXPECT_FALSE(previews[0].success);
    EXPECT_EQ(previews[0].message, "Not implemented");
    EXPECT_EQ(previews[0].cluster, 3u);
    EXPECT_EQ(previews[0].index, 4u);
    EXPECT_TRUE(previews[0].overlays.isEmpty());
    EXPECT_EQ(m_answers.initialFinished(), (std::vector<std::pair<bool, QString>>{{false, "Not implemented"}}));
    EXPECT_EQ(m_answers.refineFinished(), (std::vector<std::pair<bool, QString>>{{false, "Not implemented"}}));
    const auto lines = log.matching(" Not implemented");
    ASSERT_EQ(lines.size(), 3u);
    for (const auto& line : lines)
        EXPECT_EQ(line.level, spdlog::level::err) << line.text;
}

TEST_F(MipSegmentationTest, ARunBeforeAnyClusteringFailsWithoutPosting)
{
    const auto strategy = makeStrategy(6);
    zv::test::LogCapture log;
    EXPECT_FALSE(run(*strategy, "No clusters"));
    EXPECT_TRUE(log.contains(" No location to run segmentation on.", spdlog::level::err));
    EXPECT_EQ(posts(), 0u);
    EXPECT_EQ(m_answers.order(), std::vector<std::string>{"segmentationFinished"});
    ASSERT_EQ(m_answers.finished().size(), 1u);
    EXPECT_FALSE(m_answers.finished()[0].success);
    EXPECT_EQ(m_answers.finished()[0].resultId, -1);
    EXPECT_TRUE(store().hasSegmentationOpen());
}

TEST_F(MipSegmentationTest, ARunSendsTheKeptWellsInLocationOrderAndStoresANewResult)
{
    LocationList locations;
    locations.push_back(locationAt(4, 2, 0));
    locations.push_back(locationAt(4, 2, 1));
    locations.push_back(locationAt(1, 3, 0));
    const auto strategy = makeStrategy(6);
    onEngine([&] { strategy->createClusters(locations, 1, 9, 4, std::nullopt); });
    scriptTasks({{"statuses", QJsonArray{"running", "done"}}});
    const std::int64_t before = newestResultInFile();
    ASSERT_TRUE(run(*strategy, "MIP run"));

    const QString first = QString::fromStdString(locations[0].well().wellName());
    const QString other = QString::fromStdString(locations[2].well().wellName());
    ASSERT_NE(first, other);
    std::vector<std::pair<std::string, QJsonObject>> bodies = bodiesSince(m_bodyMark);
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0].first, "POST /mip/compute/automated");
    EXPECT_EQ(bodies[0].second, (QJsonObject{{"parent_id", 1},
                                             {"name", "MIP run"},
                                             {"wells", QJsonArray{first, first, other}},
                                             {"cycle_range", QJsonObject{{"first", 1}, {"last", 9}, {"stride", 4}}}}));
    const std::int64_t stored = newestResultInFile();
    EXPECT_GT(stored, before);
    EXPECT_EQ(m_answers.order(),
              (std::vector<std::string>{"clustersCreated", "resultsStored", "segmentationFinished"}));
    ASSERT_EQ(m_answers.stored().size(), 1u);
    EXPECT_EQ(m_answers.stored()[0].resultId, stored);
    ASSERT_EQ(m_answers.finished().size(), 1u);
    EXPECT_TRUE(m_answers.finished()[0].success);
    EXPECT_EQ(m_answers.finished()[0].resultId, stored);
    ASSERT_TRUE(store().hasSegmentationOpen());
    EXPECT_EQ(store().getCurrentSegmentation().readTransaction()->getLatestResultId().value(), stored);
}

TEST_F(MipSegmentationTest, ARunWhoseTaskFailsOrStoresNothingReportsMinusOneWithTheFileOpenAgain)
{
    const std::vector<QJsonObject> scripts{{{"statuses", QJsonArray{"error"}}, {"error", "MIP failure"}},
                                           {{"store", false}}};
    const auto strategy = makeStrategy(6);
    onEngine([&] { strategy->createClusters(LocationList(locationAt(1, 1, 0)), 0, 0, 1, std::nullopt); });
    for (const auto& script : scripts) {
        SCOPED_TRACE(QJsonDocument(script).toJson(QJsonDocument::Compact).toStdString());
        scriptTasks(script);
        Answers answers(events());
        EXPECT_FALSE(run(*strategy, "MIP failed"));
        EXPECT_TRUE(answers.stored().empty());
        ASSERT_EQ(answers.finished().size(), 1u);
        EXPECT_FALSE(answers.finished()[0].success);
        EXPECT_EQ(answers.finished()[0].resultId, -1);
        EXPECT_TRUE(store().hasSegmentationOpen());
    }
}

} // namespace
} // namespace zv::kelvo_analytics::server_testing
