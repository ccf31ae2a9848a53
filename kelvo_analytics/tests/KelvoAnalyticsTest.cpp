// The engine facade over a real private engine: which thread runs each kind of operation, the
// order of queued bodies, the waits of closeSegmentation and of the destruction, and the answers
// of an engine without a selected protocol.

#include "KelvoAnalytics.h"
#include "impl/KelvoAnalytics_P.h"

#include <kelvo_analytics/KelvoAnalyticsEvents.h>
#include <kelvo_analytics/testing/EngineAnswers.h>

#include <data_ops/testing/SegBuilder.h>
#include <definitions/sarnik/zv_paths.h>
#include <record_store/RecordStore.h>
#include <record_store/SegmentationStorage.h>
#include <storage/OpenedFilesCoordinator.h>
#include <testsupport/Expect.h>
#include <testsupport/Gate.h>
#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>
#include <testsupport/WaitUntil.h>
#include <zvtools/Exception.h>

#include <QCoreApplication>

#include <boost/filesystem/operations.hpp>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <exception>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

namespace zv::kelvo_analytics {
namespace {

using ClusterId = IKelvoAnalytics::ClusterId;
using ClusterParameterIndex = IKelvoAnalytics::ClusterParameterIndex;
using namespace std::chrono_literals;

/// What ran where, in which order: a body's start and end, and its thread.
struct Trace
{
    struct Entry
    {
        std::string what;
        QThread* thread;
    };
    void add(const std::string& what)
    {
        std::lock_guard lock(mutex);
        entries.push_back({what, QThread::currentThread()});
    }
    std::vector<std::string> names() const
    {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (const auto& entry : entries)
            out.push_back(entry.what);
        return out;
    }
    std::vector<Entry> all() const
    {
        std::lock_guard lock(mutex);
        return entries;
    }
    std::size_t size() const
    {
        std::lock_guard lock(mutex);
        return entries.size();
    }
    mutable std::mutex mutex;
    std::vector<Entry> entries;
};

class KelvoAnalyticsTest : public ::testing::Test
{
protected:
    KelvoAnalyticsTest()
    {
        zv::tests::pushTestingPublicDirPath(m_publicDir);
        std::filesystem::create_directories(m_dir / "analytics");
        std::filesystem::create_directories(m_dir / "user");
        zv::tests::pushTestingUserQuorDirPath(m_userDir);
        auto engine = std::make_unique<KelvoAnalytics_P>(m_store, m_coordinator);
        m_engine = engine.get();
        m_facade = std::make_unique<KelvoAnalytics>(std::move(engine));
    }

    /// Destroys the engine while a body waits at gate: the gate opens only once the destruction
    /// has asked the engine's thread to stop.
    void destroyWhileTheBodyWaits(zv::test::Gate& gate)
    {
        KelvoAnalytics_P* engine = m_engine;
        std::thread opener([&] {
            while (!engine->isStopping())
                std::this_thread::yield();
            gate.open();
        });
        m_facade.reset();
        opener.join();
    }

