// Clustering with the older protocols' strategy on the test .seg: the clustering step of the test
// package run by the system's Python on the extracted projections, its file read back, the space
// check through an injected free space, cancellation from another thread.

#include "LegacyFixture.h"

#include <kelvo_analytics/protocols/InstallInfo.h>

#include <framestore/annotations/RIPlane.h>
#include <framestore/annotations/RIVol.h>

#include <foundation/NumberFormat.h>
#include <propstore/PropertyToJson.h>
#include <record_store/SegmentationReadTransaction.h>
#include <record_store/SegmentationStorage.h>
#include <testsupport/LogCapture.h>

#include <QJsonDocument>

#include <boost/filesystem/operations.hpp>

#include <gtest/gtest.h>

#include <thread>

namespace zv::kelvo_analytics::legacy_testing {
namespace {

namespace fs = boost::filesystem;

class LegacyClusteringTest : public LegacySegmentationTest
{
protected:
    /// Clusters every projection of the .seg (cycles 0 to 2).
    Answers::Clusters cluster(LegacyMipSegmentation& strategy)
    {
        const std::size_t before = m_answers.clusters().size();
        strategy.createClusters(allLocations(), 0, 2, 1, std::nullopt);
        const auto answers = m_answers.clusters();
        EXPECT_EQ(answers.size(), before + 1);
        return answers.empty() ? Answers::Clusters{} : answers.back();
    }
    /// The environment that makes the clustering step write clusters instead of computing them.
    std::map<QString, QString> given(const std::vector<ClusteringInfo>& clusters)
    {
        const auto path = m_dir / "given.json";
        writeClusters(path, clusters);
        return {{"KELVO_TEST_CLUSTERS", QString::fromStdString(path.string())}};
    }
    static InitialParameter parameter(const std::string& name, std::vector<std::string> values = {"1.34", "1.35"})
    {
        return InitialParameter(name, "Display " + name, values, {0});
    }
    static std::uint64_t folderBytes(const fs::path& folder)
    {
        std::uint64_t bytes = 0;
        for (const auto& entry : fs::directory_iterator(folder))
            bytes += fs::file_size(entry.path());
        return bytes;
    }
};

TEST_F(LegacyClusteringTest, WithoutAnOpenSegTheAnswerIsEmpty)
{
    m_store.closeCurrentSegmentation();
    const auto strategy = makeStrategy();
    zv::test::LogCapture log;
    const auto answer = cluster(*strategy);
    EXPECT_FALSE(answer.success);
    EXPECT_TRUE(answer.message.isEmpty());
    EXPECT_TRUE(answer.ids.isEmpty());
    EXPECT_TRUE(answer.parameter.isEmpty());
    EXPECT_TRUE(log.contains("Could not create clusters. Did you call prepareSegmentation?", spdlog::level::err));
}

TEST_F(LegacyClusteringTest, ThePackageClustersTheProjectionsByMeanIntensity)
{
    for (const int api : {3, 5}) {
        SCOPED_TRACE(api);
        m_protocol = testProtocol(api);
        const auto strategy =
            makeStrategy({{"KELVO_TEST_DUMP", QString::fromStdString((m_dir / "dump-{step}.json").string())}});
        const auto answer = cluster(*strategy);
        ASSERT_TRUE(answer.success);
        EXPECT_TRUE(answer.message.isEmpty());
        EXPECT_EQ(answer.ids,
                  (QList<IKelvoAnalytics::ClusterId>{IKelvoAnalytics::ClusterId(0), IKelvoAnalytics::ClusterId(1)}));
        EXPECT_EQ(answer.parameter.value("value").toArray().at(0).toObject().value("value").toString(), "threshold");
        EXPECT_EQ(strategy->getClusterSize(IKelvoAnalytics::ClusterId(0))
                      + strategy->getClusterSize(IKelvoAnalytics::ClusterId(1)),
                  12u);
        // The step ran without further arguments, and its run folder went with the call.
        const fs::path dump((m_dir / "dump-data_preparation.json").string());
        ASSERT_TRUE(fs::exists(dump));
        const std::string argv =
            python("import json, sys\nprint(' '.join(json.load(open(sys.argv[1]))['argv'][1:]))", {dump.string()});
        EXPECT_EQ(argv.find("--preview"), std::string::npos) << argv;
        EXPECT_EQ(argv.find("--user_param"), std::string::npos) << argv;
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(strategy->workingDirectoriesManager().workingDirectory()))
            left.push_back(entry.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{"images"});
        fs::remove(dump);
    }
}

TEST_F(LegacyClusteringTest, TheClustersFileDecidesTheAnswer)
{
    const auto images = mipNames({{0, 0}, {1, 1}, {2, 2}, {3, 0}});
    const ClusteringInfo first(parameter("threshold"), {images[0], images[1]}, {images[0]}, {});
    const ClusteringInfo second(parameter("threshold", {"2"}), {images[2]}, {images[2]}, {});
    const ClusteringInfo third(parameter("threshold", {}), {images[3]}, {images[3]}, {});
    const ClusteringInfo other(parameter("radius"), {images[2]}, {images[2]}, {});
    const QJsonObject firstParameter =
        QJsonDocument::fromJson(QByteArray::fromStdString(propertyToJson(first.parameter(), false))).object();
    using Id = IKelvoAnalytics::ClusterId;
    const struct
    {
        const char* name;
        std::vector<ClusteringInfo> clusters;
        bool success;
        QList<Id> ids;
        const char* logged;
    } cases[] = {
        {"three sharing the parameter", {first, second, third}, true, {Id(0), Id(1), Id(2)}, nullptr},
        {"another parameter",
         {first, other},
         false,
         {Id(0)},
         "The back-end is not ready for different segmentationGroupParamName"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto strategy = makeStrategy(given(c.clusters));
        zv::test::LogCapture log;
        const auto answer = cluster(*strategy);
        EXPECT_EQ(answer.success, c.success);
        EXPECT_TRUE(answer.message.isEmpty());
        EXPECT_EQ(answer.ids, c.ids);
        EXPECT_EQ(answer.parameter, firstParameter);
        if (c.logged) {
            EXPECT_TRUE(log.contains(c.logged, spdlog::level::err));
        }
    }
}

TEST_F(LegacyClusteringTest, TheSpaceCheckWantsHalfTheProjectionsPerPopulation)
{
    std::atomic<std::uint64_t> free{std::uint64_t(1) << 40};
    const auto space = [&free](const fs::path&) { return free.load(); };
    std::uint64_t total = 0;
    {
        const auto strategy = makeStrategy({}, space);
        ASSERT_TRUE(cluster(*strategy).success);
        total = folderBytes(strategy->workingDirectoriesManager().imagesFolder());
    }
    ASSERT_GT(total, 0u);
    const struct
    {
        std::vector<int> populations;
        std::uint64_t required;
    } cases[] = {{{0, 4}, total}, {{}, total / 2}, {{0}, total / 2}};
    for (const auto& c : cases) {
        for (const std::uint64_t available : {c.required, c.required - 1}) {
            SCOPED_TRACE(std::to_string(c.populations.size()) + " populations, free " + std::to_string(available));
            m_protocol = testProtocol(5, c.populations);
            free = available;
            const auto strategy = makeStrategy({}, space);
            zv::test::LogCapture log;
            const auto answer = cluster(*strategy);
            if (available >= c.required) {
                EXPECT_TRUE(answer.success);
                EXPECT_TRUE(answer.message.isEmpty());
            } else {
                const std::string message = "Not enough disk space (available: " + byteAsCorrectUnit(available)
                                            + ", required: " + byteAsCorrectUnit(c.required) + ")";
                EXPECT_FALSE(answer.success);
                EXPECT_EQ(answer.message.toStdString(), message);
                EXPECT_TRUE(log.contains(message, spdlog::level::err));
            }
        }
    }
}

TEST_F(LegacyClusteringTest, AnApiVersionOutsideTheAcceptedRangeIsRefused)
{
    for (const int api : {0, 8}) {
        SCOPED_TRACE(api);
        m_protocol = testProtocol(api);
        const std::string name = m_protocol->installInfo().installInfo().displayName();
        const auto strategy = makeStrategy();
        zv::test::LogCapture log;
        const auto answer = cluster(*strategy);
        EXPECT_FALSE(answer.success);
        EXPECT_TRUE(answer.message.isEmpty());
        EXPECT_TRUE(
            log.contains(" :Unsupported protocol: " + name + " API:" + std::to_string(api), spdlog::level::err));
    }
}

TEST_F(LegacyClusteringTest, ACancelFromAnotherThreadStopsTheExtraction)
{
    std::mutex mutex;
    std::condition_variable changed;
    bool extracting = false, cancelled = false;
    // The extraction's first measure of the free space holds it until the cancel was emitted.
    const auto space = [&](const fs::path&) {
        std::unique_lock lock(mutex);
        if (!extracting) {
            extracting = true;
            changed.notify_all();
            changed.wait(lock, [&] { return cancelled; });
        }
        return std::uint64_t(1) << 40;
    };
    const auto strategy = makeStrategy({}, {}, space);
    zv::test::LogCapture log;
    std::thread engine([&] { strategy->createClusters(allLocations(), 0, 2, 1, std::nullopt); });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 60s, [&] { return extracting; }));
    }
    emit m_events.cancel();
    {
        std::lock_guard lock(mutex);
        cancelled = true;
    }
    changed.notify_all();
    engine.join();
    const auto answers = m_answers.clusters();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers[0].success);
    EXPECT_EQ(answers[0].message, "Compute cluster canceled.");
    EXPECT_TRUE(answers[0].ids.isEmpty());
    EXPECT_TRUE(log.contains("Mips extraction canceled."));
    EXPECT_TRUE(fs::is_empty(strategy->workingDirectoriesManager().imagesFolder()));
}

