/*
 * Builds one analysis session for the whole test process and brings it to the stage a test asks
 * for. The constructor redirects the public, user and configuration paths into a temporary folder,
 * writes and loads a small .xvol, then creates the engine, the channel and the bridge. The later
 * steps build on each other: the package is installed once, its protocol is selected and the
 * segmentation prepared, then clusters are created and run. These steps send a request and wait on
 * a QSignalSpy for the bridge's signal, so each one ends before the next begins.
 */
#include "AnalyticsRig.h"

#include <webpanel/QJsonSerializer.h>

#include <kelvo_analytics/KelvoAnalyticsEvents.h>
#include <kelvo_analytics/protocols/KelvoAnalyticsMetaTypes.h>
#include <kelvo_analytics/testing/DiscVolumes.h>
#include <kelvo_analytics/testing/ProtocolPackages.h>

#include <data_ops/testing/AcquisitionBuilder.h>
#include <data_ops/testing/SegBuilder.h>
#include <definitions/sarnik/zv_paths.h>
#include <definitions/stage/LocationList.h>

#include <testsupport/WaitUntil.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <boost/filesystem/operations.hpp>

#include <gtest/gtest.h>

namespace zv::webpanel::analytics_testing {

namespace fs = boost::filesystem;
namespace builders = zv::data_ops::testing;
using widgets::KelvoAnalyticsBridge;

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    return zv::test::waitUntil(condition, limit);
}

AnalyticsRig& AnalyticsRig::instance()
{
    // Built on the first call and kept until the process exits, so tests share its store, its open
    // file and its installed package.
    static AnalyticsRig rig;
    return rig;
}

AnalyticsRig::AnalyticsRig()
{
    zv::registerKelvoAnalyticsMetaTypes();
    const fs::path base = root();
    // The folders exist before the overrides below point at them.
    fs::create_directories(base / "user");
    fs::create_directories(base / "analytics");
    // The folders are held while the rig lives: the overrides end with their last holder.
    m_folders = {std::make_shared<fs::path>(base), std::make_shared<fs::path>(base / "user"),
                 std::make_shared<fs::path>(base / "appconfig.xml")};
    zv::tests::pushTestingPublicDirPath(m_folders[0]);
    zv::tests::pushTestingUserQuorDirPath(m_folders[1]);
    zv::tests::pushTestingAppConfigPath(m_folders[2]);

    m_locations = {builders::locationAt(1, 2, 0), builders::locationAt(1, 2, 1), builders::locationAt(2, 4, 0),
                   builders::locationAt(2, 4, 1)};
    builders::ExperimentPlan plan;
    plan.locations = m_locations;
    plan.areas = {builders::namedArea("singles", 1, 0, 2, 7, builders::rasterGrid(1, 1))};
    plan.cycles = 2;
    plan.voxel = [](const Location& location, int, int cycle, int, int row, int column) {
        return zv::kelvo_analytics::testing::discVoxel(location, cycle, row, column);
    };
    // A well whose second location lacks its second cycle, and one location without a value there.
    const Location gap = m_locations.back();
    // Cycles count from zero, so cycle 1 is the second. Of the 4 x 2 = 8 pairs of location and
    // cycle, one is skipped and 7 are written. The gap is captured by value because the plan keeps
    // the function.
    plan.skipVolume = [gap](const Location& location, int, int cycle) {
        return cycle == 1 && location.quickID() == gap.quickID();
    };
    builders::writeExperiment(xvolPath(), plan);
    // EXPECT rather than ASSERT: a fatal assertion returns from the function, which gtest does not
    // allow in a constructor.
    EXPECT_TRUE(m_coordinator.load(xvolPath()));

    m_engine = zv::kelvo_analytics::createKelvoAnalytics(m_store, m_coordinator);
    m_channel = WebChannelHelper::create(0);
    // Built last from the other three and declared after them, so the bridge is also destroyed
    // before them.
    m_bridge = std::make_unique<KelvoAnalyticsBridge>(*m_channel, m_store, *m_engine);
}

fs::path AnalyticsRig::xvolPath() const
{
    return root() / "acquisition" / "plate.xvol";
}

fs::path AnalyticsRig::segPath() const
{
    return root() / "acquisition" / "plate.seg";
}

QJsonObject AnalyticsRig::locationsJson() const
{
    return propertyToQJson(LocationList(m_locations));
}

