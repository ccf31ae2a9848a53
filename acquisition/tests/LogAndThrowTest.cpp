/*
 * Checks that logAndThrow writes one log line carrying the source position and throws the
 * requested exception type with the bare message alone, at error level by default and otherwise at
 * the level its integer argument selects.
 */
#include <acquisition/acquisition_utils.h>

#include <logging/Logger.h>
#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <string>

namespace zv::acquisition {
namespace {

TEST(LogAndThrowTest, OneErrorLineWithTheSourceAndTheBareMessageThrown)
{
    test::LogCapture log;
    int line = 0;
    test::expectLoggedThrow<RuntimeError>(
        [&line] {
            // The logged position is that of the logAndThrow call, so the expected number is taken
            // one line ahead of it; a line inserted between the two statements would make the
            // comparison fail.
            line = __LINE__ + 1;
            logAndThrow<RuntimeError>(logger::located(ZV_HERE, "Stage lost"), "Stage lost", 4);
        },
        "Stage lost");
    const auto lines = log.matching("Stage lost");
    ASSERT_EQ(lines.size(), 1u);
    // spdlog counts its levels from trace at 0, so the 4 passed above is err.
    EXPECT_EQ(lines[0].level, spdlog::level::err);
    EXPECT_NE(lines[0].text.find("[Acquisition"), std::string::npos) << lines[0].text;
    EXPECT_NE(lines[0].text.find("LogAndThrowTest:" + std::to_string(line) + " Stage lost"), std::string::npos)
        << lines[0].text;

    test::expectLoggedThrow<LogicError>([] { logAndThrow<LogicError>(ZV_HERE, "Wrong use"); }, "Wrong use");
}

TEST(LogAndThrowTest, LevelsOfSpdlogsScale)
{
    struct Case
    {
        int level;
        spdlog::level::level_enum logged;
    };
    // Outside the scale the line still goes out, as an error.
    for (const Case& c : {Case{3, spdlog::level::warn}, Case{2, spdlog::level::info}, Case{-1, spdlog::level::err},
                          Case{9, spdlog::level::err}}) {
        SCOPED_TRACE(c.level);
        test::expectLoggedThrow<RuntimeError>([&c] { logAndThrow<RuntimeError>("x:1 Refused", "Refused", c.level); },
                                              "Refused", c.logged);
    }
}

} // namespace
} // namespace zv::acquisition
