#include <kelvo_analytics/AnalysisGroup.h>
#include <kelvo_analytics/SegmentationResult.h>
#include <kelvo_analytics/SegmentationSetup.h>

#include <foundation/DateTime.h>
#include <properties/ChildAccess.h>
#include <testsupport/Expect.h>
#include <zvtools/JsonSerializer.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

namespace zv::kelvo_analytics {
namespace {

using storage::detail::SegmentationResult;
using storage::detail::SegmentationResultList;
using Children = GroupProperty::Children;

Location place(int x, int y, int number)
{
    return Location(WellAddress(x, y, ""), Position(), number, "location", "Location");
}

LocationList twoPlaces()
{
    return LocationList(std::vector<Location>{place(1, 2, 0), place(3, 4, 1)});
}

AnalysisGroup sampleGroup(int id = 4, const std::string& area = "A1")
{
    return AnalysisGroup(id, area, twoPlaces());
}

SegmentationResult sampleResult(long long id = 7)
{
    return SegmentationResult(id, "cells", dateTimeFromIsoString("2023-04-05T06:07:08"), "Cell count", "2.1",
                              "diameter", "12");
}

SegmentationSetup sampleSetup()
{
    return SegmentationSetup(0, 9, 3, twoPlaces(), 2, RIType(1.337), "Cell count",
                             "1b4e28ba-2fa1-11d2-883f-0016d3cca427", "2.1",
                             boost::filesystem::path("/data/run 1/result.seg"), "first run", "diameter", "HeLa",
                             AnalysisGroupList(std::vector<AnalysisGroup>{sampleGroup(1), sampleGroup(2, "B")}),
                             "5f1d1c2e-3a4b-4c5d-8e9f-0a1b2c3d4e5f");
}

/// The message a failed cast gives on this platform.
std::string badCastText()
{
    try {
        const Property& text = SimpleProperty<std::string>("x", "x", "");
        (void)dynamic_cast<const NumericProperty<int>&>(text);
    } catch (const std::bad_cast& e) {
        return e.what();
    }
    return "no bad_cast";
}

/// The group's children without the one of that key; with replacement in its place when given.
GroupProperty without(const GroupProperty& group, const std::string& key,
                      const std::shared_ptr<Property>& replacement = nullptr, const std::string& name = std::string())
{
    Children children;
    for (const auto& child : group.value()) {
        if (child->name() != key)
            children.push_back(child->clone());
        else if (replacement)
            children.push_back(replacement);
    }
    return GroupProperty(children, name.empty() ? group.name() : name, group.displayName());
}

std::vector<std::string> keysOf(const GroupProperty& group)
{
    std::vector<std::string> keys;
    for (const auto& child : group.value())
        keys.push_back(child->name());
    return keys;
}

struct RecordRow
{
    const char* record;
    std::function<std::shared_ptr<Property>()> make;
    std::function<std::shared_ptr<Property>(const GroupProperty&)> read;
    std::string key;
    std::vector<std::string> childKeys;
};

template <class R>
std::function<std::shared_ptr<Property>(const GroupProperty&)> readerOf()
{
    return [](const GroupProperty& group) { return std::make_shared<R>(group); };
}

std::vector<RecordRow> recordTable()
{
    return {
        {"AnalysisGroup",
         [] { return std::make_shared<AnalysisGroup>(sampleGroup()); },
         readerOf<AnalysisGroup>(),
         "analysis_group",
         {"id", "area_name", "locations"}},
        {"AnalysisGroupList",
         [] {
             return std::make_shared<AnalysisGroupList>(
                 std::vector<AnalysisGroup>{sampleGroup(1), sampleGroup(2, "B")});
         },
         readerOf<AnalysisGroupList>(),
         "analysis_groups",
         {"analysis_group", "analysis_group"}},
        {"SegmentationResult",
         [] { return std::make_shared<SegmentationResult>(sampleResult()); },
         readerOf<SegmentationResult>(),
         "segmentation_result",
         {"result_id", "name", "timestamp", "protocol_name", "protocol_version", "segmentation_param_name",
          "segmentation_param_value"}},
        {"SegmentationResultList",
         [] {
             return std::make_shared<SegmentationResultList>(
                 std::vector<SegmentationResult>{sampleResult(1), sampleResult(2)});
         },
         readerOf<SegmentationResultList>(),
         "segmentation_results",
         {"segmentation_result", "segmentation_result"}},
        {"SegmentationSetup",
         [] { return std::make_shared<SegmentationSetup>(sampleSetup()); },
         readerOf<SegmentationSetup>(),
         "segmentation_setup",
         {"cycle_first", "cycle_last", "cycle_stride", "locations", "measurement_number", "mounting_medium_ri",
          "protocol_name", "protocol_uuid", "protocol_version", "save_path", "segmentation_name",
          "segmentation_param_name", "selected_cell_type", "analysis_groups", "wellplate_uuid"}},
    };
}

TEST(ExportedRecordsTest, RecordsAreNamedByTheirKeyWithTheirChildrenInOrder)
{
    EXPECT_EQ(AnalysisGroup::prop_key(), "analysis_group");
    EXPECT_EQ(AnalysisGroupList::prop_key(), "analysis_groups");
    EXPECT_EQ(SegmentationResult::prop_key(), "segmentation_result");
    EXPECT_EQ(SegmentationResultList::prop_key(), "segmentation_results");
    EXPECT_EQ(SegmentationSetup::prop_key(), "segmentation_setup");
    for (const RecordRow& row : recordTable()) {
        SCOPED_TRACE(row.record);
        const auto record = row.make();
        const auto& group = dynamic_cast<const GroupProperty&>(*record);
        EXPECT_EQ(group.name(), row.key);
        EXPECT_EQ(group.displayName(), "");
        EXPECT_EQ(group.type(), "group");
        EXPECT_EQ(keysOf(group), row.childKeys);
        for (const auto& child : group.value())
            EXPECT_EQ(child->displayName(), "") << child->name();
    }
}

TEST(ExportedRecordsTest, FirstGenerationJsonReadsBackAsAnEqualRecord)
{
    for (const RecordRow& row : recordTable()) {
        SCOPED_TRACE(row.record);
        const auto original = row.make();
        const QByteArray json = propertyToByteArray(*original);

        // Qt's reader, independent of the writer: one object named by the key, children in order.
        const QJsonObject object = QJsonDocument::fromJson(json).object();
        EXPECT_EQ(object.value("name").toString().toStdString(), row.key);
        EXPECT_EQ(object.value("type").toString(), "group");
        std::vector<std::string> keys;
        for (const auto& child : object.value("value").toArray())
            keys.push_back(child.toObject().value("name").toString().toStdString());
        EXPECT_EQ(keys, row.childKeys);

        const auto stored = byteArrayToProperty(json);
        const auto read = row.read(dynamic_cast<const GroupProperty&>(*stored));
        EXPECT_EQ(*read, *original) << read->str() << "\n" << original->str();
        EXPECT_EQ(typeid(*read), typeid(*original));
        EXPECT_EQ(propertyToByteArray(*read), json);
    }

    const auto storedSetup = byteArrayToProperty(propertyToByteArray(sampleSetup()));
    const SegmentationSetup setup(dynamic_cast<const GroupProperty&>(*storedSetup));
    EXPECT_EQ(setup.savePath().value(), boost::filesystem::path("/data/run 1/result.seg"));
    EXPECT_EQ(setup.mountingMediumRI().value(), RIType(1.337));
    ASSERT_EQ(setup.analysisGroups().size(), 2u);
    EXPECT_EQ(setup.analysisGroups()[1].areaName().value(), "B");
    EXPECT_EQ(setup.locations().size(), 2u);
    const auto storedResult = byteArrayToProperty(propertyToByteArray(sampleResult()));
    const SegmentationResult result(dynamic_cast<const GroupProperty&>(*storedResult));
    EXPECT_EQ(result.timestamp().value(), dateTimeFromIsoString("2023-04-05T06:07:08"));
    EXPECT_EQ(result.resultID().value(), 7);
}

struct FailureRow
{
    const char* what;
    std::function<void()> read;
    std::string message;
};

TEST(ExportedRecordsTest, ReadingAGroupFailsAtTheFirstOffendingChild)
{
    const std::string badCast = badCastText();
    const auto text = [](const std::string& key) {
        return std::make_shared<SimpleProperty<std::string>>("x", key, "");
    };
    const auto number = [](const std::string& key) { return std::make_shared<NumericProperty<int>>(1, key, ""); };
    const FailureRow rows[] = {
        {"group without area name", [] { AnalysisGroup(without(sampleGroup(), "area_name", nullptr, "g")); },
         "area_name not found in property g"},
        {"group with a text id", [&] { AnalysisGroup(without(sampleGroup(), "id", text("id"), "g")); },
         "id in property g doesn't match expected type: " + badCast},
        {"group whose locations are no group",
         [&] { AnalysisGroup(without(sampleGroup(), "locations", text("locations"), "g")); },
         "locations in property g doesn't match expected type: " + badCast},
        {"result without name (nor timestamp)",
         [] { SegmentationResult(without(without(sampleResult(), "name"), "timestamp")); },
         "name not found in property segmentation_result"},
        {"result with a text timestamp",
         [&] { SegmentationResult(without(sampleResult(), "timestamp", text("timestamp"))); },
         "timestamp in property segmentation_result doesn't match expected type: " + badCast},
        {"setup without wellplate uuid", [] { SegmentationSetup(without(sampleSetup(), "wellplate_uuid")); },
         "wellplate_uuid not found in property segmentation_setup"},
        {"setup with a numeric save path",
         [&] { SegmentationSetup(without(sampleSetup(), "save_path", number("save_path"))); },
         "save_path in property segmentation_setup doesn't match expected type: " + badCast},
        {"setup whose groups are no group",
         [&] { SegmentationSetup(without(sampleSetup(), "analysis_groups", number("analysis_groups"))); },
         "analysis_groups in property segmentation_setup doesn't match expected type: " + badCast},
        {"list with an element that is no group",
         [&] {
             AnalysisGroupList(GroupProperty({sampleGroup().clone(), number("id")}, "mine", ""));
         },
         "Couldn't convert mine"},
        {"list with an element that lacks a child",
         [] {
             SegmentationResultList(GroupProperty({without(sampleResult(), "protocol_name").clone()}, "results", ""));
         },
         "protocol_name not found in property segmentation_result"},
    };
    for (const FailureRow& row : rows) {
        SCOPED_TRACE(row.what);
        test::expectThrowWithMessage<ValidationError>(row.read, row.message);
    }
}

TEST(ExportedRecordsTest, OptionalListsReadAsEmptyWhenAbsent)
{
    const AnalysisGroup group(without(sampleGroup(), "locations"));
    EXPECT_TRUE(group.locations().empty());
    EXPECT_EQ(keysOf(group), (std::vector<std::string>{"id", "area_name", "locations"}));

    const SegmentationSetup setup(without(without(sampleSetup(), "analysis_groups"), "locations"));
    EXPECT_TRUE(setup.analysisGroups().empty());
    EXPECT_EQ(setup.analysisGroups().name(), "analysis_groups");
    EXPECT_TRUE(setup.locations().empty());
    EXPECT_EQ(setup.wellplateUuid().value(), "5f1d1c2e-3a4b-4c5d-8e9f-0a1b2c3d4e5f");
}

TEST(ExportedRecordsTest, AGroupOfAnotherNameBecomesAnAnalysisGroupWithNoLocations)
{
    const GroupProperty other({std::make_shared<NumericProperty<int>>(3, "id", "Number"),
                               std::make_shared<SimpleProperty<std::string>>("North", "area_name", "Area")},
                              "some_group", "Some group");
    const AnalysisGroup group(other);
    EXPECT_EQ(group.name(), "analysis_group");
    EXPECT_EQ(group.displayName(), "");
    EXPECT_EQ(group.id().value(), 3);
    EXPECT_EQ(group.id().displayName(), "") << "fresh children, not the source's";
    EXPECT_EQ(group.areaName().value(), "North");
    EXPECT_TRUE(group.locations().empty());

    const SegmentationResult result(without(sampleResult(), "", nullptr, "old_result"));
    EXPECT_EQ(result.Property::name(), "segmentation_result");
}

TEST(ExportedRecordsTest, ListsBuiltFromAGroupKeepItsNames)
{
    const AnalysisGroupList groups(GroupProperty({sampleGroup(1).clone(), sampleGroup(2).clone()}, "wells", "Wells"));
    EXPECT_EQ(groups.name(), "wells");
    EXPECT_EQ(groups.displayName(), "Wells");
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[1].id().value(), 2);

