/*
 * Checks that a raised error throws the bare message while the location goes to the log, that a
 * low log level silences the line but not the throw, and that the SQL tracking settings are one
 * shared object which keeps its state between calls.
 */
#include "SqlTrackingSettings.h"
#include "record_store/detail/RaiseError.h"

#include <logging/Logger.h>
#include <testsupport/Expect.h>
#include <testsupport/FreshProcess.h>
#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

namespace zv::storage::detail {
namespace {

TEST(FailureReportingTest, RaisedErrorsCarryTheBareMessageAfterTheLocatedLog)
{
    test::expectLoggedThrow<RuntimeError>([] { raiseRuntimeError(ZV_HERE, "No opened segmentation"); },
                                          "No opened segmentation");
    test::expectLoggedThrow<LogicError>(
        [] { raiseLogicError("Where:12 Invalid iteration", "Invalid iteration", spdlog::level::err); },
        "Invalid iteration");
    test::LogCapture log;
    // ZV_HERE is expanded on this line, so the logged location names this test file.
    EXPECT_THROW(raiseRuntimeError(ZV_HERE, "located"), RuntimeError);
    EXPECT_EQ(log.matching("FailureReportingTest:").size(), 1u);
    EXPECT_EQ(log.matching("[Storage").size(), 1u);
}

TEST(FailureReportingTest, DebugLevelRaiseBelowTheLoggerLevelLogsNothingButStillThrows)
{
    const auto storage = logger::getLogger("Storage");
    // The level belongs to the logger and would outlast this test, so the old one is kept and put
    // back after the throw.
    const auto previous = storage->level();
    storage->set_level(spdlog::level::info);
    test::LogCapture log;
    test::expectThrowWithMessage<RuntimeError>(
        [] { raiseRuntimeError("Here:1 not found", "not found", spdlog::level::debug); }, "not found");
    storage->set_level(previous);
    EXPECT_FALSE(log.contains("not found"));
}

TEST(FailureReportingTest, TrackingIsOffUntilSwitchedOnAndStaysOn)
{
    // Tracking settings last as long as the process, so their starting values can only be checked
    // where nothing has switched tracking on before.
    if (!test::inFreshProcess())
        return;
    auto& settings = SqlTrackingSettings::instance();
    EXPECT_FALSE(settings.enabled.load());
    EXPECT_EQ(settings.thresholdMs.load(), -1);
    enableTrackingSql(std::chrono::milliseconds(25));
    EXPECT_TRUE(settings.enabled.load());
    EXPECT_EQ(settings.thresholdMs.load(), 25);
    // A threshold of 0 does not switch tracking off: enabled stays true and the threshold goes
    // from 25 to 0.
    enableTrackingSql(std::chrono::milliseconds(0));
    EXPECT_TRUE(SqlTrackingSettings::instance().enabled.load());
    EXPECT_EQ(SqlTrackingSettings::instance().thresholdMs.load(), 0);
}

} // namespace
} // namespace zv::storage::detail
