// The metric requests through the facade: what each answers and with which message, how the
// per-well request groups the result's locations, the answers without a .seg file, and a close
// while requests and a plate view run.

#include "MetricsFixture.h"

#include <kelvo_analytics/testing/EmbeddedPython.h>

#include <testsupport/LogCapture.h>

#include <QJsonObject>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace zv::kelvo_analytics::metrics_testing {
namespace {

TEST_F(MetricsEngineTest, GroupMetricsBeforeTheGroupsAreLoadedAnswerFailure)
{
    m_facade->computeGroupMetrics(m_parent);
    ASSERT_TRUE(m_answers->waitFor([&] { return m_answers->metrics().size() == 1; }, WAIT_LIMIT));
    const auto answer = m_answers->metrics()[0];
    EXPECT_EQ(answer.answer, "metricsComputed");
    EXPECT_FALSE(answer.success);
    EXPECT_TRUE(answer.message.isEmpty());
    EXPECT_TRUE(answer.payload.isEmpty());
}

TEST_F(MetricsEngineTest, PerWellMetricsHaveOneGroupPerLocationNamedAfterItsWell)
{
    m_facade->computePerWellMetrics(m_parent);
    ASSERT_TRUE(m_answers->waitFor([&] { return m_answers->metrics().size() == 1; }, WAIT_LIMIT));
    const auto answer = m_answers->metrics()[0];
    EXPECT_EQ(answer.answer, "metricsPerWellComputed");
    ASSERT_TRUE(answer.success);
    // The two locations of B3 give two groups of the same name, in the order of the result's
    // locations.
    std::vector<std::string> names;
    for (const auto& group : answer.payload)
        names.push_back(group.toObject()["name"].toString().toStdString());
    EXPECT_EQ(names, (std::vector<std::string>{"B3", "B3", "C5"}));
}

TEST_F(MetricsEngineTest, EveryRequestAnswersSuccessWithAnEmptyMessageButThePlateView)
{
    // The filtered request reads the metric list the listing keeps.
    m_facade->listMetrics(m_child);
    ASSERT_TRUE(m_answers->waitFor([&] { return m_answers->metrics().size() == 1; }, WAIT_LIMIT));
    m_facade->loadGroups(m_parent);
    ASSERT_GT(m_facade->addGroup("B3 and C5", LocationList(std::vector<Location>{B3_0, C5_0})), 0);
    m_facade->computeGroupMetrics(m_parent);
    m_facade->computePerWellMetrics(m_parent);
    m_facade->computePerWellFilteredMetrics(m_child, MEAN_AREA, CELLS, {B3, C5}, {GREEN});
    m_facade->computePlateView(m_parent, MEAN_AREA, std::nullopt, {B3, C5, D1}, CELLS);
    ASSERT_TRUE(m_answers->waitFor(
        [&] { return m_answers->metrics().size() == 4 && m_answers->plateViews().size() == 1; }, WAIT_LIMIT));
    std::vector<std::string> kinds;
    for (const auto& answer : m_answers->metrics()) {
        SCOPED_TRACE(answer.answer);
        kinds.push_back(answer.answer);
        EXPECT_TRUE(answer.success);
        EXPECT_TRUE(answer.message.isEmpty()) << answer.message.toStdString();
        EXPECT_FALSE(answer.payload.isEmpty());
    }
    std::sort(kinds.begin(), kinds.end());
    EXPECT_EQ(kinds, (std::vector<std::string>{"filteredMetricsPerWellComputed", "metricsComputed", "metricsListed",
                                               "metricsPerWellComputed"}));
    const auto plate = m_answers->plateViews()[0];
    EXPECT_TRUE(plate.success);
    EXPECT_EQ(plate.message, "Plateview computed.");
    EXPECT_GT(plate.width, 0);
    EXPECT_GT(plate.height, 0);
    EXPECT_FALSE(plate.image.isEmpty());
}

TEST_F(MetricsEngineTest, WithoutASegFileEveryRequestAnswersFailureWithAnEmptyPayload)
{
    m_facade->loadGroups(m_parent);
    m_store.closeCurrentSegmentation();
    zv::test::LogCapture log;
    m_facade->listMetrics(m_parent);
    m_facade->computeGroupMetrics(m_parent);
    m_facade->computePerWellMetrics(m_parent);
    m_facade->computePerWellFilteredMetrics(m_child, MEAN_AREA, CELLS, {B3}, {GREEN});
    m_facade->computePlateView(m_parent, MEAN_AREA, std::nullopt, {B3}, CELLS);
    ASSERT_TRUE(m_answers->waitFor(
        [&] { return m_answers->metrics().size() == 4 && m_answers->plateViews().size() == 1; }, WAIT_LIMIT));
    // The manager's group and filtered plots give an empty array on a failure of their own (and
    // log it): that answer is a success with nothing to show.
    const std::map<std::string, bool> succeeds = {{"metricsListed", false},
                                                  {"metricsComputed", true},
                                                  {"metricsPerWellComputed", false},
                                                  {"filteredMetricsPerWellComputed", true}};
    for (const auto& answer : m_answers->metrics()) {
        SCOPED_TRACE(answer.answer);
        EXPECT_EQ(answer.success, succeeds.at(answer.answer));
        EXPECT_TRUE(answer.message.isEmpty());
        EXPECT_TRUE(answer.payload.isEmpty());
    }
    const auto plate = m_answers->plateViews()[0];
    EXPECT_FALSE(plate.success);
    EXPECT_EQ(plate.message, "Plateview computed.");
    EXPECT_EQ(plate.width, 0);
    EXPECT_EQ(plate.height, 0);
    EXPECT_TRUE(plate.image.isEmpty());
    EXPECT_TRUE(log.contains(" Could not list metrics: ", spdlog::level::err));
    EXPECT_TRUE(log.contains(" Could not start the plate view: ", spdlog::level::err));
    m_engine->waitForConcurrentJobs();
    EXPECT_EQ(m_answers->metrics().size(), 4u);
    EXPECT_EQ(m_answers->plateViews().size(), 1u);
}

TEST_F(MetricsEngineTest, ClosingWhileRequestsAndAPlateViewRunAnswersEachStartedRequestOnce)
{
    struct Case
    {
        const char* name;
        /// Close only once the plate view's script holds its image call.
        bool whileTheScriptHolds;
    };
    for (const Case& c : {Case{"at once", false}, Case{"while the script holds", true}}) {
        SCOPED_TRACE(c.name);
        if (!m_store.hasSegmentationOpen())
            m_store.openSegmentation(m_seg);
        useRecordingScript();
        // A plate view that starts after the cancel is not interrupted: only the second case,
        // which cancels the running one, holds the script.
        if (c.whileTheScriptHolds)
            testing::runPython("probe.hold_image = True");
        m_answers = std::make_unique<testing::EngineAnswers>(m_facade->events());
        zv::test::LogCapture log;
        m_facade->loadGroups(m_parent);
        m_facade->computePlateView(m_parent, MEAN_AREA, std::nullopt, {B3, C5}, CELLS);
        m_facade->listMetrics(m_parent);
        m_facade->computeGroupMetrics(m_parent);
        m_facade->computePerWellMetrics(m_parent);
        m_facade->computePerWellFilteredMetrics(m_child, MEAN_AREA, CELLS, {B3, C5}, {GREEN});
        if (c.whileTheScriptHolds) {
            ASSERT_EQ(testing::evalPython("probe.entered.wait(120)"), "True");
        }
        EXPECT_TRUE(m_facade->closeSegmentation());
        // Nothing is left running, and nothing answers twice: each request that started (its
        // first log line) answered once; one that never started never answers.
        const auto count = [&](const std::string& answer) { return m_answers->metrics(answer).size(); };
        const auto started = [&](const std::string& line) { return log.matching(line).size(); };
        EXPECT_EQ(count("metricsComputed"), started(" Group metrics computation started"));
        EXPECT_EQ(count("metricsPerWellComputed"), started(" Metrics computation started"));
        EXPECT_EQ(count("filteredMetricsPerWellComputed"), started(" Filtered metrics computation started"));
        EXPECT_LE(count("metricsListed"), 1u);
        EXPECT_EQ(m_answers->plateViews().size(), started(" PlateView computation started."));
        if (c.whileTheScriptHolds) {
            ASSERT_EQ(m_answers->plateViews().size(), 1u);
            EXPECT_FALSE(m_answers->plateViews()[0].success);
            EXPECT_EQ(testing::evalPython("probe.interrupted"), "['image']");
        }
        EXPECT_TRUE(m_engine->concurrentJobs().isEmpty());
    }
}

} // namespace
} // namespace zv::kelvo_analytics::metrics_testing