    const SegmentationResultList results(GroupProperty({sampleResult(5).clone()}, "stored", "Stored"));
    EXPECT_EQ(results.name(), "stored");
    EXPECT_EQ(results.displayName(), "Stored");
    EXPECT_EQ(results[0].resultID().value(), 5);

    // Built from values, a list is named by its key.
    EXPECT_EQ(AnalysisGroupList(sampleGroup()).name(), "analysis_groups");
    EXPECT_EQ(SegmentationResultList(sampleResult()).displayName(), "");
    EXPECT_TRUE(AnalysisGroupList().empty());
}

TEST(ExportedRecordsTest, AssignmentTakesTheOthersDisplayNameAndChildrenAndKeepsTheTargetsName)
{
    AnalysisGroup target = sampleGroup(1, "target");
    AnalysisGroup source = sampleGroup(2, "source");
    source.setDisplayName("Source");
    target = source;
    EXPECT_EQ(target.name(), "analysis_group");
    EXPECT_EQ(target.displayName(), "Source");
    EXPECT_EQ(target.areaName().value(), "source");
    // The two do not share children.
    source.id().setValue(9);
    EXPECT_EQ(target.id().value(), 2);

    AnalysisGroupList list(GroupProperty({sampleGroup(1).clone()}, "mine", "Mine"));
    AnalysisGroupList other(std::vector<AnalysisGroup>{sampleGroup(5), sampleGroup(6)});
    list = other;
    EXPECT_EQ(list.name(), "mine");
    EXPECT_EQ(list.displayName(), "Mine");
    ASSERT_EQ(list.size(), 2u);
    other[0].id().setValue(50);
    EXPECT_EQ(list[0].id().value(), 5);

    list = AnalysisGroupList(sampleGroup(8));
    EXPECT_EQ(list.name(), "mine");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].id().value(), 8);

    SegmentationSetup setup = sampleSetup();
    SegmentationSetup moved(std::move(setup));
    EXPECT_EQ(setup.value().size(), 15u) << "a move copies";
    EXPECT_EQ(moved, setup);
}