bool AnalyticsRig::installed()
{
    // Only a success is remembered: after a failed attempt the flag stays false and the next call
    // installs again.
    if (m_installed)
        return true;
    const fs::path module = root() / "module.zip";
    // Without populations of its own, as the engine's full runs of this protocol kind are made.
    auto files = zv::kelvo_analytics::testing::testPackage();
    QJsonObject metadata = QJsonDocument::fromJson(files.at("metadata.json")).object();
    metadata.remove("populations");
    files["metadata.json"] = QJsonDocument(metadata).toJson();
    zv::kelvo_analytics::testing::writeModule(module, {{"6f1c2a4e-9b3d-4c57-8e21-0a7d5b9c3e10_1-0_cellcount.ka",
                                                        zv::kelvo_analytics::testing::zipBytes(files)}});
    // The spy is connected before the request, so the answer cannot slip past it.
    QSignalSpy loaded(m_bridge.get(), &KelvoAnalyticsBridge::applicationModuleLoaded);
    m_engine->installApplicationModule(module);
    EXPECT_TRUE(waitFor([&] { return loaded.size() == 1; }));
    // The size is tested first, so a timeout gives false instead of indexing an empty spy.
    m_installed = loaded.size() == 1 && loaded[0][0].toBool() && loaded[0][2].toInt() == 1;
    return m_installed;
}

bool AnalyticsRig::prepared()
{
    // Selected and prepared anew for every test: an earlier test may have closed the segmentation
    // or left another selection behind, in whatever order the tests run.
    if (!installed())
        return false;
    QSignalSpy selected(m_bridge.get(), &KelvoAnalyticsBridge::protocolLoadingFinished);
    m_bridge->selectProtocol(0, -1);
    EXPECT_TRUE(waitFor([&] { return selected.size() == 1; }));
    // The EXPECT above records the failure but does not stop, so the caller still has to be told.
    if (selected.size() != 1 || !selected[0][0].toBool())
        return false;
    QSignalSpy preparation(m_bridge.get(), &KelvoAnalyticsBridge::segmentationPreparationFinished);
    m_bridge->prepareSegmentation();
    EXPECT_TRUE(waitFor([&] { return preparation.size() == 1; }));
    return preparation.size() == 1 && preparation[0][0].toBool();
}

bool AnalyticsRig::preparedAgain()
{
    return prepared();
}

bool AnalyticsRig::closed()
{
    m_bridge->exit();
    const bool closed = !m_store.hasSegmentationOpen();
    // Closing the segmentation closes its acquisition too: open it again for the next test.
    if (m_coordinator.mode() == zv::storage::OpenedFilesCoordinator::Mode::NO_FILE) {
        EXPECT_TRUE(m_coordinator.load(xvolPath()));
    }
    return closed;
}

QList<QVariant> AnalyticsRig::createClusters(int width)
{
    QSignalSpy clusters(m_bridge.get(), &KelvoAnalyticsBridge::clustersCreated);
    m_bridge->createClusters(locationsJson(), 0, 1, 1, "Threshold", "threshold", "1", width);
    EXPECT_TRUE(waitFor([&] { return clusters.size() == 1; }));
    // After a timeout the list is empty; segmented() checks for that before it reads an element.
    return clusters.isEmpty() ? QList<QVariant>() : clusters[0];
}

int AnalyticsRig::result()
{
    // The result stays in the .seg, which a new preparation opens again.
    if (!prepared())
        return -1;
    // -2 means not run yet. A failed run stores -1, which is kept: later calls prepare again but
    // do not repeat the analysis.
    if (m_result == -2)
        m_result = segmented("  first analysis \t");
    return m_result;
}

int AnalyticsRig::newResult(const QString& name)
{
    return prepared() ? segmented(name) : -1;
}

int AnalyticsRig::segmented(const QString& name)
{
    const QList<QVariant> clusters = createClusters(448);
    if (clusters.isEmpty() || !clusters[0].toBool())
        return -1;
    QJsonArray choices;
    // Records nest as objects whose "value" holds their children; the id is the value of each
    // cluster's first child. A cluster with id 7 becomes {"clusterId": 7, "clusterParameterIndex":
    // 0}.
    for (const QJsonValue& cluster : clusters[2].toJsonObject()["value"].toArray()) {
        const int id = cluster.toObject()["value"].toArray()[0].toObject()["value"].toInt();
        choices.append(QJsonObject{{"clusterId", id}, {"clusterParameterIndex", 0}});
    }
    QSignalSpy finished(m_bridge.get(), &KelvoAnalyticsBridge::segmentationFinished);
    m_bridge->runSegmentation(name, QJsonObject{{"clusters", choices}});
    EXPECT_TRUE(waitFor([&] { return finished.size() == 1; }));
    return finished.size() == 1 && finished[0][0].toBool() ? finished[0][2].toInt() : -1;
}

} // namespace zv::webpanel::analytics_testing
