// Previews with the older protocols' strategy on the test .seg: the test package's preprocessing,
// mask (through the external-program stand-in) and postprocessing steps run in preview mode on a
// cluster's representatives, the overlays built from their masks, the order of the answers,
// cancellation while a step runs and the progress of a step held open by the test.

#include "LegacyFixture.h"

#include "EngineUtils.h"

#include <kelvo_analytics/testing/ProtocolPackages.h>

#include <data_ops/FileLoader.h>
#include <data_ops/ImageManip.h>
#include <record_store/SegmentationReadTransaction.h>
#include <record_store/SegmentationStorage.h>
#include <testsupport/ChildProcess.h>
#include <testsupport/LogCapture.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <boost/filesystem/operations.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace zv::kelvo_analytics::legacy_testing {
namespace {

namespace fs = boost::filesystem;
using Id = IKelvoAnalytics::ClusterId;
using Index = IKelvoAnalytics::ClusterParameterIndex;

class LegacyPreviewsTest : public LegacySegmentationTest
{
protected:
    /// A strategy clustered with the given clusters and the test switches of environment.
    std::unique_ptr<LegacyMipSegmentation> clustered(const std::vector<ClusteringInfo>& clusters,
                                                     std::map<QString, QString> environment = {})
    {
        writeClusters(m_dir / "given.json", clusters);
        environment["KELVO_TEST_CLUSTERS"] = QString::fromStdString((m_dir / "given.json").string());
        auto strategy = makeStrategy(environment);
        strategy->createClusters(allLocations(), 0, 2, 1, std::nullopt);
        const auto answers = m_answers.clusters();
        EXPECT_TRUE(!answers.empty() && answers.back().success);
        return strategy;
    }
    static ClusteringInfo clusterOf(const std::vector<std::string>& representatives,
                                    const std::vector<std::string>& values, const std::vector<std::int32_t>& estimated)
    {
        return ClusteringInfo(InitialParameter("threshold", "Threshold", values, estimated), representatives,
                              representatives, {});
    }
    /// The argv of the step's last run, from its dump.
    QStringList argvOf(const std::string& step)
    {
        std::ifstream in((m_dir / ("dump-" + step + ".json")).string());
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        QStringList argv;
        for (const auto& value : QJsonDocument::fromJson(QByteArray::fromStdString(text))["argv"].toArray())
            argv.append(value.toString());
        return argv;
    }
    std::map<QString, QString> dumping() const
    {
        return {{"KELVO_TEST_DUMP", QString::fromStdString((m_dir / "dump-{step}.json").string())}};
    }
    static std::vector<std::pair<std::uint64_t, std::uint64_t>> previewKeys(
        const std::vector<Answers::Preview>& previews)
    {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> keys;
        for (const auto& preview : previews)
            keys.emplace_back(preview.cluster, preview.index);
        return keys;
    }
};

TEST_F(LegacyPreviewsTest, TwoRepresentativesGiveTwoOverlaysInTheirOrder)
{
    const std::vector<std::pair<int, int>> mips{{2, 1}, {0, 0}};
    const auto names = mipNames(mips);
    const auto strategy = clustered({clusterOf(names, {"1.35"}, {0})});
    ASSERT_TRUE(strategy->computePreview(Id(0), Index(0), [](double, protocols::Script::Step) {}));
    const auto previews = m_answers.previews();
    ASSERT_EQ(previews.size(), 1u);
    EXPECT_TRUE(previews[0].success);
    EXPECT_TRUE(previews[0].message.isEmpty());
    ASSERT_EQ(previews[0].overlays.size(), 2);
    // The expected overlay: the stored projection with the outlines of the mask that the external
    // program makes of its file.
    const auto transaction = m_store.getCurrentSegmentation().readTransaction();
    for (std::size_t i = 0; i < mips.size(); ++i) {
        SCOPED_TRACE(i);
        const Location location = segLocations()[static_cast<std::size_t>(mips[i].first)];
        const fs::path image = strategy->workingDirectoriesManager().imagesFolder() / names[i];
        const fs::path mask((m_dir / ("mask" + std::to_string(i) + ".tif")).string());
        const auto outcome = zv::test::runProgram(
            {cellProfilerExecutable().string(), "--image", image.string(), "--output", mask.string()});
        ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
        const auto stored = transaction->getMip(location, CycleId(mips[i].second));
        ASSERT_TRUE(stored);
        const QImage expected =
            data_ops::image_manip::createOverlay(stored->first, data_ops::file_loader::loadMask(mask), {});
        EXPECT_EQ(previews[0].overlays[static_cast<int>(i)], expected);
        EXPECT_EQ(previews[0].overlays[static_cast<int>(i)].size(), QSize(64, 64));
    }
    EXPECT_NE(previews[0].overlays[0], previews[0].overlays[1]);
}

TEST_F(LegacyPreviewsTest, InitialPreviewsAnswerEachPreviewInOrderThenFinish)
{
    const auto names = mipNames({{0, 0}, {1, 1}, {2, 2}});
    const auto strategy = clustered({clusterOf({names[0]}, {"1.34", "1.35", "1.36"}, {0, 2}),
                                     clusterOf({names[1], names[2]}, {"1.34", "1.35", "1.36"}, {2, 0, 1})});
    strategy->computeInitialPreviews({Id(0), Id(1)});
    const auto previews = m_answers.previews();
    EXPECT_EQ(previewKeys(previews),
              (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 0}, {0, 2}, {1, 2}, {1, 0}, {1, 1}}));
    for (const auto& preview : previews)
        EXPECT_TRUE(preview.success);
    EXPECT_EQ(m_answers.initialFinished(), (std::vector<std::pair<bool, QString>>{{true, QString()}}));
}

