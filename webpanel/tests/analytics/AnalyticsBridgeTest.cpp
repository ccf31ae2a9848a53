// The analytics bridge over the real engine: protocols, the segmentation workflow and its answers
// as the page receives them, the stored result's set-up, metrics, plots and plate view, analysis
// groups and populations, and what the bridge answers to requests it cannot serve.

#include "AnalyticsRig.h"
#include "../PageRecordKeys.h"

#include <webpanel/QJsonSerializer.h>
#include <webpanel/SaveDialogPaths.h>
#include <webpanel/bridges/KelvoAnalyticsBridge.h>

#include <kelvo_analytics/AnalysisGroup.h>
#include <kelvo_analytics/KelvoAnalyticsEvents.h>
#include <kelvo_analytics/protocols/InstallInfo.h>
#include <kelvo_analytics/testing/EmbeddedPython.h>

#include <definitions/fluo/FluoChannel.h>
#include <definitions/stage/LocationList.h>
#include <properties/SimpleProperty.h>
#include <testsupport/LogCapture.h>

#include <QBuffer>
#include <QDesktopServices>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QUrl>

#include <boost/filesystem/operations.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace zv::webpanel::analytics_testing {
namespace {

namespace fs = boost::filesystem;
using widgets::KelvoAnalyticsBridge;
using ClusterId = zv::kelvo_analytics::IKelvoAnalytics::ClusterId;
using ClusterParameterIndex = zv::kelvo_analytics::IKelvoAnalytics::ClusterParameterIndex;

// One interpreter for the program, as the application has one: the plate view draws in it.
[[maybe_unused]] ::testing::Environment* const s_python =
    ::testing::AddGlobalTestEnvironment(new zv::kelvo_analytics::testing::EmbeddedPythonEnvironment());

AnalyticsRig& rig()
{
    return AnalyticsRig::instance();
}

KelvoAnalyticsBridge& bridge()
{
    return *rig().m_bridge;
}

/// The children of a property-JSON group by name.
QJsonObject child(const QJsonObject& group, const QString& name)
{
    for (const QJsonValue& node : group["value"].toArray()) {
        if (node.toObject()["name"].toString() == name)
            return node.toObject();
    }
    return {};
}

QJsonObject groupJson(int id, const std::string& name, const std::vector<Location>& locations)
{
    return propertyToQJson(zv::kelvo_analytics::AnalysisGroup(id, name, LocationList(locations)));
}

std::string readFile(const fs::path& path)
{
    std::ifstream in(path.string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path.string(), std::ios::binary | std::ios::trunc);
    out << bytes;
}

/// The clusters answer's representatives of each cluster: their widths.
std::vector<int> representativeWidths(const QJsonObject& clusters)
{
    std::vector<int> widths;
    for (const QJsonValue& cluster : clusters["value"].toArray()) {
        for (const QJsonValue& representative : child(cluster.toObject(), "representativeImages")["value"].toArray()) {
            const QString image = child(representative.toObject(), "image")["value"].toString();
            widths.push_back(QImage::fromData(QByteArray::fromBase64(image.toLatin1())).width());
        }
    }
    return widths;
}

TEST(AnalyticsBridge, WithoutASegmentationFileTheReadsAnswerTheirNeutralValues)
{
    ASSERT_TRUE(rig().closed());
    zv::test::LogCapture log;
    const QJsonObject results = bridge().listSegmentationResults();
    EXPECT_EQ(results["name"].toString(), "segmentation_results");
    EXPECT_TRUE(results["value"].toArray().isEmpty());
    EXPECT_FALSE(bridge().isFluoProtocol(1));
    EXPECT_TRUE(bridge().getAcquisitionSettings().isEmpty());
    EXPECT_TRUE(bridge().getAcquisitionSettingsForSegmentation(1).isEmpty());
    EXPECT_TRUE(bridge().getSegmentationSetup(1).isEmpty());
    EXPECT_TRUE(bridge().resultVoxelSize(1).isEmpty());
    EXPECT_TRUE(bridge().listPopulations(1).isEmpty());
    EXPECT_TRUE(bridge().listBioPopulations(1).isEmpty());
    EXPECT_EQ(bridge().fluoProtocolIndex(1), -1);
    EXPECT_TRUE(log.contains("Couldn't retrieve the segmentation data", spdlog::level::err));
    EXPECT_TRUE(log.contains("Couldn't retrieve populations: ", spdlog::level::err));
    EXPECT_TRUE(log.contains("Couldn't retrieve the acquisition settings for result 1", spdlog::level::err));
}

TEST(AnalyticsBridge, TheCodePagesSuitTheSegmentationAndThereIsNoRegionPanel)
{
    zv::test::LogCapture log;
    EXPECT_TRUE(bridge().compatibleUtf8Settings());
    bridge().openUtf8WindowsDialog();
    EXPECT_TRUE(log.contains("not supported on this platform", spdlog::level::warn));
}

TEST(AnalyticsBridge, ProtocolsAreListedByNumberAndAWrongNumberIsAnsweredAtOnce)
{
    ASSERT_TRUE(rig().installed());
    const QJsonArray protocols = bridge().listInstalledProtocols();
    ASSERT_EQ(protocols.size(), 1);
    const QJsonObject protocol = protocols[0].toObject();
    EXPECT_EQ(protocol.keys(), (QStringList{"installDate", "name", "version"}));
    EXPECT_EQ(protocol["name"].toString(), "Cell count");
    EXPECT_TRUE(protocol["version"].toString().startsWith("1.0")) << protocol["version"].toString().toStdString();
    EXPECT_TRUE(QDateTime::fromString(protocol["installDate"].toString(), Qt::ISODateWithMs).isValid())
        << protocol["installDate"].toString().toStdString();

    for (const int number : {-1, 1, 7}) {
        SCOPED_TRACE(number);
        QSignalSpy answer(&bridge(), &KelvoAnalyticsBridge::protocolLoadingFinished);
        bridge().selectProtocol(number, -1);
        ASSERT_EQ(answer.size(), 1); // before the slot returned
        EXPECT_FALSE(answer[0][0].toBool());
        EXPECT_EQ(answer[0][1].toString(), "Wrong protocol number");
        EXPECT_TRUE(answer[0][2].toJsonObject().isEmpty());
        EXPECT_FALSE(bridge().uninstallProtocol(number));
    }
    EXPECT_EQ(bridge().listInstalledProtocols().size(), 1);
}

TEST(AnalyticsBridge, TheSelectedProtocolPreparesASegmentationOfTheOpenAcquisition)
{
    ASSERT_TRUE(rig().prepared());
    EXPECT_EQ(bridge().fixedStride(), -1);
    EXPECT_FALSE(bridge().skipPreview());
    EXPECT_TRUE(fs::exists(rig().segPath()));
    const QJsonObject settings = bridge().getAcquisitionSettings();
    EXPECT_EQ(settings["name"].toString(), "acquisition_settings") << QJsonDocument(settings).toJson().toStdString();
}

TEST(AnalyticsBridge, ClustersCarryTheirRepresentativesNoWiderThanTheLimit)
{
    ASSERT_TRUE(rig().prepared());
    // The frames are 64 pixels wide: a limit below that scales them down to it exactly, a limit
    // above leaves them as they are.
    for (const auto& [limit, width] : {std::pair{48, 48}, std::pair{448, 64}}) {
        SCOPED_TRACE(limit);
        const QList<QVariant> answer = rig().createClusters(limit);
        ASSERT_EQ(answer.size(), 5);
        ASSERT_TRUE(answer[0].toBool()) << answer[1].toString().toStdString();
        const QJsonObject clusters = answer[2].toJsonObject();
        EXPECT_EQ(clusters["name"].toString(), "cluster_list");
        EXPECT_EQ(clusters["displayname"].toString(), "");
        const QJsonArray list = clusters["value"].toArray();
        ASSERT_FALSE(list.isEmpty());
        int total = 0;
        for (const QJsonValue& cluster : list)
            total += child(cluster.toObject(), "nbOfImages")["value"].toInt();
        // Seven projections: four locations at cycle 0, three at cycle 1.
        EXPECT_EQ(total, 7);
        EXPECT_EQ(answer[4].toInt(), total);
        const std::vector<int> widths = representativeWidths(clusters);
        ASSERT_FALSE(widths.empty());
        for (const int w : widths)
            EXPECT_EQ(w, width);
        EXPECT_FALSE(answer[3].toJsonObject().isEmpty());
    }
}

TEST(AnalyticsBridge, ARefusedRequestIsAnsweredBeforeTheSlotReturnsWithTheLoggedCause)
{
    ASSERT_TRUE(rig().prepared());
    struct Row
    {
        const char* name;
        std::function<void()> call;
        const char* signal;
        const char* text;
    };
    KelvoAnalyticsBridge& b = bridge();
    const QJsonObject locations = rig().locationsJson();
    const Row rows[] = {
        {"negative first cycle", [&] { b.createClusters(locations, -5, 1, 0, "Threshold", "threshold", "1", 448); },
         "clustersCreated", "Couldn't create clusters: Negative cycle number or stride"},
        {"zero stride", [&] { b.createClusters(locations, 0, 1, 0, "Threshold", "threshold", "1", 448); },
         "clustersCreated", "Couldn't create clusters: The cycle stride must be at least 1"},
        {"first after last", [&] { b.createClusters(locations, 1, 0, 1, "Threshold", "threshold", "1", 448); },
         "clustersCreated", "Couldn't create clusters: The first cycle comes after the last one"},
        {"locations that are none",
         [&] {
             b.createClusters(QJsonObject{{"name", 3}}, 0, 1, 1, "", "", "", 448);
         },
         "clustersCreated", "Couldn't create clusters: "},
        {"negative cluster", [&] { b.refinePreview(-1, QJsonArray{0}); }, "refinePreviewFinished",
         "Couldn't refine preview: Negative cluster id"},
        {"negative preview width", [&] { b.getFluoPreviewImages(locations, 0, 0, 1, "DAPI", -3); },
         "fluoPreviewImagesComputed", "Couldn't create images preview: Negative preview width"},
        {"special parameters that do not read",
         [&] {
             b.runSegmentation("x", QJsonObject{{"biopops", QJsonArray{QJsonObject{{"fluoResponses", 1}}}}});
         },
         "segmentationFinished", "Couldn't run segmentation: "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        zv::test::LogCapture log;
        QSignalSpy clusters(&b, &KelvoAnalyticsBridge::clustersCreated);
        QSignalSpy refined(&b, &KelvoAnalyticsBridge::refinePreviewFinished);
        QSignalSpy fluo(&b, &KelvoAnalyticsBridge::fluoPreviewImagesComputed);
        QSignalSpy segmented(&b, &KelvoAnalyticsBridge::segmentationFinished);
        row.call();
        const std::map<std::string, QSignalSpy*> spies{{"clustersCreated", &clusters},
                                                       {"refinePreviewFinished", &refined},
                                                       {"fluoPreviewImagesComputed", &fluo},
                                                       {"segmentationFinished", &segmented}};
        for (const auto& [name, spy] : spies) {
            SCOPED_TRACE(name);
            // Before the slot returned: the page waits for nothing more.
            ASSERT_EQ(spy->size(), name == row.signal ? 1 : 0);
        }
        const QList<QVariant>& answer = spies.at(row.signal)->at(0);
        EXPECT_FALSE(answer[0].toBool());
        const QString text = answer[1].toString();
        EXPECT_TRUE(text.startsWith(QString::fromUtf8(row.text))) << text.toStdString();
        // The page's words are the log's.
        EXPECT_TRUE(log.contains(text.toStdString(), spdlog::level::err)) << text.toStdString();
    }
}

TEST(AnalyticsBridge, FiftyClustersReachThePageAndFiftyOneAreRefused)
{
    ASSERT_TRUE(rig().prepared());
    // The package's own clusters, kept aside, then repeated as often as a case needs.
    const fs::path kept = rig().root() / "kept";
    fs::create_directories(kept);
    qputenv("KELVO_TEST_KEEP", QByteArray::fromStdString(kept.string()));
    ASSERT_TRUE(rig().createClusters(448)[0].toBool());
    qunsetenv("KELVO_TEST_KEEP");
    const QJsonObject own =
        QJsonDocument::fromJson(QByteArray::fromStdString(readFile(kept / "clusters.json"))).object();
    ASSERT_FALSE(own["value"].toArray().isEmpty());
    const QJsonValue first = own["value"].toArray()[0];
    const int firstSize = static_cast<int>(first.toObject()["value"].toArray()[1].toObject()["value"].toArray().size());

    const struct
    {
        int count;
        bool success;
        QString message;
        int entries;
    } cases[] = {
        {50, true, QString(), 50},
        {51, false, "Clustering limit exceeded. Please contact Quorbel support for assistance.", 0},
    };
    const fs::path given = rig().root() / "given.json";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        QJsonObject document = own;
        QJsonArray clusters;
        for (int i = 0; i < c.count; ++i)
            clusters.append(first);
        document["value"] = clusters;
        writeFile(given, QJsonDocument(document).toJson().toStdString());
        qputenv("KELVO_TEST_CLUSTERS", QByteArray::fromStdString(given.string()));
        const QList<QVariant> answer = rig().createClusters(448);
        qunsetenv("KELVO_TEST_CLUSTERS");
        ASSERT_EQ(answer.size(), 5);
        EXPECT_EQ(answer[0].toBool(), c.success);
        EXPECT_EQ(answer[1].toString(), c.message);
        EXPECT_EQ(answer[2].toJsonObject()["name"].toString(), "cluster_list");
        EXPECT_EQ(answer[2].toJsonObject()["value"].toArray().size(), c.entries);
        EXPECT_EQ(answer[4].toInt(), c.success ? c.count * firstSize : 0);
        // The parameter values are passed on in both cases.
        EXPECT_FALSE(answer[3].toJsonObject().isEmpty());
    }
}

TEST(AnalyticsBridge, EveryOverlayOfAPreviewIsOneSignalAndAFailureIsOne)
{
    auto& events = rig().m_engine->events();
    QImage overlay(20, 10, QImage::Format_ARGB32);
    overlay.fill(Qt::green);
    {
        QSignalSpy previews(&bridge(), &KelvoAnalyticsBridge::previewComputed);
        emit events.previewComputed(true, "done", ClusterId(2), ClusterParameterIndex(1), {overlay, overlay, overlay});
        ASSERT_TRUE(waitFor([&] { return previews.size() == 3; }));
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            EXPECT_TRUE(previews[i][0].toBool());
            EXPECT_EQ(previews[i][1].toString(), "done");
            EXPECT_EQ(previews[i][2].toInt(), 2);
            EXPECT_EQ(previews[i][3].toInt(), 1);
            EXPECT_EQ(previews[i][4].toInt(), i);
            const QImage decoded = QImage::fromData(QByteArray::fromBase64(previews[i][5].toByteArray()), "PNG");
            EXPECT_EQ(decoded.size(), overlay.size());
            EXPECT_EQ(decoded.pixelColor(3, 3), QColor(Qt::green));
        }
    }
    {
        QSignalSpy previews(&bridge(), &KelvoAnalyticsBridge::previewComputed);
        emit events.previewComputed(false, "no preview", ClusterId(4), ClusterParameterIndex(2), {overlay, overlay});
        ASSERT_TRUE(waitFor([&] { return previews.size() == 1; }));
        QCoreApplication::processEvents();
        ASSERT_EQ(previews.size(), 1);
        EXPECT_FALSE(previews[0][0].toBool());
        EXPECT_EQ(previews[0][1].toString(), "no preview");
        EXPECT_EQ(previews[0][2].toInt(), 4);
        EXPECT_EQ(previews[0][3].toInt(), 2);
        EXPECT_EQ(previews[0][4].toInt(), 0);
        EXPECT_TRUE(previews[0][5].toByteArray().isEmpty());
    }
}

