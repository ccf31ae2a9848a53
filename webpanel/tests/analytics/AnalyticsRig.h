#pragma once

// The analytics bridge on the real analysis engine: a small .xvol of two wells (four locations,
// two cycles, 64 x 64 frames; one location misses its second cycle), opened by the coordinator;
// the project's test protocol package installed from a module zip; the .seg that the engine
// prepares beside the .xvol. One rig per test process, built as far as a test needs it.

#include <webpanel/WebChannelHelper.h>
#include <webpanel/bridges/KelvoAnalyticsBridge.h>

#include <kelvo_analytics/IKelvoAnalytics.h>

#include <definitions/stage/Location.h>
#include <record_store/RecordStore.h>
#include <storage/OpenedFilesCoordinator.h>
#include <testsupport/TemporaryDir.h>

#include <QCoreApplication>
#include <QJsonObject>
#include <QSignalSpy>

#include <boost/filesystem/path.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace zv::webpanel::analytics_testing {

/// Waits for condition while this thread's events run (the engine's answers are queued to it).
bool waitFor(const std::function<bool()>& condition,
             std::chrono::milliseconds limit = std::chrono::milliseconds(120000));

class AnalyticsRig
{
public:
    /// The rig of this process; the engine, the bridge and the opened .xvol exist, nothing else.
    static AnalyticsRig& instance();

    /// The test package installed (the first call only); false when it could not be.
    bool installed();
    /// Installed, its protocol selected and the segmentation prepared.
    bool prepared();
    /// The protocol selected and the segmentation prepared once more, as for a new analysis.
    bool preparedAgain();
    /// The segmentation closed through the bridge (whatever an earlier test left open). False when
    /// it stays open.
    bool closed();
    /// Prepared and segmented once over every location (clusters of the package, each at its
    /// first parameter value); the id of that result, or -1.
    int result();
    /// Prepared and segmented anew under the given result name (unique in the .seg), whatever an
    /// earlier test ran; the id of this run's result, or -1.
    int newResult(const QString& name);

    /// The page's form of every location of the acquisition.
    QJsonObject locationsJson() const;
    /// The locations of the acquisition: A-well (1, 2) and (2, 4), two each.
    const std::vector<Location>& locations() const { return m_locations; }
    /// Asks the bridge for clusters of every location and both cycles; (success, message,
    /// clusters, parameter values, total) of the answer.
    QList<QVariant> createClusters(int width);

    boost::filesystem::path root() const { return m_dir.path().string(); }
    boost::filesystem::path xvolPath() const;
    boost::filesystem::path segPath() const;

    zv::test::TemporaryDir m_dir;
    std::vector<std::shared_ptr<boost::filesystem::path>> m_folders;
    std::vector<Location> m_locations;
    zv::storage::RecordStore m_store{zv::storage::StorageType::Sqlite3};
    zv::storage::OpenedFilesCoordinator m_coordinator;
    std::unique_ptr<zv::kelvo_analytics::IKelvoAnalytics> m_engine;
    std::unique_ptr<WebChannelHelper> m_channel;
    std::unique_ptr<widgets::KelvoAnalyticsBridge> m_bridge;

private:
    AnalyticsRig();
    int segmented(const QString& name);

    int m_result = -2;
    bool m_installed = false;
};

} // namespace zv::webpanel::analytics_testing
