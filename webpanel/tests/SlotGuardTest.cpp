#include <webpanel/SlotGuard.h>

#include <testsupport/LogCapture.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <gtest/gtest.h>

#include <stdexcept>

namespace zv::webpanel {
namespace {

[[noreturn]] void fail()
{
    throw std::runtime_error("disk full");
}

TEST(SlotGuard, ThrowingSlotsAnswerTheirNeutralValueAndLog)
{
    test::LogCapture log;
    EXPECT_FALSE(guardSlot(ZV_HERE, "flag", []() -> bool { fail(); }));
    EXPECT_EQ(guardSlot(
                  ZV_HERE, "index", []() -> int { fail(); }, -1),
              -1);
    EXPECT_EQ(guardSlot(ZV_HERE, "count", []() -> int { fail(); }), 0);
    EXPECT_EQ(guardSlot(ZV_HERE, "text", []() -> QString { fail(); }), QString());
    EXPECT_EQ(guardSlot(ZV_HERE, "object", []() -> QJsonObject { fail(); }), QJsonObject());
    EXPECT_EQ(guardSlot(ZV_HERE, "array", []() -> QJsonArray { fail(); }), QJsonArray());
    guardSlot(ZV_HERE, "nothing", [] { fail(); });
    guardSlot(ZV_HERE, "other", [] { throw 42; });
    for (const char* slot : {"flag", "index", "count", "text", "object", "array", "nothing"})
        EXPECT_TRUE(log.contains(std::string(slot) + " failed: disk full", spdlog::level::err)) << slot;
    EXPECT_TRUE(log.contains("other failed: unknown exception", spdlog::level::err));
    EXPECT_TRUE(log.contains("[Webpanel"));
    EXPECT_TRUE(log.contains("SlotGuardTest:"));
}

TEST(SlotGuard, SuccessfulSlotsAnswerTheirResult)
{
    test::LogCapture log;
    EXPECT_EQ(guardSlot(
                  ZV_HERE, "index", [] { return 3; }, -1),
              3);
    EXPECT_EQ(guardSlot(ZV_HERE, "object", [] { return QJsonObject{{"a", 1}}; }), (QJsonObject{{"a", 1}}));
    int calls = 0;
    guardSlot(ZV_HERE, "nothing", [&] { ++calls; });
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(log.matching("failed").empty());
}

} // namespace
} // namespace zv::webpanel