TEST(AnalyticsBridge, InitialPreviewsArriveBeforeTheirEnd)
{
    ASSERT_TRUE(rig().prepared());
    ASSERT_TRUE(rig().createClusters(448)[0].toBool());
    QSignalSpy previews(&bridge(), &KelvoAnalyticsBridge::previewComputed);
    QSignalSpy finished(&bridge(), &KelvoAnalyticsBridge::initialPreviewsFinished);
    bridge().computeInitialPreviews(QJsonArray{0});
    ASSERT_TRUE(waitFor([&] { return finished.size() == 1; }));
    EXPECT_TRUE(finished[0][0].toBool()) << finished[0][1].toString().toStdString();
    ASSERT_FALSE(previews.isEmpty());
    for (const auto& preview : previews) {
        EXPECT_TRUE(preview[0].toBool());
        EXPECT_EQ(preview[2].toInt(), 0);
        EXPECT_FALSE(QImage::fromData(QByteArray::fromBase64(preview[5].toByteArray()), "PNG").isNull());
    }
}

TEST(AnalyticsBridge, ARunStoresTheTrimmedNameAndHasNoNextProtocol)
{
    ASSERT_TRUE(rig().prepared());
    QSignalSpy stored(&bridge(), &KelvoAnalyticsBridge::resultsStored);
    QSignalSpy finished(&bridge(), &KelvoAnalyticsBridge::segmentationFinished);
    QSignalSpy progress(&bridge(), &KelvoAnalyticsBridge::segmentationProgress);
    const int result = rig().newResult("  a run of its own \t");
    ASSERT_GT(result, 0);
    ASSERT_EQ(stored.size(), 1);
    ASSERT_EQ(finished.size(), 1);
    EXPECT_TRUE(stored[0][0].toBool());
    EXPECT_EQ(stored[0][2].toInt(), result);
    EXPECT_EQ(finished[0][3].toInt(), -1);
    EXPECT_FALSE(progress.isEmpty());

    // Earlier tests may have stored results of their own.
    QJsonObject listed;
    for (const QJsonValue& entry : bridge().listSegmentationResults()["value"].toArray())
        if (child(entry.toObject(), "result_id")["value"].toInt() == result)
            listed = entry.toObject();
    ASSERT_FALSE(listed.isEmpty());
    EXPECT_EQ(child(listed, "name")["value"].toString(), "a run of its own");
    EXPECT_FALSE(bridge().isFluoProtocol(result));
    EXPECT_EQ(bridge().fluoProtocolIndex(result), -1);
    EXPECT_EQ(bridge().getAcquisitionSettingsForSegmentation(result)["name"].toString(), "acquisition_settings");
}

