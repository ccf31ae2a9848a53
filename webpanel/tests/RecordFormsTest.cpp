#include <webpanel/QJsonSerializer.h>
#include <webpanel/RecordForms.h>

#include <kelvo_analytics/AnalysisGroup.h>
#include <kelvo_analytics/ClusterInfo.h>
#include <kelvo_analytics/SegmentationSetup.h>
#include <kelvo_analytics/protocols/InstallInfo.h>

#include <definitions/stage/Location.h>
#include <definitions/stage/LocationList.h>
#include <definitions/stage/WellAddress.h>
#include <foundation/DateTime.h>
#include <framestore/annotations/RIVol.h>
#include <properties/ValidationError.h>
#include <zvtools/Exception.h>
#include <zvtools/JsonSerializer.h>

#include <testsupport/LogCapture.h>

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zv::webpanel {
namespace {

using kelvo_analytics::AnalysisGroup;
using kelvo_analytics::AnalysisGroupList;
using kelvo_analytics::ClusterInfo;
using ClusterId = kelvo_analytics::IKelvoAnalytics::ClusterId;

/// The committed form of a record, tests/data/<name>.json; ZV_UPDATE_GOLDEN=1 rewrites it from
/// what the code writes now (review the difference before committing it).
QJsonObject golden(const std::string& name, const QJsonObject& actual)
{
    const QString path = QStringLiteral(ZV_WEBPANEL_TEST_DATA "/") + QString::fromStdString(name) + ".json";
    if (const char* update = std::getenv("ZV_UPDATE_GOLDEN"); update && std::string(update) == "1") {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(actual).toJson(QJsonDocument::Indented));
    }
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return QJsonDocument::fromJson(file.readAll()).object();
}

/// The same tree as the tools library's JSON writer gives, which the rest of the system reads.
void expectSameAsPropertyJson(const Property& property, const QJsonObject& json)
{
    EXPECT_EQ(json, QJsonDocument::fromJson(propertyToByteArray(property)).object());
}

std::vector<QString> childNames(const QJsonObject& node)
{
    std::vector<QString> names;
    for (const QJsonValue& child : node["value"].toArray())
        names.push_back(child.toObject()["name"].toString());
    return names;
}

Location location(int x, int y, int number, double width)
{
    return Location(WellAddress(x, y, "well"), Position(Distance(width), Distance(-2e-4), Distance(1e-6)), number,
                    "location", "Location " + std::to_string(number));
}

TEST(RecordForms, WellB3IsRowOneColumnTwo)
{
    const QJsonObject json = propertyToQJson(WellAddress(1, 2, ""));
    EXPECT_EQ(json, golden("well_address", json));
    expectSameAsPropertyJson(WellAddress(1, 2, ""), json);
    EXPECT_EQ(json["name"].toString(), "well_address");
    EXPECT_EQ(childNames(json), (std::vector<QString>{"x", "y"}));
    EXPECT_EQ(json["value"].toArray()[0].toObject()["value"].toInt(), 1);
    EXPECT_EQ(json["value"].toArray()[1].toObject()["value"].toInt(), 2);
    const WellAddress back(*std::dynamic_pointer_cast<GroupProperty>(propertyFromQJson(json)));
    EXPECT_TRUE(back == WellAddress(1, 2, ""));
}

TEST(RecordForms, LocationAndLocationListTrees)
{
    const QJsonObject one = propertyToQJson(location(0, 3, 2, 1.5e-4));
    EXPECT_EQ(one, golden("location", one));
    expectSameAsPropertyJson(location(0, 3, 2, 1.5e-4), one);
    EXPECT_EQ(one["name"].toString(), "location");
    EXPECT_EQ(childNames(one), (std::vector<QString>{"well", "position", "numberWithinWell"}));
    const QJsonObject position = one["value"].toArray()[1].toObject();
    EXPECT_EQ(childNames(position), (std::vector<QString>{"width", "height", "depth"}));
    EXPECT_DOUBLE_EQ(position["value"].toArray()[0].toObject()["value"].toDouble(), 1.5e-4);
    EXPECT_EQ(one["value"].toArray()[2].toObject()["displayname"].toString(), "# Within Well");

    const LocationList list(std::vector<Location>{location(0, 3, 2, 1.5e-4), location(7, 11, 0, 0.0)});
    const QJsonObject many = propertyToQJson(list);
    EXPECT_EQ(many, golden("location_list", many));
    expectSameAsPropertyJson(list, many);
    EXPECT_EQ(many["name"].toString(), "locations");
    ASSERT_EQ(many["value"].toArray().size(), 2);
    const LocationList back(*std::dynamic_pointer_cast<GroupProperty>(propertyFromQJson(many)));
    EXPECT_TRUE(back == list);

    const QJsonObject empty = propertyToQJson(LocationList());
    EXPECT_EQ(empty["name"].toString(), "locations");
    EXPECT_EQ(empty["value"], QJsonValue(QJsonArray()));
    EXPECT_EQ(LocationList(*std::dynamic_pointer_cast<GroupProperty>(propertyFromQJson(empty))).size(), 0u);
}

TEST(RecordForms, ATreeOfAnotherShapeIsNotALocationList)
{
    QJsonObject json = propertyToQJson(LocationList(location(0, 0, 0, 0.0)));
    QJsonArray elements = json["value"].toArray();
    QJsonObject element = elements[0].toObject();
    QJsonArray children = element["value"].toArray();
    children.removeAt(0); // no "well"
    element["value"] = children;
    elements[0] = element;
    json["value"] = elements;
    const auto group = std::dynamic_pointer_cast<GroupProperty>(propertyFromQJson(json));
    ASSERT_TRUE(group);
    EXPECT_THROW(LocationList{*group}, ValidationError);
}

TEST(RecordForms, AnalysisGroupAndItsList)
{
    const AnalysisGroup group(4, "Treated", LocationList(location(1, 1, 0, 0.0)));
    const QJsonObject one = propertyToQJson(group);
    EXPECT_EQ(one, golden("analysis_group", one));
    EXPECT_EQ(one["name"].toString(), "analysis_group");
    EXPECT_EQ(childNames(one), (std::vector<QString>{"id", "area_name", "locations"}));

    const AnalysisGroupList list(std::vector<AnalysisGroup>{group, AnalysisGroup(5, "Control", LocationList())});
    const QJsonObject many = propertyToQJson(list);
    EXPECT_EQ(many, golden("analysis_groups", many));
    expectSameAsPropertyJson(list, many);
    EXPECT_EQ(many["name"].toString(), "analysis_groups");
    const AnalysisGroupList back(*std::dynamic_pointer_cast<GroupProperty>(propertyFromQJson(many)));
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1].areaName().value(), "Control");
    EXPECT_TRUE(back[0] == group);
}

