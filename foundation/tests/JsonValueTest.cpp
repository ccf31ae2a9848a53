#include <foundation/JsonValue.h>

#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zv {
namespace {

QJsonObject sample()
{
    return QJsonDocument::fromJson(R"({"text": "abc", "number": 12, "fraction": 2.5, "flag": true,
                                       "object": {"a": 1}, "array": [1, 2], "null": null, "digits": "42"})")
        .object();
}

TEST(JsonValueTest, TextTakesStringsNumbersAndBooleans)
{
    const QJsonObject object = sample();
    EXPECT_EQ(getJsonValue<QString>(object, "text", true), "abc");
    EXPECT_EQ(getJsonValue<QString>(object, "number", true), "12");
    EXPECT_EQ(getJsonValue<QString>(object, "fraction", true), "2.5");
    EXPECT_EQ(getJsonValue<QString>(object, "flag", true), "true");
    EXPECT_EQ(getJsonValue<QJsonObject>(object, "object", true).value("a").toInt(), 1);
    EXPECT_EQ(getJsonValue<QJsonArray>(object, "array", true).size(), 2);
    EXPECT_EQ(getJsonValue<int>(object, "number", true), 12);
    EXPECT_EQ(getJsonValue<int>(object, "digits", true), 42);
}

TEST(JsonValueTest, MemberOfAnotherKindIsRefusedWithItsTypeName)
{
    const QJsonObject object = sample();
    struct Case
    {
        std::string name;
        std::function<void()> read;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"object as text", [&] { getJsonValue<QString>(object, "object", true); },
         "Cannot convert key object, type=QVariantMap to QString"},
        {"array as text", [&] { getJsonValue<QString>(object, "array", false); },
         "Cannot convert key array, type=QVariantList to QString"},
        {"null as text", [&] { getJsonValue<QString>(object, "null", true); },
         "Cannot convert key null, type=std::nullptr_t to QString"},
        {"text as object", [&] { getJsonValue<QJsonObject>(object, "text", true); },
         "Cannot convert key text, type=QString to QJsonObject"},
        {"number as array", [&] { getJsonValue<QJsonArray>(object, "fraction", true); },
         "Cannot convert key fraction, type=double to QJsonArray"},
        {"letters as int", [&] { getJsonValue<int>(object, "text", true); },
         "Cannot convert key text, type=QString to int"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(test::messageOf<std::runtime_error>(c.read), c.message);
    }
}

TEST(JsonValueTest, MissingRequiredMemberIsLoggedOnTheCallersLoggerAndThrown)
{
    test::LogCapture log;
    EXPECT_EQ(test::messageOf<std::runtime_error>(
                  [] { getJsonValue<QString>(QJsonObject(), "title", true, std::nullopt, "Networking"); }),
              "Key not found: title");
    const auto lines = log.matching("Key not found: title");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, spdlog::level::err);
    EXPECT_NE(lines[0].text.find("[Networking"), std::string::npos) << lines[0].text;
    EXPECT_NE(lines[0].text.find("JsonValueTest:"), std::string::npos) << lines[0].text;
}

TEST(JsonValueTest, MissingOptionalMemberGivesTheDefaultOrAnEmptyValue)
{
    test::LogCapture log;
    EXPECT_EQ(getJsonValue<QString>(QJsonObject(), "title", false, QString("none")), "none");
    EXPECT_EQ(getJsonValue<QString>(QJsonObject(), "title", false), "");
    EXPECT_EQ(getJsonValue<int>(QJsonObject(), "stride", false, -1), -1);
    EXPECT_TRUE(getJsonValue<QJsonObject>(QJsonObject(), "setup", false).isEmpty());
    EXPECT_FALSE(log.contains("Key not found", spdlog::level::err));
}

} // namespace
} // namespace zv