TEST(AnalyticsBridge, TheNextProtocolIsNamedByItsInstalledNumber)
{
    ASSERT_TRUE(rig().installed());
    const auto installed = rig().m_engine->installedProtocols();
    ASSERT_EQ(installed.size(), 1u);
    zv::kelvo_analytics::protocols::InstallInfo other = installed[0];
    other.uuid().setValue("00000000-0000-0000-0000-000000000001");
    const struct
    {
        const char* name;
        std::optional<zv::kelvo_analytics::protocols::InstallInfo> next;
        int nextToRun;
    } cases[] = {{"none", std::nullopt, -1}, {"the installed one", installed[0], 0}, {"one not installed", other, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QSignalSpy finished(&bridge(), &KelvoAnalyticsBridge::segmentationFinished);
        emit rig().m_engine->events().segmentationFinished(true, "stored", 12, c.next);
        ASSERT_TRUE(waitFor([&] { return finished.size() == 1; }));
        EXPECT_TRUE(finished[0][0].toBool());
        EXPECT_EQ(finished[0][1].toString(), "stored");
        EXPECT_EQ(finished[0][2].toInt(), 12);
        EXPECT_EQ(finished[0][3].toInt(), c.nextToRun);
    }
}

TEST(AnalyticsBridge, SpecialParametersReachTheEngineOnlyWhenTheyRead)
{
    ASSERT_TRUE(rig().preparedAgain());
    // Four clusters of the package's first one, each proposing threshold values of its own.
    const fs::path kept = rig().root() / "kept-special";
    fs::create_directories(kept);
    qputenv("KELVO_TEST_KEEP", QByteArray::fromStdString(kept.string()));
    ASSERT_TRUE(rig().createClusters(448)[0].toBool());
    qunsetenv("KELVO_TEST_KEEP");
    QJsonObject document =
        QJsonDocument::fromJson(QByteArray::fromStdString(readFile(kept / "clusters.json"))).object();
    const QJsonObject first = document["value"].toArray()[0].toObject();
    QJsonArray clusters;
    for (int c = 0; c < 4; ++c) {
        QJsonObject cluster = first;
        QJsonArray children = cluster["value"].toArray();
        QJsonObject parameter = children[0].toObject();
        QJsonArray parameterChildren = parameter["value"].toArray();
        for (int i = 0; i < parameterChildren.size(); ++i) {
            QJsonObject node = parameterChildren[i].toObject();
            if (node["name"].toString() == "values") {
                QJsonArray values;
                for (int v = 0; v < 3; ++v)
                    values.append(QJsonObject{{"name", "value"},
                                              {"displayname", ""},
                                              {"type", "string"},
                                              {"value", QString::number(0.2 + 0.05 * c + 0.01 * v)}});
                node["value"] = values;
                parameterChildren[i] = node;
            }
        }
        parameter["value"] = parameterChildren;
        children[0] = parameter;
        cluster["value"] = children;
        clusters.append(cluster);
    }
    document["value"] = clusters;
    const fs::path given = rig().root() / "four.json";
    writeFile(given, QJsonDocument(document).toJson().toStdString());
    qputenv("KELVO_TEST_CLUSTERS", QByteArray::fromStdString(given.string()));
    const QList<QVariant> four = rig().createClusters(448);
    qunsetenv("KELVO_TEST_CLUSTERS");
    ASSERT_TRUE(four[0].toBool());
    ASSERT_EQ(four[2].toJsonObject()["value"].toArray().size(), 4);

    const QJsonObject badThreshold{
        {"thresholds", QJsonArray{QJsonObject{{"fluoChannel", "DAPI"}, {"selectedThreshold", 3}}}}};
    const QJsonObject badResponse{
        {"biopops",
         QJsonArray{QJsonObject{{"name", "P"},
                                {"fluoResponses", QJsonArray{QJsonObject{{"channel", "DAPI"}, {"value", "maybe"}}}}}}}};
    const QJsonObject textId{{"clusters", QJsonArray{QJsonObject{{"clusterId", "three"}}}}};
    const QJsonObject onlyId{{"clusters", QJsonArray{QJsonObject{{"clusterId", 3}}}}};
    const struct
    {
        const char* name;
        QJsonObject parameters;
        bool reachesEngine;
        const char* logged;
        const char* maskValue;
    } cases[] = {
        {"no groupName", badThreshold, false, "Key not found: groupName", nullptr},
        {"a response that is none", badResponse, false, "Unknown response name: maybe", nullptr},
        {"a cluster id that is text", textId, false, "Cannot convert key clusterId", nullptr},
        {"only a cluster id", onlyId, true, nullptr, "0.35"},
        {"nothing", QJsonObject(), true, nullptr, nullptr},
    };
    const fs::path dumps = rig().root() / "dumps";
    fs::create_directories(dumps);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(dumps / "dump-processing_masks.json");
        qputenv("KELVO_TEST_DUMP", QByteArray::fromStdString((dumps / "dump-{step}.json").string()));
        zv::test::LogCapture log;
        QSignalSpy finished(&bridge(), &KelvoAnalyticsBridge::segmentationFinished);
        QSignalSpy deleted(&bridge(), &KelvoAnalyticsBridge::resultDeleted);
        bridge().runSegmentation(QString::fromLatin1(c.name), c.parameters);
        // A refusal is answered before the slot returns, with the logged cause.
        ASSERT_EQ(finished.size(), c.reachesEngine ? 0 : 1);
        // The engine serves its requests in order: the answer to a later one shows whether the
        // run was asked for.
        bridge().deleteSegmentationResult(100000);
        ASSERT_TRUE(waitFor([&] { return deleted.size() == 1; }));
        qunsetenv("KELVO_TEST_DUMP");
        ASSERT_EQ(finished.size(), 1);
        if (c.logged) {
            EXPECT_FALSE(finished[0][0].toBool());
            const std::string text = finished[0][1].toString().toStdString();
            EXPECT_EQ(text.rfind("Couldn't run segmentation: ", 0), 0u) << text;
            EXPECT_NE(text.find(c.logged), std::string::npos) << text;
            EXPECT_EQ(finished[0][2].toInt(), -1);
            EXPECT_TRUE(log.contains("Couldn't run segmentation: ", spdlog::level::err));
            EXPECT_TRUE(log.contains(c.logged)) << c.logged;
        }
        if (c.maskValue) {
            const std::string dump = readFile(dumps / "dump-processing_masks.json");
            EXPECT_NE(dump.find(c.maskValue), std::string::npos) << dump;
        }
    }
}

