// The page's "data_ops_api" object on the real data operations: extractions of a small .xvol
// (two locations, refractive index and fluorescence, 64 x 64 frames) and of one result of a
// real segmentation file, and the completion of an .xvol whose projections were lost.

#include "DataOpsFixtures.h"

#include <webpanel/WebChannelHelper.h>
#include <webpanel/bridges/DataOpsBridge.h>

#include <data_ops/LogAndThrow.h>
#include <data_ops/testing/AppConfigFolder.h>
#include <data_ops/testing/SegBuilder.h>
#include <record_store/RecordStore.h>
#include <record_store/SegmentationStorage.h>
#include <storage/OpenedFilesCoordinator.h>
#include <storage/xvol_files/AsyncXvolArchive.h>

#include <testsupport/CallOnLogLine.h>
#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>
#include <testsupport/WaitUntil.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QThreadPool>

#include <boost/filesystem/operations.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace zv::webpanel::widgets::test {
namespace {

namespace fs = boost::filesystem;
using zv::webpanel::test::DataOpsFixtures;
using zv::webpanel::test::UrlCatcher;

constexpr int WAIT_MS = 120000;

std::vector<std::pair<int, int>> phasesOf(const QSignalSpy& spy)
{
    std::vector<std::pair<int, int>> phases;
    for (const QList<QVariant>& call : spy)
        phases.emplace_back(call.at(0).toInt(), call.at(1).toInt());
    return phases;
}

class DataOpsBridgeTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { DataOpsFixtures::write(); }

    void SetUp() override
    {
        m_channel = WebChannelHelper::create(0);
        m_bridge = std::make_unique<DataOpsBridge>(*m_channel, m_openedFiles, m_records);
    }
    void TearDown() override
    {
        m_bridge.reset();
        m_openedFiles.close(false);
        m_records.closeCurrentSegmentation();
    }

    /// A copy of the fixture .xvol (with its location files) in this test's folder, opened.
    fs::path openXvol(const std::string& fixture)
    {
        const fs::path xvol = DataOpsFixtures::copyXvol(fixture, m_folder.path());
        EXPECT_TRUE(m_openedFiles.load(xvol));
        return xvol;
    }

    bool waitForOne(const QSignalSpy& spy)
    {
        return zv::test::waitUntil([&] { return spy.count() >= 1; }, std::chrono::milliseconds(WAIT_MS));
    }

    /// Once the tasks on the shared pool (the updates) have ended: whether they ended in time.
    /// What they, and the extraction workers already joined, posted to this thread is then
    /// handled, so that a check of what did not come follows everything that could.
    static bool settled()
    {
        if (!QThreadPool::globalInstance()->waitForDone(WAIT_MS))
            return false;
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        return true;
    }

    UrlCatcher m_urls;
    data_ops::testing::AppConfigFolder m_config;
    zv::test::TemporaryDir m_folder;
    storage::OpenedFilesCoordinator m_openedFiles;
    storage::RecordStore m_records{storage::StorageType::Sqlite3};
    std::unique_ptr<WebChannelHelper> m_channel;
    std::unique_ptr<DataOpsBridge> m_bridge;
};

TEST_F(DataOpsBridgeTest, AnXvolExtractionRunsItsFourPhasesThenReportsOnceAndOpensTheFolder)
{
    const fs::path xvol = openXvol("complete");
    const fs::path output = xvol.parent_path() / "X_extracted_data";
    QSignalSpy started(m_bridge.get(), &DataOpsBridge::phaseStarted);
    QSignalSpy progress(m_bridge.get(), &DataOpsBridge::phaseProgress);
    QSignalSpy finished(m_bridge.get(), &DataOpsBridge::extractFinished);
    const zv::test::LogCapture log;

    ASSERT_TRUE(m_bridge->startExtractXVol());
    // A second start while the first runs is refused; the running one is left alone.
    EXPECT_FALSE(m_bridge->startExtractXVol());
    EXPECT_FALSE(m_bridge->startExtractSeg(1));
    EXPECT_EQ(log.matching("an extraction is still running").size(), 2u);

    ASSERT_TRUE(waitForOne(finished));
    EXPECT_EQ(phasesOf(started), (std::vector<std::pair<int, int>>{{1, 4}, {2, 4}, {3, 4}, {4, 4}}));
    // Only phases that run long enough report progress; whatever came is in range.
    for (const QList<QVariant>& call : progress) {
        EXPECT_GE(call.at(0).toInt(), 0);
        EXPECT_LE(call.at(0).toInt(), 100);
        EXPECT_GE(call.at(1).toDouble(), 0.0);
    }
    ASSERT_EQ(finished.count(), 1);
    EXPECT_TRUE(finished.at(0).at(0).toBool());
    // The end names the folder written into, the one the desktop is asked to show.
    EXPECT_EQ(fs::path(finished.at(0).at(1).toString().toStdString()), output);

    ASSERT_TRUE(fs::is_directory(output));
    const std::set<std::string> files = DataOpsFixtures::filesBelow(output);
    for (const char* name : {"MIPs/area_wellB3_RI_MIP.tiff", "MIPs/area_wellB4_RI_MIP.tiff"})
        EXPECT_EQ(files.count(name), 1u) << name;
    // Single locations: nothing to stitch.
    for (const char* kind : {"Fluo/"}) {
        EXPECT_TRUE(std::any_of(files.begin(), files.end(), [&](const std::string& file) {
            return file.rfind(kind, 0) == 0;
        })) << kind;
    }
    ASSERT_TRUE(zv::test::waitUntil([&] { return !m_urls.urls.empty(); }, std::chrono::milliseconds(WAIT_MS)));
    ASSERT_EQ(m_urls.urls.size(), 1u);
    EXPECT_EQ(fs::path(m_urls.urls.front().toLocalFile().toStdString()), output);

    // Once it has ended, the next start is accepted and ends in its turn.
    ASSERT_TRUE(m_bridge->startExtractXVol());
    ASSERT_TRUE(zv::test::waitUntil([&] { return finished.count() == 2; }, std::chrono::milliseconds(WAIT_MS)));
    EXPECT_TRUE(finished.at(1).at(0).toBool());
    ASSERT_TRUE(zv::test::waitUntil([&] { return m_urls.urls.size() == 2; }, std::chrono::milliseconds(WAIT_MS)));
}

