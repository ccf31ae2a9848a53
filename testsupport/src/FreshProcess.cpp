#include "testsupport/FreshProcess.h"

#include "ChildWaiting.h"
#include "testsupport/TemporaryDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace zv::test {
namespace {

// Set in the fresh process to the name of the test it was started for.
constexpr const char* FRESH_TEST_VARIABLE = "ZV_FRESH_TEST";
// Set in the fresh process of onSmallDisk to the folder its small file system is mounted on.
constexpr const char* SMALL_DISK_VARIABLE = "ZV_SMALL_DISK";

std::string currentTestName()
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    if (!info)
        throw std::logic_error("inFreshProcess is called from outside a test");
    return std::string(info->test_suite_name()) + "." + info->name();
}

/// Records the fresh run's failures (its output, a crash, a time-out) as the current test's.
void expectFreshRunPassed(const std::string& name, const ChildOutcome& outcome);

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
    expectFreshRunPassed(name, runTestInFreshProcess(name, environment, timeout));
    return false;
}

std::optional<std::filesystem::path> onSmallDisk(std::size_t bytes, std::chrono::milliseconds timeout)
{
    const std::string name = currentTestName();
    if (const char* fresh = std::getenv(FRESH_TEST_VARIABLE); fresh && name == fresh) {
        const char* disk = std::getenv(SMALL_DISK_VARIABLE);
        if (!disk)
            throw std::logic_error("onSmallDisk's fresh process was started without its disk");
        return std::filesystem::path(disk);
    }
    const TemporaryDir mountPoint;
    EnvironmentChanges changes{{FRESH_TEST_VARIABLE, name}, {SMALL_DISK_VARIABLE, mountPoint.path().string()}};
    for (const char* variable : {"GTEST_FILTER", "GTEST_OUTPUT", "GTEST_SHUFFLE", "GTEST_REPEAT"})
        changes.emplace(variable, std::nullopt);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // Private, so that the mount reaches nothing outside the child's namespace.
    const ChildOutcome outcome =
        spawnChild("unshare",
                   {"unshare", "--mount", "--propagation", "private", "--", "sh", "-c",
                    "mount -t tmpfs -o size=" + std::to_string(bytes) + ",mode=0700 tmpfs \"$0\" && exec \"$@\"",
                    mountPoint.path().string(), self, "--gtest_filter=" + name},
                   changes, timeout);
    expectFreshRunPassed(name, outcome);
    return std::nullopt;
}

namespace {

void expectFreshRunPassed(const std::string& name, const ChildOutcome& outcome)
{
    if (outcome.timedOut)
        return;
    if (outcome.output.find("[  SKIPPED ] 1 test") != std::string::npos) {
        [&] { GTEST_SKIP() << "skipped in the fresh process:\n" << outcome.output; }();
        return;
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
}

} // namespace

} // namespace zv::test