    zv::test::TemporaryDir m_dir;
    std::shared_ptr<boost::filesystem::path> m_publicDir =
        std::make_shared<boost::filesystem::path>(m_dir.path().string());
    std::shared_ptr<boost::filesystem::path> m_userDir =
        std::make_shared<boost::filesystem::path>((m_dir / "user").string());
    storage::RecordStore m_store{storage::StorageType::Sqlite3};
    storage::OpenedFilesCoordinator m_coordinator;
    KelvoAnalytics_P* m_engine = nullptr;
    std::unique_ptr<KelvoAnalytics> m_facade;
};

TEST_F(KelvoAnalyticsTest, QueuedBodiesRunOneAtATimeInCallOrderOnTheEngineThread)
{
    Trace trace;
    zv::test::Gate gate{false};
    auto& events = m_facade->events();
    // Direct connections run inside the bodies, on the thread that emits.
    QObject::connect(
        &events, &KelvoAnalyticsEvents::previewComputed, &events,
        [&](bool, QString, ClusterId cluster, ClusterParameterIndex, QList<QImage>) {
            trace.add("preview " + std::to_string(cluster.value()) + " start");
            if (cluster.value() == 1)
                gate.pass();
            trace.add("preview " + std::to_string(cluster.value()) + " end");
        },
        Qt::DirectConnection);
    QObject::connect(
        &events, &KelvoAnalyticsEvents::clustersCreated, &events,
        [&](bool, QString, QList<ClusterId>, QJsonObject) { trace.add("clusters"); }, Qt::DirectConnection);
    QObject::connect(
        &events, &KelvoAnalyticsEvents::refinePreviewFinished, &events, [&](bool, QString) { trace.add("refine"); },
        Qt::DirectConnection);

    m_facade->computePreview(ClusterId(1), ClusterParameterIndex(0));
    m_facade->createClusters(LocationList(), 0, 1, 1, "", "", "");
    m_facade->computePreview(ClusterId(2), ClusterParameterIndex(0));
    m_facade->refinePreview(ClusterId(3), {});
    ASSERT_TRUE(zv::test::waitUntil([&] { return trace.size() >= 1; }, 60s));
    // Whatever else is queued waits for the first body.
    EXPECT_EQ(trace.names(), (std::vector<std::string>{"preview 1 start"}));
    gate.open();
    ASSERT_TRUE(zv::test::waitUntil([&] { return trace.size() == 6; }, 60s));
    EXPECT_EQ(trace.names(), (std::vector<std::string>{"preview 1 start", "preview 1 end", "clusters",
                                                       "preview 2 start", "preview 2 end", "refine"}));
    for (const auto& entry : trace.all())
        EXPECT_EQ(entry.thread, &m_engine->engineThread()) << entry.what;
}

TEST_F(KelvoAnalyticsTest, DirectOperationsRunOnTheCallerAndPoolOperationsOnPoolThreads)
{
    Trace trace;
    auto& events = m_facade->events();
    QObject::connect(
        &events, &KelvoAnalyticsEvents::metricsListed, &events, [&](bool, QString, QJsonArray) { trace.add("list"); },
        Qt::DirectConnection);
    QObject::connect(
        &events, &KelvoAnalyticsEvents::metricsComputed, &events,
        [&](bool, QString, QJsonArray) { trace.add("groups"); }, Qt::DirectConnection);
    QObject::connect(
        &events, &KelvoAnalyticsEvents::plateViewComputed, &events,
        [&](bool, QString, int, int, const QString&) { trace.add("plate"); }, Qt::DirectConnection);
    QObject::connect(
        &events, &KelvoAnalyticsEvents::cancel, &events, [&] { trace.add("cancel"); }, Qt::DirectConnection);

    m_facade->cancel();
    ASSERT_EQ(trace.size(), 1u);
    EXPECT_EQ(trace.all()[0].thread, QThread::currentThread());

    m_facade->listMetrics(storage::ResultId(1));
    m_facade->computeGroupMetrics(storage::ResultId(1));
    m_facade->computePlateView(storage::ResultId(1), "Area [um2]", std::nullopt, {}, storage::PopulationId(1));
    ASSERT_TRUE(zv::test::waitUntil([&] { return trace.size() == 4; }, 60s));
    for (const auto& entry : trace.all()) {
        if (entry.what == "cancel")
            continue;
        EXPECT_NE(entry.thread, QThread::currentThread()) << entry.what;
        EXPECT_NE(entry.thread, &m_engine->engineThread()) << entry.what;
        EXPECT_EQ(entry.thread->objectName(), "Thread (pooled)") << entry.what;
    }
}

TEST_F(KelvoAnalyticsTest, CloseSegmentationCancelsWaitingPoolJobsAndWaitsForRunningOnes)
{
    // One pool thread: the second and third requests wait behind the first.
    const int threads = QThreadPool::globalInstance()->maxThreadCount();
    QThreadPool::globalInstance()->setMaxThreadCount(1);
    Trace trace;
    zv::test::Gate gate{false};
    auto& events = m_facade->events();
    QObject::connect(
        &events, &KelvoAnalyticsEvents::metricsListed, &events,
        [&](bool, QString, QJsonArray) {
            trace.add("first start");
            gate.pass();
            trace.add("first end");
        },
        Qt::DirectConnection);
    QObject::connect(
        &events, &KelvoAnalyticsEvents::metricsComputed, &events,
        [&](bool, QString, QJsonArray) { trace.add("waiting one ran"); }, Qt::DirectConnection);
    m_facade->listMetrics(storage::ResultId(1));
    m_facade->computeGroupMetrics(storage::ResultId(1));
    m_facade->computeGroupMetrics(storage::ResultId(2));
    ASSERT_TRUE(zv::test::waitUntil([&] { return trace.size() == 1; }, 60s));

    // The gate opens once the waiting jobs are cancelled, while closeSegmentation waits.
    std::thread opener([&] {
        while (true) {
            const auto jobs = m_engine->concurrentJobs();
            if (jobs.size() == 3 && jobs[1].isCanceled() && jobs[2].isCanceled())
                break;
            std::this_thread::yield();
        }
        gate.open();
    });
    EXPECT_FALSE(m_facade->closeSegmentation());
    opener.join();
    // It returned after the running job had ended; the waiting ones never ran.
    EXPECT_EQ(trace.names(), (std::vector<std::string>{"first start", "first end"}));
    EXPECT_TRUE(m_engine->concurrentJobs().isEmpty());
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_EQ(trace.size(), 2u);
    QThreadPool::globalInstance()->setMaxThreadCount(threads);
}

TEST_F(KelvoAnalyticsTest, DestroyingTheEngineWaitsForTheRunningBodyAndDropsTheQueuedOnes)
{
    Trace trace;
    zv::test::Gate gate{false};
    auto& events = m_facade->events();
    QObject::connect(
        &events, &KelvoAnalyticsEvents::previewComputed, &events,
        [&](bool, QString, ClusterId cluster, ClusterParameterIndex, QList<QImage>) {
            trace.add("start " + std::to_string(cluster.value()));
            if (cluster.value() == 1)
                gate.pass();
            trace.add("end " + std::to_string(cluster.value()));
        },
        Qt::DirectConnection);
    m_facade->computePreview(ClusterId(1), ClusterParameterIndex(0));
    m_facade->computePreview(ClusterId(2), ClusterParameterIndex(0));
    ASSERT_TRUE(zv::test::waitUntil([&] { return trace.size() == 1; }, 60s));
    // The body returns only once the destruction has asked the thread to stop.
    destroyWhileTheBodyWaits(gate);
    // The second call never ran.
    EXPECT_EQ(trace.names(), (std::vector<std::string>{"start 1", "end 1"}));
}

TEST_F(KelvoAnalyticsTest, AQueuedCallThatTheDestructionDropsSettlesItsPromiseAsFailed)
{
    zv::test::Gate gate{false};
    std::atomic<bool> running{false};
    auto& events = m_facade->events();
    QObject::connect(
        &events, &KelvoAnalyticsEvents::previewComputed, &events,
        [&](bool, QString, ClusterId, ClusterParameterIndex, QList<QImage>) {
            running = true;
            gate.pass();
        },
        Qt::DirectConnection);
    m_facade->computePreview(ClusterId(1), ClusterParameterIndex(0));
    // Queued behind the running body: it never runs, and its waiter is told so.
    const QtPromise::QPromise<void> prepared = m_facade->prepareSegmentation();
    ASSERT_TRUE(zv::test::waitUntil([&] { return running.load(); }, 60s));
    EXPECT_TRUE(prepared.isPending());
    destroyWhileTheBodyWaits(gate);
    EXPECT_TRUE(prepared.isRejected());
    // With the reason: the stopping engine passed the call over, or its thread dropped it unrun.
    std::string reason;
    prepared.fail([&](const std::exception& error) { reason = error.what(); }).wait();
    EXPECT_TRUE(reason == "The engine stopped before the call ran"
                || reason == "The call was dropped unrun: its object or thread is gone")
        << reason;
}

TEST_F(KelvoAnalyticsTest, CloseSegmentationReturnsOnlyAfterTheRunningBodyHasStopped)
{
    Trace trace;
    zv::test::Gate gate{false};
    auto& events = m_facade->events();
    QObject::connect(
        &events, &KelvoAnalyticsEvents::previewComputed, &events,
        [&](bool, QString, ClusterId, ClusterParameterIndex, QList<QImage>) {
            trace.add("body start");
            gate.pass();
            trace.add("body end");
        },
        Qt::DirectConnection);
    // The running body notices the cancellation (here: the gate opens on it).
    QObject::connect(
        &events, &KelvoAnalyticsEvents::cancel, &events,
        [&] {
            trace.add("cancel");
            gate.open();
        },
        Qt::DirectConnection);
    m_facade->computePreview(ClusterId(1), ClusterParameterIndex(0));
    ASSERT_TRUE(zv::test::waitUntil([&] { return trace.size() == 1; }, 60s));
    EXPECT_FALSE(m_facade->closeSegmentation());
    trace.add("closed");
    EXPECT_EQ(trace.names(), (std::vector<std::string>{"body start", "cancel", "body end", "closed"}));
}

TEST_F(KelvoAnalyticsTest, GroupOperationsAnswerFailuresAsValuesAndCloseForgetsTheGroups)
{
    const auto seg = m_dir / "groups.seg";
    m_store.openSegmentation(boost::filesystem::path(seg.string()));
    storage::ResultId result;
    {
        data_ops::testing::SegBuilder builder(m_store.getCurrentSegmentation());
        result = builder.addResult("first");
        builder.addMip(data_ops::testing::locationAt(1, 0, 0), CycleId(0), 8, 8, 0.0);
        builder.addMip(data_ops::testing::locationAt(2, 0, 0), CycleId(0), 8, 8, 0.0);
        builder.commit();
    }
    const LocationList b1(data_ops::testing::locationAt(1, 0, 0));
    const LocationList c1(data_ops::testing::locationAt(2, 0, 0));
    m_facade->loadGroups(result);
    const int id = m_facade->addGroup("a", b1);
    EXPECT_GT(id, 0);
    EXPECT_EQ(m_facade->addGroup("b", b1), -1);
    EXPECT_FALSE(m_facade->updateGroup(id, "a", LocationList()));
    EXPECT_FALSE(m_facade->removeGroup(42));
    EXPECT_TRUE(m_facade->updateGroup(id, "a2", c1));
    ASSERT_EQ(m_facade->groups().size(), 1u);
    EXPECT_EQ(m_facade->groups()[0].name, "a2");

    EXPECT_TRUE(m_facade->closeSegmentation());
    EXPECT_FALSE(m_store.hasSegmentationOpen());
    // No group of the closed file is kept, and none can be changed until the next load.
    EXPECT_TRUE(m_facade->groups().empty());
    EXPECT_EQ(m_facade->addGroup("c", c1), -1);
    EXPECT_FALSE(m_facade->removeGroup(id));
}

TEST_F(KelvoAnalyticsTest, PrepareSegmentationResolvesAlsoWhenThePreparationFails)
{
    std::vector<std::pair<bool, QString>> answers;
    QObject::connect(&m_facade->events(), &KelvoAnalyticsEvents::segmentationPreparationFinished,
                     [&](bool success, QString message) { answers.emplace_back(success, message); });
    zv::test::LogCapture log;
    bool resolved = false;
    bool rejected = false;
    m_facade->prepareSegmentation().then([&] { resolved = true; }).fail([&] { rejected = true; });
    ASSERT_TRUE(zv::test::waitUntil([&] { return resolved || rejected; }, 60s));
    EXPECT_TRUE(resolved);
    ASSERT_TRUE(zv::test::waitUntil([&] { return answers.size() == 1; }, 60s));
    EXPECT_EQ(answers[0], std::make_pair(false, QString()));
    EXPECT_TRUE(log.contains(" Neither .xvol, .vol nor .seg file is opened", spdlog::level::err));
}

TEST_F(KelvoAnalyticsTest, AFreshEngineHasNoProtocolSelected)
{
    zv::test::LogCapture log;
    EXPECT_EQ(m_facade->fixedStride(), -1);
    EXPECT_TRUE(log.contains(" Not protocol selected. Cannot ensure the stride is fixed", spdlog::level::err));
    EXPECT_FALSE(m_facade->canSkipPreview());
    EXPECT_TRUE(
        log.contains(" Not protocol selected. Cannot ensure the preview can be skipped or not", spdlog::level::err));
    EXPECT_EQ(m_facade->getClusterSize(ClusterId(3)), 0u);
    EXPECT_TRUE(log.contains(" Could not getClusterSize: no protocol selected", spdlog::level::err));
    EXPECT_TRUE(m_facade->loadClusterRepresentatives(ClusterId(3)).empty());
    EXPECT_TRUE(log.contains(" Could not loadClusterRepresentatives: no protocol selected", spdlog::level::err));

    std::mutex mutex;
    std::vector<std::tuple<bool, QString, int>> clusters;
    std::vector<std::tuple<bool, QString, std::uint64_t, std::uint64_t, int>> previews;
    auto& events = m_facade->events();
    QObject::connect(
        &events, &KelvoAnalyticsEvents::clustersCreated, &events,
        [&](bool success, QString message, QList<ClusterId> ids, QJsonObject) {
            std::lock_guard lock(mutex);
            clusters.emplace_back(success, message, static_cast<int>(ids.size()));
        },
        Qt::DirectConnection);
    // Both answers are recorded on the engine thread that emits them, under the lock the wait
    // below takes.
    QObject::connect(
        &events, &KelvoAnalyticsEvents::previewComputed, &events,
        [&](bool success, QString message, ClusterId cluster, ClusterParameterIndex index, QList<QImage> overlays) {
            std::lock_guard lock(mutex);
            previews.emplace_back(success, message, cluster.value(), index.value(), static_cast<int>(overlays.size()));
        },
        Qt::DirectConnection);
    m_facade->createClusters(LocationList(), 0, 4, 2, "Diameter", "diameter", "12");
    m_facade->computePreview(ClusterId(7), ClusterParameterIndex(2));
    ASSERT_TRUE(zv::test::waitUntil(
        [&] {
            std::lock_guard lock(mutex);
            return clusters.size() == 1 && previews.size() == 1;
        },
        60s));
    std::lock_guard lock(mutex);
    EXPECT_EQ(clusters[0], std::make_tuple(false, QString(), 0));
    EXPECT_EQ(previews[0], std::make_tuple(false, QString(), std::uint64_t(7), std::uint64_t(2), 0));
    EXPECT_TRUE(log.contains(" Could not create clusters: no protocol selected", spdlog::level::err));
    EXPECT_TRUE(log.contains(" Could not computePreview: no protocol selected", spdlog::level::err));
}

TEST_F(KelvoAnalyticsTest, TheProtocolEnvironmentNamesTheStartScriptAndTheLibraryList)
{
    const auto environment = m_engine->protocolEnvironment();
    ASSERT_EQ(environment.size(), 2u);
    EXPECT_EQ(environment.at("KELVO_INIT_SCRIPT").toStdString(),
              (getResourcesPath() / "scripts" / "KALoadLibs.py").string());
    const boost::filesystem::path list = m_engine->libraryListPath();
    EXPECT_EQ(environment.at("KELVO_LIBRARY_LIST").toStdString(), list.string());
    EXPECT_EQ(list.extension().string(), ".txt");
    EXPECT_FALSE(boost::filesystem::exists(list));
    EXPECT_EQ(m_engine->removedEnvironment(), (std::vector<QString>{"CP_JAVA_HOME", "PYTHONPATH", "PYTHONHOME"}));

    // A library list written for a selection goes away with the engine.
    std::ofstream(list.string()) << "/libs\n";
    ASSERT_TRUE(boost::filesystem::exists(list));
    m_facade.reset();
    EXPECT_FALSE(boost::filesystem::exists(list));
}

TEST_F(KelvoAnalyticsTest, CloseSegmentationWithoutASegFileReturnsFalseAndStillCancels)
{
    int cancels = 0;
    QObject::connect(&m_facade->events(), &KelvoAnalyticsEvents::cancel, [&] { ++cancels; });
    EXPECT_FALSE(m_facade->closeSegmentation());
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(m_facade->fixedStride(), -1);
    zv::test::expectThrowWithMessage<zv::RuntimeError>([&] { (void)m_facade->segmentationResults(); },
                                                       "No .seg file opened");
}

TEST_F(KelvoAnalyticsTest, GroupReadingFailuresReachTheCaller)
{
    // Before any load, and a load without a .seg file.
    zv::test::expectThrowWithMessage<zv::RuntimeError>([&] { (void)m_facade->groups(); },
                                                       "No group loaded. Did you call loadGroups?");
    zv::test::expectThrowWithMessage<zv::RuntimeError>([&] { m_facade->loadGroups(storage::ResultId(1)); },
                                                       "No opened segmentation");
    zv::test::expectThrowWithMessage<zv::RuntimeError>([&] { (void)m_facade->groups(); },
                                                       "No group loaded. Did you call loadGroups?");
}

TEST_F(KelvoAnalyticsTest, APlateViewWithoutAnInterpreterAnswersOnceWithFailure)
{
    // No interpreter runs in this program.
    testing::EngineAnswers answers(m_facade->events());
    zv::test::LogCapture log;
    m_facade->computePlateView(storage::ResultId(1), "Area [um2]", storage::PopulationId(2), {},
                               storage::PopulationId(1));
    ASSERT_TRUE(answers.waitFor([&] { return answers.plateViews().size() == 1; }));
    // Waiting for the job neither fails nor brings a second answer.
    m_engine->waitForConcurrentJobs();
    EXPECT_FALSE(m_facade->closeSegmentation());
    const auto plate = answers.plateViews();
    ASSERT_EQ(plate.size(), 1u);
    EXPECT_FALSE(plate[0].success);
    EXPECT_EQ(plate[0].message, "Plateview computed.");
    EXPECT_EQ(std::make_tuple(plate[0].width, plate[0].height, plate[0].image), std::make_tuple(0, 0, QString()));
    EXPECT_TRUE(log.contains(" Could not start the plate view: no Python interpreter is running", spdlog::level::err));
    EXPECT_TRUE(log.contains(" PlateView computation started. Result id: 1, metric: Area [um2], source pop id: 1, "
                             "filtering pop id: 2",
                             spdlog::level::info));
}

} // namespace
} // namespace zv::kelvo_analytics