TEST_F(DataOpsBridgeTest, ACancelledExtractionStillEndsExactlyOnceWithoutOpeningTheFolder)
{
    openXvol("complete");
    QSignalSpy finished(m_bridge.get(), &DataOpsBridge::extractFinished);
    QSignalSpy started(m_bridge.get(), &DataOpsBridge::phaseStarted);
    // The page's "Cancel extraction" as soon as the first phase shows: the worker holds in the
    // first phase until the cancel has been given.
    std::mutex mutex;
    std::condition_variable changed;
    bool cancelled = false;
    QObject::connect(m_bridge.get(), &DataOpsBridge::phaseStarted, m_bridge.get(), [&](int phase, int) {
        if (phase != 1)
            return;
        m_bridge->cancelExtract();
        const std::lock_guard lock(mutex);
        cancelled = true;
        changed.notify_all();
    });
    const auto oldLevel = data_ops::opsLog()->level();
    data_ops::opsLog()->set_level(spdlog::level::trace);
    data_ops::opsLog()->sinks().push_back(std::make_shared<zv::test::CallOnLogLine>("Phase started", [&] {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::milliseconds(WAIT_MS), [&] { return cancelled; });
    }));
    ASSERT_TRUE(m_bridge->startExtractXVol());
    const bool ended = waitForOne(finished);
    data_ops::opsLog()->sinks().pop_back();
    data_ops::opsLog()->set_level(oldLevel);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(finished.at(0).at(0).toBool());
    EXPECT_EQ(finished.at(0).at(1).toString(), QString());
    EXPECT_EQ(phasesOf(started), (std::vector<std::pair<int, int>>{{1, 4}}));
    // Nothing is left to report: the coordinator is gone, a new cancel does nothing.
    m_bridge->cancelExtract();
    ASSERT_TRUE(settled());
    EXPECT_EQ(finished.count(), 1);
    EXPECT_TRUE(m_urls.urls.empty());
}

TEST_F(DataOpsBridgeTest, CancelsBeforeAnyStartDoNothing)
{
    QSignalSpy finished(m_bridge.get(), &DataOpsBridge::extractFinished);
    QSignalSpy updated(m_bridge.get(), &DataOpsBridge::xvolUpdatedWithMips);
    m_bridge->cancelExtract();
    m_bridge->cancelComputeMips();
    QCoreApplication::processEvents();
    EXPECT_TRUE(finished.isEmpty());
    EXPECT_TRUE(updated.isEmpty());
}

TEST_F(DataOpsBridgeTest, WithoutAnOpenFileTheSlotsAnswerFalse)
{
    const zv::test::LogCapture log;
    EXPECT_FALSE(m_bridge->startExtractXVol());
    EXPECT_FALSE(m_bridge->startExtractSeg(1));
    EXPECT_FALSE(m_bridge->mipsComputed());
    EXPECT_FALSE(m_bridge->updateXVolWithMips());
    for (const char* slot :
         {"startExtractXVol failed", "startExtractSeg failed", "mipsComputed failed", "updateXVolWithMips failed"})
        EXPECT_TRUE(log.contains(slot, spdlog::level::err)) << slot;
    // The refused starts left nothing running: a later one with the file open goes through.
    openXvol("complete");
    QSignalSpy finished(m_bridge.get(), &DataOpsBridge::extractFinished);
    ASSERT_TRUE(m_bridge->startExtractXVol());
    ASSERT_TRUE(waitForOne(finished));
    ASSERT_TRUE(zv::test::waitUntil([&] { return !m_urls.urls.empty(); }, std::chrono::milliseconds(WAIT_MS)));
}

