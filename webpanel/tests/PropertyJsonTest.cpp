#include <webpanel/QJsonSerializer.h>
#include <webpanel/ReadJsonValue.h>

#include <properties/GroupProperty.h>
#include <properties/ListProperty.h>
#include <properties/NumericProperty.h>
#include <properties/Quantity.h>
#include <properties/SimpleProperty.h>
#include <properties/ValidationError.h>

#include <testsupport/LogCapture.h>
#include <testsupport/ScopedLogLevel.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace zv::webpanel {
namespace {

QJsonObject parse(const char* text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

TEST(PropertyJson, GroupOfThreeRoundTripsWithItsChildrenInOrder)
{
    const GroupProperty group({std::make_shared<NumericProperty<int>>(4, "count", "Count", 0, 10),
                               std::make_shared<SimpleProperty<std::string>>("été", "label", "Label"),
                               std::make_shared<SimpleProperty<bool>>(true, "enabled", "Enabled")},
                              "settings", "Settings");
    const QJsonObject json = propertyToQJson(group);

    EXPECT_EQ(json["type"].toString(), "group");
    EXPECT_EQ(json["name"].toString(), "settings");
    EXPECT_EQ(json["displayname"].toString(), "Settings");
    const QJsonArray children = json["value"].toArray();
    ASSERT_EQ(children.size(), 3);
    EXPECT_EQ(children[0].toObject()["name"].toString(), "count");
    EXPECT_EQ(children[0].toObject()["value"].toInt(), 4);
    EXPECT_EQ(children[0].toObject()["max"].toInt(), 10);
    EXPECT_EQ(children[1].toObject()["value"].toString(), QString::fromUtf8("été"));
    EXPECT_EQ(children[2].toObject()["value"], QJsonValue(true));

    const auto back = propertyFromQJson(json);
    ASSERT_TRUE(back);
    EXPECT_TRUE(*back == group);
}

TEST(PropertyJson, IntMembersReadOnlyWholeNumbers)
{
    struct Case
    {
        QJsonValue stored;
        int expected;
    };
    const Case cases[] = {{2.5, 0}, {3.0, 3}, {QJsonValue("7"), 0}, {-12, -12}, {1e12, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(QJsonDocument(QJsonArray{c.stored}).toJson(QJsonDocument::Compact).toStdString());
        QJsonObject json = propertyToQJson(NumericProperty<int>(1, "n", "N"));
        json["value"] = c.stored;
        const auto back = std::dynamic_pointer_cast<NumericProperty<int>>(propertyFromQJson(json));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->value(), c.expected);
    }
}

TEST(PropertyJson, MissingMembersReadAsEmptyValues)
{
    QJsonObject number = propertyToQJson(NumericProperty<double>(2.75, "ratio", "Ratio"));
    number.remove("value");
    const auto ratio = std::dynamic_pointer_cast<NumericProperty<double>>(propertyFromQJson(number));
    ASSERT_TRUE(ratio);
    EXPECT_EQ(ratio->value(), 0.0);

    QJsonObject text = propertyToQJson(SimpleProperty<std::string>("x", "label", "Label"));
    text["value"] = 5;
    const auto label = std::dynamic_pointer_cast<SimpleProperty<std::string>>(propertyFromQJson(text));
    ASSERT_TRUE(label);
    EXPECT_EQ(label->value(), "");
}

TEST(PropertyJson, DistancesTravelInMetres)
{
    const NumericProperty<Distance> depth(Distance(2.5e-6), "depth", "Depth");
    const QJsonObject json = propertyToQJson(depth);
    EXPECT_EQ(json["type"].toString(), "distance");
    EXPECT_DOUBLE_EQ(json["value"].toDouble(), 2.5e-6);
    EXPECT_TRUE(*propertyFromQJson(json) == depth);
}

TEST(PropertyJson, EmptyListStillWritesAnEmptyArray)
{
    const ListProperty<NumericProperty<int>> list({}, "numbers", "Numbers");
    const QJsonObject json = propertyToQJson(list);
    ASSERT_TRUE(json.contains("value"));
    ASSERT_TRUE(json["value"].isArray());
    EXPECT_TRUE(json["value"].toArray().isEmpty());
    const auto back = std::dynamic_pointer_cast<GroupProperty>(propertyFromQJson(json));
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->value().empty());
}

TEST(PropertyJson, NestedListsKeepEveryElement)
{
    std::vector<NumericProperty<int>> numbers;
    for (int i = 0; i < 40; ++i)
        numbers.emplace_back(i, "n", "");
    const GroupProperty outer({std::make_shared<ListProperty<NumericProperty<int>>>(numbers, "first", ""),
                               std::make_shared<ListProperty<NumericProperty<int>>>(numbers, "second", "")},
                              "outer", "");
    const QJsonObject json = propertyToQJson(outer);
    const QJsonArray lists = json["value"].toArray();
    ASSERT_EQ(lists.size(), 2);
    for (const QJsonValue& list : lists) {
        const QJsonArray elements = list.toObject()["value"].toArray();
        ASSERT_EQ(elements.size(), 40);
        for (int i = 0; i < 40; ++i)
            EXPECT_EQ(elements[i].toObject()["value"].toInt(), i);
    }
    EXPECT_TRUE(*propertyFromQJson(json) == outer);
}

TEST(PropertyJson, ListElementsThatAreNotObjectsReadAsEmptyObjects)
{
    QJsonObject json = propertyToQJson(GroupProperty({}, "g", ""));
    json["value"] = QJsonArray{42};
    EXPECT_THROW(propertyFromQJson(json), ValidationError);
}

TEST(PropertyJson, UnknownOrMissingTypeIsRefused)
{
    for (const char* text : {R"({"name":"x","value":1})", R"({"type":"banana","name":"x","value":1})", "{}"}) {
        SCOPED_TRACE(text);
        try {
            propertyFromQJson(parse(text));
            ADD_FAILURE() << "no exception";
        } catch (const ValidationError& e) {
            EXPECT_STREQ(e.what(), "Property can't be deserialized: invalid data.");
        }
    }
}

TEST(PropertyJson, ValueOutsideItsBoundsIsRefused)
{
    QJsonObject json = propertyToQJson(NumericProperty<int>(3, "n", "N", 1, 5));
    json["value"] = 9;
    EXPECT_THROW(propertyFromQJson(json), ValidationError);
}

TEST(ReadJsonValue, MissingOptionalKeyGivesTheDefaultAndLogsAtTraceOnly)
{
    const test::ScopedLogLevel trace("Webpanel", spdlog::level::trace);
    test::LogCapture log;
    const QJsonObject object = parse(R"({"other":1})");
    EXPECT_EQ(readJsonValue<int>(object, "count", false), 0);
    EXPECT_EQ(readJsonValue<int>(object, "count", false, 7), 7);
    EXPECT_EQ(readJsonValue<QString>(object, "name", false), "");
    EXPECT_TRUE(readJsonValue<QJsonArray>(object, "list", false).isEmpty());
    EXPECT_TRUE(log.contains("Key not found: count", spdlog::level::trace));
    EXPECT_FALSE(log.contains("Key not found", spdlog::level::err));
}

TEST(ReadJsonValue, MissingRequiredKeyThrowsAndLogsAtError)
{
    test::LogCapture log;
    try {
        readJsonValue<int>(parse("{}"), "selectedThreshold", true);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Key not found: selectedThreshold");
    }
    EXPECT_TRUE(log.contains("[Webpanel", spdlog::level::err));
    EXPECT_TRUE(log.contains("PropertyJsonTest:", spdlog::level::err));
    EXPECT_TRUE(log.contains("Key not found: selectedThreshold", spdlog::level::err));
}

TEST(ReadJsonValue, MemberOfAnotherKindNamesKeyTypeAndTarget)
{
    struct Case
    {
        const char* text;
        std::string message;
        std::function<void(const QJsonObject&)> read;
    };
    const Case cases[] = {
        {R"({"k":{"a":1}})", "Cannot convert key k, type=QVariantMap to QString",
         [](const QJsonObject& o) { readJsonValue<QString>(o, "k", false); }},
        {R"({"k":"twelve"})", "Cannot convert key k, type=QString to int",
         [](const QJsonObject& o) { readJsonValue<int>(o, "k", true); }},
        {R"({"k":3})", "Cannot convert key k, type=qlonglong to QJsonArray",
         [](const QJsonObject& o) { readJsonValue<QJsonArray>(o, "k", false); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            c.read(parse(c.text));
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
}

TEST(ReadJsonValue, PresentMembersConvert)
{
    const QJsonObject object = parse(R"({"id":12,"name":"B3","items":[1,2]})");
    EXPECT_EQ(readJsonValue<int>(object, "id", true), 12);
    EXPECT_EQ(readJsonValue<QString>(object, "name", true), "B3");
    EXPECT_EQ(readJsonValue<QJsonArray>(object, "items", true).size(), 2);
}

} // namespace
} // namespace zv::webpanel