TEST(AnalyticsBridge, TheSetupOfAResultNamesItsProtocolCyclesLocationsAndGroups)
{
    const int result = rig().result();
    ASSERT_GT(result, 0);
    const QJsonObject setup = bridge().getSegmentationSetup(result);
    ASSERT_EQ(setup["name"].toString(), "segmentation_setup");
    EXPECT_EQ(child(setup, "segmentation_name")["value"].toString(), "first analysis");
    EXPECT_EQ(child(setup, "protocol_name")["value"].toString(), "Cell count");
    EXPECT_EQ(child(setup, "protocol_uuid")["value"].toString(), "6f1c2a4e-9b3d-4c57-8e21-0a7d5b9c3e10");
    EXPECT_EQ(child(setup, "cycle_first")["value"].toInt(), 0);
    EXPECT_EQ(child(setup, "cycle_last")["value"].toInt(), 1);
    EXPECT_EQ(child(setup, "save_path")["value"].toString().toStdString(), rig().segPath().string());
    // Every location the file lists, those of the run among them.
    EXPECT_GE(child(setup, "locations")["value"].toArray().size(), 4);
}

// Every name of the page's table of record keys for the analyses' records is a child of the record
// of its kind as the bridge gives it: a result's set-up and a location of it with its well, an
// entry of the results' list, a cluster and one of its representatives, the clustering's parameter
// values, a result's voxel size and the acquisition's settings.
TEST(AnalyticsBridge, TheAnalysesRecordsHaveEveryKeyThePageUses)
{
    // The clusters first: the selected protocol is the prepared segmentation's, until a result is
    // stored.
    ASSERT_TRUE(rig().prepared());
    const QList<QVariant> clustered = rig().createClusters(448);
    ASSERT_EQ(clustered.size(), 5);
    ASSERT_TRUE(clustered[0].toBool()) << clustered[1].toString().toStdString();
    const int result = rig().result();
    ASSERT_GT(result, 0);
    const auto key = zv::webpanel::test::pageRecordKeys(QStringLiteral(ZV_FRONTEND_SOURCES "/screens/setupRecords.ts"));
    ASSERT_TRUE(key.kinds.count("result")) << "no keys read from " ZV_FRONTEND_SOURCES "/screens/setupRecords.ts";
    const auto first = [](const QJsonObject& list) { return list["value"].toArray().first().toObject(); };
    const QJsonObject setup = bridge().getSegmentationSetup(result);
    const QJsonObject location = first(child(setup, key("segmentationSetup", "locations")));
    const QJsonObject cluster = first(clustered[2].toJsonObject());
    const std::map<QString, std::vector<QJsonObject>> records{
        {"segmentationSetup", {setup}},
        {"location", {location}},
        {"well", {child(location, key("location", "well"))}},
        {"result", {first(bridge().listSegmentationResults())}},
        {"cluster", {cluster}},
        {"representative", {first(child(cluster, key("cluster", "representatives")))}},
        {"parameterValues", {clustered[3].toJsonObject()}},
        {"voxelSize", {bridge().resultVoxelSize(result)}},
        {"settings", {bridge().getAcquisitionSettings()}},
    };
    for (const QString& kind : zv::webpanel::test::ANALYSIS_KINDS)
        EXPECT_TRUE(records.count(kind)) << kind.toStdString() << ": no record of the bridge for this kind";
    for (const auto& [kind, held] : records) {
        SCOPED_TRACE(kind.toStdString());
        const auto names = key.kinds.find(kind);
        ASSERT_NE(names, key.kinds.end()) << "no kind of the table";
        for (const QJsonObject& record : held) {
            const std::set<QString> children = zv::webpanel::test::childNames(record);
            ASSERT_FALSE(children.empty()) << "no children";
            for (const auto& [entry, name] : names->second)
                EXPECT_TRUE(children.count(name))
                    << entry.toStdString() << ": " << record["name"].toString().toStdString() << " has no child "
                    << name.toStdString();
        }
    }
}