QJsonObject withoutImages(QJsonObject node)
{
    if (node["name"].toString() == "image" && node["type"].toString() == "string")
        node["value"] = "<png>";
    if (node["value"].isArray()) {
        QJsonArray children = node["value"].toArray();
        for (auto child = children.begin(); child != children.end(); ++child)
            *child = withoutImages(child->toObject());
        node["value"] = children;
    }
    return node;
}

TEST(RecordForms, ClusterList)
{
    auto volume = [](double minRI, double maxRI) {
        return annotations::RIVol(annotations::RIVol::VoxelSize(Distance(1.5e-7), Distance(1.5e-7), Distance(2e-7)), 96,
                                  "water", RIType(1.333), RIType(minRI), RIType(maxRI), false, false, 95, 120.5,
                                  annotations::Annotations());
    };
    QImage image(3, 2, QImage::Format_RGB32);
    image.fill(Qt::red);
    ListProperty<ClusterInfo> clusters(
        {ClusterInfo(ClusterId(0), {{image, volume(1.30, 1.40)}, {image, volume(1.31, 1.45)}}, 12),
         ClusterInfo(ClusterId(3), {}, 0)},
        "cluster_list", "");
    clusters.setDisplayName(""); // as the analytics bridge sends it
    const QJsonObject json = propertyToQJson(clusters);
    EXPECT_EQ(withoutImages(json), golden("cluster_list", withoutImages(json)));
    expectSameAsPropertyJson(clusters, json);
    EXPECT_EQ(json["name"].toString(), "cluster_list");
    EXPECT_EQ(json["displayname"].toString(), "");
    const QJsonObject first = json["value"].toArray()[0].toObject();
    EXPECT_EQ(first["name"].toString(), "cluster");
    EXPECT_EQ(childNames(first), (std::vector<QString>{"id", "representativeImages", "nbOfImages"}));
    const QJsonObject representative = first["value"].toArray()[1].toObject()["value"].toArray()[0].toObject();
    EXPECT_EQ(childNames(representative), (std::vector<QString>{"image", "min_ri_value", "max_ri_value"}));
    const QImage decoded = QImage::fromData(
        QByteArray::fromBase64(representative["value"].toArray()[0].toObject()["value"].toString().toLatin1()), "PNG");
    EXPECT_EQ(decoded.size(), image.size());
    EXPECT_EQ(decoded.pixelColor(0, 0), QColor(Qt::red));
}