TEST_F(DataOpsBridgeTest, ASegmentationExtractionRunsItsThreePhases)
{
    const fs::path seg = fs::path(m_folder.path().string()) / "file.seg";
    const storage::ResultId result = DataOpsFixtures::fillSegmentation(m_records.openSegmentation(seg));
    QSignalSpy started(m_bridge.get(), &DataOpsBridge::phaseStarted);
    QSignalSpy finished(m_bridge.get(), &DataOpsBridge::extractFinished);
    ASSERT_TRUE(m_bridge->startExtractSeg(static_cast<int>(result.value())));
    ASSERT_TRUE(waitForOne(finished));
    EXPECT_EQ(phasesOf(started), (std::vector<std::pair<int, int>>{{1, 3}, {2, 3}, {3, 3}}));
    EXPECT_TRUE(finished.at(0).at(0).toBool()) << finished.at(0).at(1).toString().toStdString();
    const fs::path output = seg.parent_path() / "file_extracted_data" / "analytics" / "R1";
    EXPECT_TRUE(fs::is_directory(output));
    EXPECT_FALSE(DataOpsFixtures::filesBelow(output).empty());
    ASSERT_TRUE(zv::test::waitUntil([&] { return !m_urls.urls.empty(); }, std::chrono::milliseconds(WAIT_MS)));
    EXPECT_EQ(fs::path(m_urls.urls.front().toLocalFile().toStdString()), seg.parent_path() / "file_extracted_data");
}

TEST_F(DataOpsBridgeTest, MissingProjectionsAreComputedAndStoredInTheXvol)
{
    const fs::path xvol = openXvol("without-projections");
    EXPECT_FALSE(m_bridge->mipsComputed());
    QSignalSpy updated(m_bridge.get(), &DataOpsBridge::xvolUpdatedWithMips);
    const zv::test::LogCapture log;
    ASSERT_TRUE(m_bridge->updateXVolWithMips());
    // A second update while the first runs is refused; the running one is left alone.
    EXPECT_FALSE(m_bridge->updateXVolWithMips());
    EXPECT_TRUE(log.contains("an update is still running", spdlog::level::err));
    ASSERT_TRUE(waitForOne(updated));
    ASSERT_TRUE(settled());
    ASSERT_EQ(updated.count(), 1);
    EXPECT_TRUE(updated.at(0).at(0).toBool()) << updated.at(0).at(1).toString().toStdString();
    EXPECT_EQ(updated.at(0).at(1).toString(), QString());
    EXPECT_TRUE(m_bridge->mipsComputed());

    // The file on disk holds them: read again by a coordinator of its own.
    m_openedFiles.close(false);
    storage::OpenedFilesCoordinator reader;
    ASSERT_TRUE(reader.load(xvol));
    EXPECT_TRUE(reader.mainXvolFile().xvolIsComplete());
    reader.close(false);
}

TEST_F(DataOpsBridgeTest, ACancelledUpdateReportsFalseAndLeavesTheXvolIncomplete)
{
    const fs::path xvol = openXvol("without-projections");
    QSignalSpy updated(m_bridge.get(), &DataOpsBridge::xvolUpdatedWithMips);
    // The user's cancel while the first location is recomputed.
    const auto oldLevel = data_ops::opsLog()->level();
    data_ops::opsLog()->set_level(spdlog::level::debug);
    DataOpsBridge* bridge = m_bridge.get();
    data_ops::opsLog()->sinks().push_back(std::make_shared<zv::test::CallOnLogLine>(
        "Recomputing the MIPs of", [bridge] { bridge->cancelComputeMips(); }));
    ASSERT_TRUE(m_bridge->updateXVolWithMips());
    const bool ended = waitForOne(updated);
    data_ops::opsLog()->sinks().pop_back();
    data_ops::opsLog()->set_level(oldLevel);
    ASSERT_TRUE(ended);
    EXPECT_FALSE(updated.at(0).at(0).toBool());
    EXPECT_EQ(updated.at(0).at(1).toString(), "The procedure was cancelled by the user.");
    EXPECT_FALSE(m_bridge->mipsComputed());
    EXPECT_EQ(m_openedFiles.currentFile(), xvol);
}

TEST_F(DataOpsBridgeTest, DestroyingTheBridgeWhileWorkRunsCancelsAndWaitsForIt)
{
    openXvol("complete");
    ASSERT_TRUE(m_bridge->startExtractXVol());
    m_bridge.reset();
    // Nothing of the run is left to call into the freed bridge.
    ASSERT_TRUE(settled());

    m_openedFiles.close(false);
    openXvol("without-projections");
    m_bridge = std::make_unique<DataOpsBridge>(*m_channel, m_openedFiles, m_records);
    ASSERT_TRUE(m_bridge->updateXVolWithMips());
    m_bridge.reset();
    ASSERT_TRUE(settled());
    // The update's pool task has ended (stopped or not, as the cancel found it): the file is open.
    EXPECT_EQ(m_openedFiles.mode(), storage::OpenedFilesCoordinator::Mode::XVOL_READING);
}

} // namespace
} // namespace zv::webpanel::widgets::test