// The acquisition's volumes have voxels of 0.1 x 0.1 x 0.2 um: its projections in the file keep
// them, and the page shows the result's areas in pixels with them.
TEST(AnalyticsBridge, AResultsVoxelSizeIsThatOfItsStoredProjections)
{
    const int result = rig().result();
    ASSERT_GT(result, 0);
    const QJsonObject voxel = bridge().resultVoxelSize(result);
    EXPECT_EQ(voxel["name"].toString(), "voxel_size");
    EXPECT_DOUBLE_EQ(child(voxel, "width")["value"].toDouble(), 1e-7);
    EXPECT_DOUBLE_EQ(child(voxel, "height")["value"].toDouble(), 1e-7);
    EXPECT_DOUBLE_EQ(child(voxel, "depth")["value"].toDouble(), 2e-7);
    EXPECT_TRUE(bridge().resultVoxelSize(result + 1000).isEmpty());
}

TEST(AnalyticsBridge, GroupsAreCreatedEditedAndDeletedOnTheLoadedResult)
{
    const int result = rig().result();
    ASSERT_GT(result, 0);
    bridge().getSegmentationSetup(result); // loads the result's groups
    const auto& locations = rig().locations();
    const int created = bridge().createAnalysisGroup(groupJson(0, "Left pair", {locations[0], locations[1]}));
    ASSERT_GE(created, 0);
    EXPECT_EQ(bridge().createAnalysisGroup(groupJson(0, "Same places", {locations[0], locations[1]})), -1);

    // The group's own id is not the one edited.
    EXPECT_TRUE(bridge().editAnalysisGroup(groupJson(created + 40, "Renamed", {locations[0]}), created));
    EXPECT_FALSE(bridge().editAnalysisGroup(groupJson(created, "Nobody", {locations[2]}), created + 1000));
    const QJsonArray groups = child(bridge().getSegmentationSetup(result), "analysis_groups")["value"].toArray();
    bool found = false;
    for (const QJsonValue& group : groups) {
        if (child(group.toObject(), "id")["value"].toInt() == created) {
            found = true;
            EXPECT_EQ(child(group.toObject(), "area_name")["value"].toString(), "Renamed");
            EXPECT_EQ(child(group.toObject(), "locations")["value"].toArray().size(), 1);
        }
    }
    EXPECT_TRUE(found);
    EXPECT_TRUE(bridge().deleteAnalysisGroup(created));
    EXPECT_FALSE(bridge().deleteAnalysisGroup(created));
}