TEST(RecordForms, SegmentationSetupHasItsFifteenChildrenInOrder)
{
    const kelvo_analytics::SegmentationSetup setup(
        0, 9, 3, LocationList(location(2, 4, 1, 5e-5)), 2, RIType(1.337), "CellCount",
        "6f1c1f4e-5d59-4a53-9a5c-3b1f7f1a0c11", "1.2.0", boost::filesystem::path("/data/run 1/result.seg"), "first",
        "diameter", "HeLa", AnalysisGroupList(AnalysisGroup(1, "All", LocationList())),
        "0b2f7f0e-4a51-4c35-8e8e-2d1bfb8c8f21");
    const QJsonObject json = propertyToQJson(setup);
    EXPECT_EQ(json, golden("segmentation_setup", json));
    expectSameAsPropertyJson(setup, json);
    EXPECT_EQ(json["name"].toString(), "segmentation_setup");
    EXPECT_EQ(childNames(json),
              (std::vector<QString>{"cycle_first", "cycle_last", "cycle_stride", "locations", "measurement_number",
                                    "mounting_medium_ri", "protocol_name", "protocol_uuid", "protocol_version",
                                    "save_path", "segmentation_name", "segmentation_param_name", "selected_cell_type",
                                    "analysis_groups", "wellplate_uuid"}));
    const kelvo_analytics::SegmentationSetup back(*std::dynamic_pointer_cast<GroupProperty>(propertyFromQJson(json)));
    EXPECT_EQ(back.savePath().value(), boost::filesystem::path("/data/run 1/result.seg"));
    EXPECT_DOUBLE_EQ(double(back.mountingMediumRI().value()), 1.337);
}

TEST(RecordForms, HandBuiltFormsWritten)
{
    using namespace kelvo_analytics::protocols;
    const auto installed = dateTimeFromIsoString("2024-03-05T10:20:30Z");
    const InstallInfo info("Cell count", "6f1c1f4e-5d59-4a53-9a5c-3b1f7f1a0c11", ProtocolType::MIP, installed,
                           "/p/cellcount.ka", ProtocolVersion(1, 2), 7, installed, 3, "", "3.7.4",
                           ParentProtocolInfo());
    EXPECT_EQ(installedProtocolToJson(info),
              QJsonDocument::fromJson(R"({"name":"Cell count","version":")"
                                      + QByteArray::fromStdString(info.fullVersion().toString("."))
                                      + R"(","installDate":"2024-03-05T10:20:30Z"})")
                  .object());
    EXPECT_EQ(installedProtocolToJson(info)["version"].toString(), "1.2");

    EXPECT_EQ(plateViewToJson(640, 480, "data:image/png;base64,AAAA"),
              QJsonDocument::fromJson(R"({"width":640,"height":480,"src":"data:image/png;base64,AAAA"})").object());
}