TEST_F(LegacyPreviewsTest, TheMaskStepGetsTheGroupParameterOnlyForANonEmptyValue)
{
    const auto names = mipNames({{3, 2}});
    const struct
    {
        const char* name;
        std::vector<std::string> values;
        QStringList parameter;
    } cases[] = {
        {"empty values", {}, {}},
        {"a value", {"1.34", "1.355"}, {"--user_param", "threshold", "1.355"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto strategy = clustered({clusterOf(names, c.values, {1})}, dumping());
        ASSERT_TRUE(strategy->computePreview(Id(0), Index(1), [](double, protocols::Script::Step) {}));
        const QStringList masks = argvOf("processing_masks");
        const qsizetype at = masks.indexOf("--user_param");
        EXPECT_EQ(at < 0 ? QStringList() : masks.mid(at, 3), c.parameter) << masks.join(' ').toStdString();
        EXPECT_TRUE(masks.contains("--preview"));
        const qsizetype cp = masks.indexOf("--cp_path");
        ASSERT_GE(cp, 0);
        EXPECT_EQ(masks.value(cp + 1).toStdString(), cellProfilerExecutable().string());
        // The preprocessing runs before the group parameter is added; the postprocessing gets it.
        const QStringList pre = argvOf("preprocessing"), post = argvOf("postprocessing");
        EXPECT_TRUE(pre.contains("--preview"));
        EXPECT_FALSE(pre.contains("--user_param"));
        EXPECT_TRUE(post.contains("--preview"));
        const qsizetype postAt = post.indexOf("--user_param");
        EXPECT_EQ(postAt < 0 ? QStringList() : post.mid(postAt, 3), c.parameter);
    }
}

TEST_F(LegacyPreviewsTest, EmptyListsSucceedWithoutRunningAStep)
{
    const auto names = mipNames({{0, 1}});
    const auto strategy = clustered({clusterOf(names, {"1.34"}, {0})}, dumping());
    strategy->computeInitialPreviews({});
    strategy->refinePreview(Id(0), {});
    EXPECT_EQ(m_answers.initialFinished(), (std::vector<std::pair<bool, QString>>{{true, QString()}}));
    EXPECT_EQ(m_answers.refineFinished(), (std::vector<std::pair<bool, QString>>{{true, QString()}}));
    EXPECT_TRUE(m_answers.previews().empty());
    for (const std::string step : {"preprocessing", "processing_masks", "postprocessing"})
        EXPECT_FALSE(fs::exists(fs::path((m_dir / ("dump-" + step + ".json")).string()))) << step;
}

TEST_F(LegacyPreviewsTest, RefusalsAnswerFalseWithEmptyPayloads)
{
    zv::test::LogCapture log;
    {
        const auto fresh = makeStrategy();
        EXPECT_FALSE(fresh->computePreview(Id(0), Index(0), [](double, protocols::Script::Step) {}));
        fresh->computeInitialPreviews({Id(0)});
        fresh->refinePreview(Id(0), {Index(0)});
    }
    EXPECT_TRUE(log.contains("Could not compute preview. Did you call prepareSegmentation and createClusters?",
                             spdlog::level::err));
    EXPECT_TRUE(log.contains("Cannot compute previews. Did you call createClusters?", spdlog::level::err));

    const auto strategy = clustered({clusterOf(mipNames({{1, 0}}), {"1.34"}, {0})});
    EXPECT_FALSE(strategy->computePreview(Id(7), Index(0), [](double, protocols::Script::Step) {}));
    EXPECT_TRUE(
        log.contains("Could not compute preview for cluster 7, did you call createClusters?", spdlog::level::err));
    strategy->refinePreview(Id(3), {Index(0)});

    const auto previews = m_answers.previews();
    ASSERT_EQ(previews.size(), 2u);
    for (const auto& preview : previews) {
        EXPECT_FALSE(preview.success);
        EXPECT_TRUE(preview.message.isEmpty());
        EXPECT_TRUE(preview.overlays.isEmpty());
    }
    EXPECT_EQ(previewKeys(previews), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 0}, {7, 0}}));
    EXPECT_EQ(m_answers.initialFinished(), (std::vector<std::pair<bool, QString>>{{false, QString()}}));
    EXPECT_EQ(m_answers.refineFinished(),
              (std::vector<std::pair<bool, QString>>{{false, QString()}, {false, QString()}}));
}