TEST(AnalyticsBridge, GroupJsonThatIsNoGroupIsRefusedWithoutTheEngine)
{
    const int result = rig().result();
    ASSERT_GT(result, 0);
    bridge().getSegmentationSetup(result);
    QJsonObject noName = groupJson(0, "Unnamed", {rig().locations()[3]});
    QJsonArray children;
    for (const QJsonValue& node : noName["value"].toArray()) {
        if (node.toObject()["name"].toString() != "area_name")
            children.append(node);
    }
    noName["value"] = children;
    const QJsonObject text = propertyToQJson(SimpleProperty<std::string>("x", "analysis_group", ""));
    const struct
    {
        const char* name;
        QJsonObject json;
        const char* logged;
    } cases[] = {
        {"without area_name", noName, "area_name not found in property analysis_group"},
        {"a text", text, "Couldn't create analysis group: "},
        {"nothing", QJsonObject(), "Couldn't create analysis group: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zv::test::LogCapture log;
        EXPECT_EQ(bridge().createAnalysisGroup(c.json), -1);
        EXPECT_TRUE(log.contains("Couldn't create analysis group: ", spdlog::level::err));
        EXPECT_TRUE(log.contains(c.logged)) << c.logged;
        EXPECT_FALSE(bridge().editAnalysisGroup(c.json, 1));
        EXPECT_TRUE(log.contains("Couldn't edit analysis group", spdlog::level::err));
    }
}

TEST(AnalyticsBridge, PopulationsCarryHashColoursAndBioPopulationsKeepTheFirstResponse)
{
    const int result = rig().result();
    ASSERT_GT(result, 0);
    const QJsonArray populations = bridge().listPopulations(result);
    ASSERT_FALSE(populations.isEmpty());
    const QJsonObject cell = populations[0].toObject();
    EXPECT_EQ(cell["name"].toString(), "Cell");
    EXPECT_TRUE(cell["id"].isDouble());
    for (const QJsonValue& legend : cell["legends"].toArray()) {
        EXPECT_TRUE(legend.toObject()["color"].toString().startsWith("#"));
        EXPECT_TRUE(legend.toObject().contains("label"));
    }

    const QJsonArray pops{
        QJsonObject{{"name", "Bright"},
                    {"fluoResponses", QJsonArray{QJsonObject{{"channel", "DAPI"}, {"value", "positive"}},
                                                 QJsonObject{{"channel", "DAPI"}, {"value", "negative"}},
                                                 QJsonObject{{"channel", "FITC"}, {"value", "disregarded"}}}}}};
    ASSERT_TRUE(bridge().setBioPopulations(result, pops));
    const QJsonArray listed = bridge().listBioPopulations(result);
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed[0].toObject()["name"].toString(), "Bright");
    const QJsonArray expectedResponses{QJsonObject{{"channel", "DAPI"}, {"value", "positive"}},
                                       QJsonObject{{"channel", "FITC"}, {"value", "disregarded"}}};
    EXPECT_EQ(
        QJsonDocument(listed[0].toObject()["fluoResponses"].toArray()).toJson(QJsonDocument::Compact).toStdString(),
        QJsonDocument(expectedResponses).toJson(QJsonDocument::Compact).toStdString());

    zv::test::LogCapture log;
    const QJsonArray wrong{
        QJsonObject{{"name", "Odd"}, {"fluoResponses", QJsonArray{QJsonObject{{"channel", "DAPI"}, {"value", "x"}}}}}};
    EXPECT_FALSE(bridge().setBioPopulations(result, wrong));
    EXPECT_TRUE(log.contains("Can't set bio populations: Unknown response name: x", spdlog::level::err));
    EXPECT_EQ(bridge().listBioPopulations(result).size(), 1);
}