TEST(ExportedRecordsTest, PushBackStoresAClone)
{
    AnalysisGroupList groups;
    AnalysisGroup group = sampleGroup(1);
    groups.push_back(group);
    group.id().setValue(2);
    group.locations().clear();
    EXPECT_EQ(groups[0].id().value(), 1);
    EXPECT_EQ(groups[0].locations().size(), 2u);

    SegmentationResultList results;
    SegmentationResult result = sampleResult(3);
    results.push_back(result);
    result.name().setValue("renamed");
    EXPECT_EQ(results[0].name().value(), "cells");

    test::expectThrowWithMessage<ValidationError>(
        [&] { results.setValue({sampleGroup().clone()}); },
        "You can't set value to a FluoParametersList of values that aren't exclusively FluoParameters");
    EXPECT_EQ(results.size(), 1u);
}

TEST(ExportedRecordsTest, AListOfAnotherNameIsHeldUnderTheKey)
{
    const LocationList named(std::vector<Location>{place(1, 1, 0)}, "places");
    const AnalysisGroup group(1, "A", named);
    ASSERT_EQ(group.locations().size(), 1u);
    EXPECT_EQ(group.locations().name(), "locations");
    const auto stored = byteArrayToProperty(propertyToByteArray(group));
    EXPECT_EQ(AnalysisGroup(dynamic_cast<const GroupProperty&>(*stored)).locations().size(), 1u);
}

} // namespace
} // namespace zv::kelvo_analytics