TEST_F(LegacyPreviewsTest, ACancelDuringTheMaskStepFailsThatPreviewAndStopsTheRest)
{
    const auto names = mipNames({{0, 2}, {1, 2}});
    auto environment = dumping();
    environment["KELVO_TEST_WAIT"] = QString::fromStdString((m_dir / "never").string());
    environment["KELVO_TEST_WAIT_STEP"] = "processing_masks";
    environment["KELVO_TEST_PID"] = QString::fromStdString((m_dir / "pid-{step}").string());
    const auto strategy =
        clustered({clusterOf({names[0]}, {"1.34", "1.35"}, {0, 1}), clusterOf({names[1]}, {"1.34"}, {0})}, environment);
    zv::test::LogCapture log;
    std::thread engine([&] { strategy->computeInitialPreviews({Id(0), Id(1)}); });
    const int pid =
        testing::waitForPidFile(fs::path((m_dir / "pid-processing_masks").string()), std::chrono::milliseconds(60s));
    EXPECT_GT(pid, 0) << "the mask step did not start";
    emit m_events.cancel();
    engine.join();
    EXPECT_TRUE(testing::waitForProcessEnd(pid, std::chrono::milliseconds(30s)));
    const auto previews = m_answers.previews();
    ASSERT_EQ(previews.size(), 1u);
    EXPECT_FALSE(previews[0].success);
    EXPECT_TRUE(previews[0].overlays.isEmpty());
    EXPECT_EQ(m_answers.initialFinished(), (std::vector<std::pair<bool, QString>>{{false, QString()}}));
    EXPECT_TRUE(log.contains("Error during initial previews computation, stopping here", spdlog::level::err));
    EXPECT_FALSE(fs::exists(fs::path((m_dir / "dump-postprocessing.json").string())));
}