TEST(AnalyticsBridge, MetricsPlotsAndThePlateViewOfAResult)
{
    const int result = rig().result();
    ASSERT_GT(result, 0);
    bridge().getSegmentationSetup(result);
    QSignalSpy metrics(&bridge(), &KelvoAnalyticsBridge::plottingMetrics);
    QSignalSpy groups(&bridge(), &KelvoAnalyticsBridge::plottingData);
    QSignalSpy wells(&bridge(), &KelvoAnalyticsBridge::plottingDataPerWell);
    QSignalSpy plate(&bridge(), &KelvoAnalyticsBridge::plateViewComputed);
    bridge().listMetrics(result);
    bridge().getPlottingData(result);
    bridge().getPlottingDataPerWell(result);
    ASSERT_TRUE(waitFor([&] { return metrics.size() == 1 && groups.size() == 1 && wells.size() == 1; }));
    ASSERT_TRUE(metrics[0][0].toBool());
    const QJsonArray metricList = metrics[0][2].toJsonArray();
    ASSERT_FALSE(metricList.isEmpty());
    const QJsonObject metric = metricList[0].toObject();
    for (const char* key : {"id", "name", "group", "autoscale", "description", "populations"})
        EXPECT_TRUE(metric.contains(key)) << key;
    EXPECT_TRUE(groups[0][0].toBool());
    ASSERT_TRUE(wells[0][0].toBool());

    // The location without its second cycle has no value there: the channel's writer sends it
    // as null.
    const QByteArray onChannel = QJsonDocument(wells[0][2].toJsonArray()).toJson(QJsonDocument::Compact);
    EXPECT_TRUE(onChannel.contains("null")) << onChannel.toStdString();
    EXPECT_FALSE(onChannel.contains("nan"));

    const int population = bridge().listPopulations(result)[0].toObject()["id"].toInt();
    QStringList wellNames;
    for (const auto& location : rig().locations())
        wellNames.append(QString::fromStdString(location.well().wellName()));
    wellNames.removeDuplicates();
    // A metric measured on the objects (the count is not stored per well).
    QString metricName;
    for (const QJsonValue& entry : metricList) {
        if (entry.toObject()["name"].toString() != "Count" && !entry.toObject()["populations"].toArray().isEmpty()) {
            metricName = entry.toObject()["name"].toString();
            break;
        }
    }
    ASSERT_FALSE(metricName.isEmpty());
    zv::test::LogCapture log;
    bridge().getPlateView(result, metricName, -1, population, wellNames, QString(), 1.0);
    ASSERT_TRUE(waitFor([&] { return plate.size() == 1; }));
    EXPECT_TRUE(log.contains("filtering pop id: -1"));
    EXPECT_EQ(plate[0][1].toString(), "Plateview computed.");
    const QJsonObject view = plate[0][2].toJsonObject();
    EXPECT_EQ(view.keys(), (QStringList{"height", "src", "width"}));
    ASSERT_TRUE(plate[0][0].toBool());
    const QImage image = QImage::fromData(QByteArray::fromBase64(view["src"].toString().toLatin1()));
    ASSERT_FALSE(image.isNull());
    EXPECT_GT(view["width"].toInt(), 0);
    EXPECT_GT(view["height"].toInt(), 0);

    // A filtering population of 0 or less is none; a positive one is passed on.
    for (const auto& [filtering, logged] :
         {std::pair{0, "filtering pop id: -1"}, std::pair{3, "filtering pop id: 3"}}) {
        SCOPED_TRACE(filtering);
        log.clear();
        QSignalSpy again(&bridge(), &KelvoAnalyticsBridge::plateViewComputed);
        bridge().getPlateView(result, metricName, filtering, population, wellNames, QString(), 1.0);
        ASSERT_TRUE(waitFor([&] { return again.size() == 1; }));
        EXPECT_TRUE(log.contains(logged)) << logged;
        EXPECT_EQ(again[0][2].toJsonObject().keys(), (QStringList{"height", "src", "width"}));
    }
}