QJsonObject parse(const char* text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

/// Runs read and answers the exception's text ("" when none).
std::string failureOf(const std::function<void()>& read)
{
    try {
        read();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

TEST(RecordForms, ClusterChoiceReadingRules)
{
    auto [id, index] = clusterChoiceFromJson(parse(R"({"clusterId":4})"));
    EXPECT_EQ(id.value(), 4u);
    EXPECT_EQ(index.value(), 0u);
    std::tie(id, index) = clusterChoiceFromJson(parse(R"({"clusterId":2,"clusterParameterIndex":5})"));
    EXPECT_EQ(id.value(), 2u);
    EXPECT_EQ(index.value(), 5u);
    std::tie(id, index) = clusterChoiceFromJson(parse("{}"));
    EXPECT_EQ(id.value(), 0u);

    const std::pair<const char*, std::string> failures[] = {
        {R"({"clusterId":"first"})", "Cannot convert key clusterId, type=QString to int"},
        {R"({"clusterId":[1]})", "Cannot convert key clusterId, type=QVariantList to int"},
        {R"({"clusterId":-1})", "Negative cluster id or parameter index"},
    };
    for (const auto& [text, message] : failures) {
        SCOPED_TRACE(text);
        EXPECT_EQ(failureOf([&] { clusterChoiceFromJson(parse(text)); }), message);
    }
}

TEST(RecordForms, ThresholdReadingRules)
{
    const ThresholdChoice choice =
        thresholdFromJson(parse(R"({"groupName":"Treated","fluoChannel":"FITC","selectedThreshold":37})"));
    EXPECT_EQ(choice.groupName, "Treated");
    EXPECT_EQ(choice.channel, FluoChannel::GFP);
    EXPECT_EQ(choice.threshold, 37);

    test::LogCapture log;
    const std::pair<const char*, std::string> failures[] = {
        {R"({"groupName":"Treated","fluoChannel":"FITC"})", "Key not found: selectedThreshold"},
        {R"({"fluoChannel":"FITC","selectedThreshold":1})", "Key not found: groupName"},
        {R"({"groupName":"T","fluoChannel":"Purple","selectedThreshold":1})", "Unknown channel name: Purple"},
        {R"({"groupName":"T","fluoChannel":"FITC","selectedThreshold":"many"})",
         "Cannot convert key selectedThreshold, type=QString to int"},
    };
    for (const auto& [text, message] : failures) {
        SCOPED_TRACE(text);
        EXPECT_EQ(failureOf([&] { thresholdFromJson(parse(text)); }), message);
    }
    EXPECT_TRUE(log.contains("Key not found: selectedThreshold", spdlog::level::err));
    EXPECT_TRUE(log.contains("[Webpanel"));
}

TEST(RecordForms, BioPopulationAndFluoResponseReadingRules)
{
    const kelvo_analytics::BioPopulation population = bioPopulationFromJson(parse(R"({"name":"Infected",
        "fluoResponses":[{"channel":"DAPI","value":"positive"},{"channel":"TRITC","value":"negative"},
                         {"channel":"Cy5","value":"disregarded"}]})"));
    EXPECT_EQ(population.id, -1);
    EXPECT_EQ(population.name, "Infected");
    const std::map<FluoChannel, storage::FluoChannelResponse> expected = {
        {FluoChannel::DAPI, storage::FluoChannelResponse::Positive},
        {FluoChannel::OFP, storage::FluoChannelResponse::Negative},
        {FluoChannel::RFP, storage::FluoChannelResponse::Disregarded}};
    EXPECT_EQ(population.channels, expected);

    const std::pair<const char*, std::string> failures[] = {
        {R"({"name":"P","fluoResponses":[{"channel":"DAPI","value":"maybe"}]})", "Unknown response name: maybe"},
        {R"({"name":"P","fluoResponses":[{"channel":"DAPI"}]})", "Key not found: value"},
        {R"({"name":"P","fluoResponses":[{"value":"positive"}]})", "Key not found: channel"},
        {R"({"name":"P"})", "Key not found: fluoResponses"},
        {R"({"fluoResponses":[]})", "Key not found: name"},
        {R"({"name":"P","fluoResponses":{"channel":"DAPI"}})",
         "Cannot convert key fluoResponses, type=QVariantMap to QJsonArray"},
    };
    for (const auto& [text, message] : failures) {
        SCOPED_TRACE(text);
        EXPECT_EQ(failureOf([&] { bioPopulationFromJson(parse(text)); }), message);
    }
}

} // namespace
} // namespace zv::webpanel