// The timings learn the steps' rates from a first preview; the second refinement's mask step is
// then held open (it waits on a file) while its estimate runs.
class HeldPreviewTest : public LegacyPreviewsTest
{
protected:
    void SetUp() override
    {
        auto environment = dumping();
        environment["KELVO_TEST_WAIT"] = QString::fromStdString(m_release.string());
        environment["KELVO_TEST_WAIT_STEP"] = "processing_masks";
        environment["KELVO_TEST_RESET"] = QString::fromStdString(m_reset.string());
        // Each step writes a file of its own: the one waited for is the mask step's, whose start
        // follows the measurement of the preprocessing before it (with one file for every step, a
        // loaded machine could still be preprocessing when the reports were first read, and the
        // measurement at its end raised the estimate).
        environment["KELVO_TEST_PID"] = QString::fromStdString((m_dir / "pid-{step}").string());
        m_strategy = clustered({clusterOf(mipNames({{2, 0}}), {"1.34", "1.35"}, {0})}, environment);
        std::ofstream(m_release.string()) << "go";
        m_strategy->refinePreview(Id(0), {Index(0)});
        ASSERT_EQ(m_answers.refineFinished().size(), 1u);
        fs::remove(m_release);
        fs::remove(m_pid);
        // Eight previews: the estimate lasts several reports beyond the first one.
        const std::vector<Index> indices(8, Index(1));
        m_held = std::thread([this, indices] { m_strategy->refinePreview(Id(0), indices); });
        EXPECT_GT(testing::waitForPidFile(m_pid, std::chrono::milliseconds(60s)), 0) << "the mask step did not start";
    }
    void TearDown() override
    {
        std::ofstream(m_release.string()) << "go";
        if (m_held.joinable())
            m_held.join();
        EXPECT_EQ(m_answers.refineFinished().back(), (std::pair<bool, QString>{true, QString()}));
    }
    /// Progress reports from index on.
    std::vector<Answers::Progress> reportsFrom(std::size_t index) const
    {
        const auto all = m_answers.progress();
        return index < all.size()
                   ? std::vector<Answers::Progress>(all.begin() + static_cast<std::ptrdiff_t>(index), all.end())
                   : std::vector<Answers::Progress>{};
    }

    const fs::path m_release{(m_dir / "release").string()};
    const fs::path m_reset{(m_dir / "reset").string()};
    const fs::path m_pid{(m_dir / "pid-processing_masks").string()};
    std::unique_ptr<LegacyMipSegmentation> m_strategy;
    std::thread m_held;
};

TEST_F(HeldPreviewTest, ProgressArrivesAboutOnceASecondWithANonDecreasingPercentage)
{
    const std::size_t before = m_answers.progress().size();
    ASSERT_TRUE(m_answers.waitFor([&] { return reportsFrom(before).size() >= 3; }, 60s));
    const auto reports = reportsFrom(before);
    for (std::size_t i = 1; i < reports.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(reports[i].percentage, reports[i - 1].percentage);
        EXPECT_GE(reports[i].at - reports[i - 1].at, 500ms);
        EXPECT_LE(reports[i].remaining, reports[i - 1].remaining);
    }
    EXPECT_GE(reports.front().percentage, 0);
    EXPECT_LT(reports.back().percentage, 100);
}

TEST_F(HeldPreviewTest, AResetLineRestartsTheStepsTimer)
{
    const std::size_t before = m_answers.progress().size();
    ASSERT_TRUE(m_answers.waitFor(
        [&] {
            const auto reports = reportsFrom(before);
            return !reports.empty() && reports.back().percentage >= 30;
        },
        60s));
    const int reached = reportsFrom(before).back().percentage;
    const std::size_t atReset = m_answers.progress().size();
    // The time the scale has measured, as a report shows it: the percentage is that time's share
    // of it and the time left.
    const auto measured = [](const Answers::Progress& report) {
        return report.percentage >= 100 ? 1e9 : report.remaining * report.percentage / (100.0 - report.percentage);
    };
    const double measuredBefore = measured(m_answers.progress().back());
    std::ofstream(m_reset.string()) << "reset";
    // The scale starts again from the reset: the next reports measure from it, less time than had
    // been measured before it (without the reset it only grows). Their percentage may still rise
    // past the one reached when little time was left to run.
    EXPECT_TRUE(m_answers.waitFor(
        [&] {
            const auto reports = reportsFrom(atReset);
            return !reports.empty() && measured(reports.back()) < measuredBefore - 0.25;
        },
        60s))
        << [&] {
               std::string text;
               for (const auto& report : m_answers.progress())
                   text += std::to_string(report.percentage) + "/" + std::to_string(report.remaining) + " ";
               return text + " reached " + std::to_string(reached);
           }();
}

} // namespace
} // namespace zv::kelvo_analytics::legacy_testing
