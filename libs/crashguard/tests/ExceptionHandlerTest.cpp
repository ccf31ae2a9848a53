/*
 * Crashes a process on purpose under an ExceptionHandler and judges the result from outside.
 * CrashScene::run executes the crashing lambda and reports output, exit code and signal, while
 * scene.dumps() shows what was written. The filter and callback speak to the test only through
 * stdout, so the assertions parse that text. The last test crashes nothing and only constructs
 * handlers.
 */
#include "CrashTestSupport.h"
#include "ExceptionHandler.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <regex>

namespace zv::test {
namespace {

using zv::crashguard::ExceptionHandler;

struct Answers
{
    bool filter;
    bool callback;
};

bool answerFilter(void* context)
{
    std::printf("filter\n");
    // Flushed at once: a process ended by a signal or by _exit loses whatever stdio still buffers.
    std::fflush(stdout);
    return static_cast<Answers*>(context)->filter;
}

bool answerCallback(const char* folder, const char* id, void* context, bool succeeded)
{
    std::printf("callback %s %s %d\n", folder, id, succeeded ? 1 : 0);
    std::fflush(stdout);
    return static_cast<Answers*>(context)->callback;
}

// One row of the parameter table: what the two callbacks answer, and what must follow. With {true,
// false} the dump is written and the callback runs, but its false passes the signal on to the
// handler installed earlier.
struct AnswerCase
{
    const char* name;
    Answers answers;
    bool dumpWritten;
    bool callbackRuns;
    bool previousHandlerRuns;
};

// Found by GoogleTest through the parameter's namespace; without it a failure would show the
// struct as raw bytes.
void PrintTo(const AnswerCase& param, std::ostream* out)
{
    *out << param.name;
}

class CallbackAnswers : public ::testing::TestWithParam<AnswerCase>
{
};

TEST_P(CallbackAnswers, DecideOnTheDumpAndOnWhoEndsTheProcess)
{
    const AnswerCase& param = GetParam();
    CrashScene scene;
    // Readable only, so the write inside the lambda raises a genuine SIGSEGV.
    char* page = static_cast<char*>(mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(page, MAP_FAILED);
    const std::string folder = scene.crashDir.string();
    const auto outcome = scene.run([&] {
        // Must be in place before the ExceptionHandler is constructed, to count as the previous
        // handler. Exit code 42 tells its run apart from a death by SIGSEGV.
        struct sigaction previous = {};
        previous.sa_handler = [](int) { _exit(42); };
        sigaction(SIGSEGV, &previous, nullptr);
        Answers answers = param.answers;
        ExceptionHandler handler(folder, &answerFilter, &answerCallback, &answers);
        writeToReadOnlyPage(page);
    });
    munmap(page, 4096);

    // rfind at position 0 means "starts with": the filter is asked first in every case.
    EXPECT_EQ(outcome.output.rfind("filter\n", 0), 0u) << outcome.output;
    if (param.previousHandlerRuns) {
        EXPECT_TRUE(outcome.exited && outcome.exitCode == 42) << outcome.output;
    } else {
        EXPECT_EQ(outcome.signal, SIGSEGV) << outcome.output;
    }
    const auto dumps = scene.dumps();
    ASSERT_EQ(dumps.size(), param.dumpWritten ? 1u : 0u);
    std::smatch match;
    const bool called = std::regex_search(outcome.output, match, std::regex("callback (.*) (.*) (\\d)\n"));
    ASSERT_EQ(called, param.callbackRuns) << outcome.output;
    if (called) {
        EXPECT_EQ(match[1].str(), folder);
        EXPECT_EQ(match[2].str() + ".dmp", dumps.front().filename().string());
        EXPECT_EQ(match[3].str(), "1");
    }
}

INSTANTIATE_TEST_SUITE_P(ExceptionHandler, CallbackAnswers,
                         ::testing::Values(AnswerCase{"Handled", {true, true}, true, true, false},
                                           AnswerCase{"NotHandled", {true, false}, true, true, true},
                                           AnswerCase{"Filtered", {false, true}, false, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ExceptionHandler, CallbackLearnsThatTheDumpFailed)
{
    CrashScene scene;
    // This folder is never created, so the dump cannot be written and the callback must report 0.
    const std::string folder = (scene.root / "missing").string();
    const auto outcome = scene.run([&] {
        Answers answers{true, true};
        ExceptionHandler handler(folder, &answerFilter, &answerCallback, &answers);
        std::abort();
    });
    EXPECT_EQ(outcome.signal, SIGABRT) << outcome.output;
    EXPECT_TRUE(std::regex_search(outcome.output, std::regex("callback " + folder + " [-0-9a-f]{36} 0\n")))
        << outcome.output;
}

std::mutex g_heldByTheCrashingThread;

// Blocks for good: the crashing thread holds the mutex, and std::abort unwinds nothing that would
// release it.
bool filterStuckOnALock(void*)
{
    std::lock_guard lock(g_heldByTheCrashingThread);
    return true;
}

TEST(ExceptionHandler, CallbackStuckOnALockOfTheCrashedThreadDoesNotKeepTheProcessAlive)
{
    CrashScene scene;
    const std::string folder = scene.crashDir.string();
    const auto outcome = scene.run([&] {
        std::lock_guard lock(g_heldByTheCrashingThread);
        Answers answers{true, true};
        // The 200 ms limit is what lets the crash go on although the filter never answers.
        ExceptionHandler handler(folder, &filterStuckOnALock, &answerCallback, &answers,
                                 std::chrono::milliseconds(200));
        std::abort();
    });
    EXPECT_EQ(outcome.signal, SIGABRT) << outcome.output;
    // The dump is written all the same; the helper, still stuck, is not asked again.
    EXPECT_EQ(scene.dumps().size(), 1u);
    EXPECT_EQ(outcome.output.find("callback"), std::string::npos) << outcome.output;
}

TEST(ExceptionHandler, OnlyOneIsInstalledAtATime)
{
    CrashScene scene;
    // Still alive when the second handler is constructed, which therefore has to throw.
    ExceptionHandler first(scene.crashDir.string(), nullptr, nullptr, nullptr);
    EXPECT_THROW(ExceptionHandler(scene.crashDir.string(), nullptr, nullptr, nullptr), std::logic_error);
}

} // namespace
} // namespace zv::test