TEST(AnalyticsBridge, WellNamesThatReadAsNoWellAreAnsweredAsFailures)
{
    zv::test::LogCapture log;
    QSignalSpy filtered(&bridge(), &KelvoAnalyticsBridge::plottingFilteredDataPerWell);
    QSignalSpy plate(&bridge(), &KelvoAnalyticsBridge::plateViewComputed);
    bridge().getFilteredPlottingDataPerWell(1, "Area", 1, {"B3", "row 2"}, QJsonArray{1});
    bridge().getPlateView(1, "Area", -1, 1, {"11"}, QString(), 1.0);
    ASSERT_EQ(filtered.size(), 1);
    EXPECT_FALSE(filtered[0][0].toBool());
    EXPECT_TRUE(filtered[0][2].toJsonArray().isEmpty());
    ASSERT_EQ(plate.size(), 1);
    EXPECT_FALSE(plate[0][0].toBool());
    EXPECT_EQ(plate[0][1].toString(), "Plateview computed.");
    EXPECT_EQ(plate[0][2].toJsonObject(), (QJsonObject{{"width", 0}, {"height", 0}, {"src", ""}}));
    EXPECT_TRUE(log.contains("Cannot return a valid well address for row 2", spdlog::level::err));
}

TEST(AnalyticsBridge, HiddenMetricsAnswerTheWholeSetInAscendingOrder)
{
    const QList<int> before = bridge().metricsToHide();
    EXPECT_TRUE(before.isEmpty());
    EXPECT_EQ(bridge().addMetricToHide(9), (QList<int>{9}));
    EXPECT_EQ(bridge().addMetricToHide(3), (QList<int>{3, 9}));
    EXPECT_EQ(bridge().addMetricToHide(9), (QList<int>{3, 9}));
    EXPECT_EQ(bridge().removeMetricToHide(4), (QList<int>{3, 9}));
    EXPECT_EQ(bridge().removeMetricToHide(9), (QList<int>{3}));
    EXPECT_EQ(bridge().metricsToHide(), (QList<int>{3}));
    bridge().removeMetricToHide(3);
}

/// Catches the folders that the bridge hands to the desktop.
class FolderCatcher : public QObject
{
    Q_OBJECT
public:
    FolderCatcher() { QDesktopServices::setUrlHandler("file", this, "open"); }
    ~FolderCatcher() override { QDesktopServices::unsetUrlHandler("file"); }
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened.append(url); }
};

TEST(AnalyticsBridge, TheFolderOfASavedFileIsOpenedAndAMissingOneOnlyLogged)
{
    const fs::path folder = rig().root() / "plots";
    fs::create_directories(folder);
    FolderCatcher catcher;
    bridge().openFolder(QString::fromStdString((folder / "plot.png").string()));
    ASSERT_EQ(catcher.opened.size(), 1);
    EXPECT_EQ(catcher.opened[0], QUrl::fromLocalFile(QString::fromStdString(folder.string())));

    zv::test::LogCapture log;
    const QString missing = QString::fromStdString((rig().root() / "gone" / "plot.png").string());
    bridge().openFolder(missing);
    EXPECT_EQ(catcher.opened.size(), 1);
    EXPECT_TRUE(log.contains("Cannot open parent folder of " + missing.toStdString(), spdlog::level::err));
}

TEST(AnalyticsBridge, ASnapshotIsWrittenWholeOnlyToAChosenFileAndABadOneLeavesItAsItWas)
{
    const fs::path folder = rig().root() / "snapshots";
    fs::create_directories(folder);
    const QByteArray picture = [] {
        QImage image(8, 4, QImage::Format_RGB32);
        image.fill(Qt::blue);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    }();
    const QString valid = QString::fromLatin1(picture.toBase64());
    const auto path = [&](const char* name) { return QString::fromStdString((folder / name).string()); };
    for (const char* chosen : {"kept.png", "plot.png", "plot.svg", "notes.txt"})
        rememberSaveDialogPath(path(chosen));
    rememberSaveDialogPath(QString::fromStdString((rig().root() / "missing" / "plot.png").string()));
    writeFile(folder / "kept.png", "previous bytes");
    writeFile(folder / "other.png", "previous bytes");

    const struct
    {
        const char* name;
        QString file;
        QString payload;
        bool saved;
    } cases[] = {
        {"an empty payload", path("kept.png"), QString(), false},
        {"a payload outside the alphabet", path("kept.png"), valid.left(8) + "*!" + valid.mid(8), false},
        {"a file no dialog returned", path("other.png"), valid, false},
        {"a chosen file of another kind", path("notes.txt"), valid, false},
        {"a chosen file in a missing folder", QString::fromStdString((rig().root() / "missing" / "plot.png").string()),
         valid, false},
        {"a chosen png", path("plot.png"), valid, true},
        {"a chosen svg", path("plot.svg"), QString::fromLatin1(QByteArray("<svg/>").toBase64()), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = c.file.toStdString();
        const bool existed = fs::exists(file);
        const std::string before = existed ? readFile(file) : std::string();
        zv::test::LogCapture log;
        EXPECT_EQ(bridge().savePlotSnapshot(c.file, c.payload), c.saved);
        if (c.saved) {
            EXPECT_EQ(QByteArray::fromStdString(readFile(file)),
                      QByteArray::fromBase64(c.payload.toLatin1(), QByteArray::AbortOnBase64DecodingErrors));
        } else {
            EXPECT_EQ(fs::exists(file), existed);
            if (existed) {
                EXPECT_EQ(readFile(file), before);
            }
            EXPECT_FALSE(log.lines().empty());
        }
    }
    EXPECT_FALSE(fs::exists(rig().root() / "missing"));
    // Nothing but the written files is left in the folder (no temporary of the atomic write).
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"kept.png", "other.png", "plot.png", "plot.svg"}));
}

TEST(AnalyticsBridge, ExitClosesTheSegmentation)
{
    ASSERT_TRUE(rig().prepared());
    ASSERT_TRUE(rig().m_store.hasSegmentationOpen());
    EXPECT_TRUE(rig().closed());
}

} // namespace
} // namespace zv::webpanel::analytics_testing

#include "AnalyticsBridgeTest.moc"
