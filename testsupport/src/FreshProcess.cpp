#include "testsupport/FreshProcess.h"

#include "ChildWaiting.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace zv::test {
namespace {

// Set in the fresh process to the name of the test it was started for.
constexpr const char* FRESH_TEST_VARIABLE = "ZV_FRESH_TEST";

std::string currentTestName()
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    if (!info)
        throw std::logic_error("inFreshProcess is called from outside a test");
    return std::string(info->test_suite_name()) + "." + info->name();
}

} // namespace

ChildOutcome runTestInFreshProcess(const std::string& testName, const EnvironmentChanges& environment,
                                   std::chrono::milliseconds timeout)
{
    EnvironmentChanges changes = environment;
    changes[FRESH_TEST_VARIABLE] = testName;
    // The parent's own selection and output settings do not apply to the child.
    for (const char* name : {"GTEST_FILTER", "GTEST_OUTPUT", "GTEST_SHUFFLE", "GTEST_REPEAT"})
        changes.emplace(name, std::nullopt);
    return spawnChild("/proc/self/exe", {::testing::internal::GetArgvs().front(), "--gtest_filter=" + testName},
                      changes, timeout);
}

bool inFreshProcess(const EnvironmentChanges& environment, std::chrono::milliseconds timeout)
{
    const std::string name = currentTestName();
    if (const char* fresh = std::getenv(FRESH_TEST_VARIABLE); fresh && name == fresh)
        return true;
    const ChildOutcome outcome = runTestInFreshProcess(name, environment, timeout);
    if (outcome.timedOut)
        return false;
    if (outcome.output.find("[  SKIPPED ] 1 test") != std::string::npos) {
        [&] { GTEST_SKIP() << "skipped in the fresh process:\n" << outcome.output; }();
        return false;
    }
    EXPECT_TRUE(outcome.exited && outcome.exitCode == 0)
        << "the fresh process of " << name << " ended with "
        << (outcome.exited ? "exit code " + std::to_string(outcome.exitCode)
                           : "signal " + std::to_string(outcome.signal))
        << "; its output:\n"
        << outcome.output;
    // A filter that selects nothing also exits with 0.
    EXPECT_NE(outcome.output.find("[  PASSED  ] 1 test."), std::string::npos)
        << "the fresh process did not run " << name << "; its output:\n"
        << outcome.output;
    return false;
}

} // namespace zv::test