TEST_F(LegacyClusteringTest, ClusterSizesAndRepresentatives)
{
    const auto images = mipNames({{0, 0}, {1, 1}, {2, 2}, {3, 0}, {2, 1}});
    const ClusteringInfo first(parameter("threshold"), {images[0], images[1], images[2]}, {images[2], images[0]}, {});
    const ClusteringInfo second(parameter("threshold"), {images[3], images[4]}, {images[4]}, {});
    const auto strategy = makeStrategy(given({first, second}));
    zv::test::LogCapture log;
    EXPECT_EQ(strategy->getClusterSize(IKelvoAnalytics::ClusterId(0)), 0u) << "before any clustering";
    ASSERT_TRUE(cluster(*strategy).success);
    EXPECT_EQ(strategy->getClusterSize(IKelvoAnalytics::ClusterId(0)), 3u);
    EXPECT_EQ(strategy->getClusterSize(IKelvoAnalytics::ClusterId(1)), 2u);
    EXPECT_EQ(strategy->getClusterSize(IKelvoAnalytics::ClusterId(5)), 0u);
    EXPECT_TRUE(log.contains("Cannot get size of cluster 5, did you call createClusters? vector::_M_range_check",
                             spdlog::level::err));

    const auto representatives = strategy->loadClusterRepresentatives(IKelvoAnalytics::ClusterId(0));
    ASSERT_EQ(representatives.size(), 2u);
    const auto transaction = m_store.getCurrentSegmentation().readTransaction();
    const std::vector<std::pair<int, int>> order{{2, 2}, {0, 0}};
    for (std::size_t i = 0; i < order.size(); ++i) {
        SCOPED_TRACE(i);
        const Location location = segLocations()[static_cast<std::size_t>(order[i].first)];
        const auto stored = transaction->getMipPreview(location, CycleId(order[i].second));
        EXPECT_EQ(representatives[i].first, stored.first);
        EXPECT_EQ(representatives[i].second.location().quickID(), location.quickID());
        EXPECT_TRUE(representatives[i].second == stored.second);
        EXPECT_EQ(representatives[i].second.timepoint().value(), stored.second.timepoint().value());
        // The projection's refractive-index range comes along, as a cluster record shows it.
        const annotations::RIPlane plane =
            transaction->getMipAnnotations(transaction->getLocationId(location), CycleId(order[i].second));
        const annotations::RIVol range(representatives[i].second);
        EXPECT_EQ(range.minRIValue().value(), plane.minRIValue().value());
        EXPECT_EQ(range.maxRIValue().value(), plane.maxRIValue().value());
    }
    EXPECT_TRUE(strategy->loadClusterRepresentatives(IKelvoAnalytics::ClusterId(2)).empty());
    EXPECT_TRUE(log.contains("Cannot load representative images of cluster 2", spdlog::level::err));
}

} // namespace
} // namespace zv::kelvo_analytics::legacy_testing
