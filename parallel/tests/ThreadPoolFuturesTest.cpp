#include <parallel/ThreadPoolFutures.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <latch>
#include <numeric>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>
#include <unistd.h>

namespace zv {
namespace {

using namespace std::chrono_literals;

template <typename T>
void expectBrokenPromise(std::future<T>& future)
{
    try {
        future.get();
        FAIL() << "expected a broken promise";
    } catch (const std::future_error& e) {
        EXPECT_EQ(e.code(), std::make_error_code(std::future_errc::broken_promise));
    }
}

TEST(ThreadPoolFuturesTest, ResultsComeBackThroughTheFutures)
{
    ThreadPoolFutures pool(4);
    std::vector<std::future<int>> results;
    for (int i = 0; i < 100; ++i) {
        results.push_back(pool.submit([i] { return i * i; }));
    }
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(results[i].get(), i * i);
    }
}

TEST(ThreadPoolFuturesTest, ASingleWorkerRunsTasksInSubmissionOrder)
{
    std::vector<int> order;
    std::vector<std::future<void>> done;
    {
        ThreadPoolFutures pool(1);
        for (int i = 0; i < 50; ++i) {
            done.push_back(pool.submit([&order, i] { order.push_back(i); }));
        }
        for (auto& f : done) {
            f.get();
        }
    }
    std::vector<int> expected(50);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(order, expected);
}

TEST(ThreadPoolFuturesTest, AThrowingTaskRethrowsFromGetAndLaterTasksStillRun)
{
    ThreadPoolFutures pool(1);
    auto failing = pool.submit([]() -> int { throw std::runtime_error("task failed"); });
    auto later = pool.submit([] { return 42; });
    // The later result first: by then the worker has dropped its hold on the failed task,
    // so the exception is freed on this thread (ThreadSanitizer cannot follow the
    // uninstrumented reference count of std::exception_ptr across threads).
    EXPECT_EQ(later.get(), 42);
    try {
        failing.get();
        FAIL() << "expected the task's exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "task failed");
    }
}

TEST(ThreadPoolFuturesTest, WaitForAllWaitsForEveryTaskThenGivesTheFirstFailure)
{
    ThreadPoolFutures pool(4);
    std::latch failed(2);
    std::latch release(1);
    std::atomic<int> finished{0};
    std::vector<std::future<void>> futures;
    futures.push_back(pool.submit([] {}));
    futures.push_back(pool.submit([&] {
        failed.count_down();
        throw std::runtime_error("second");
    }));
    // A slow task among the failures, let go only once both have failed: the wait may not end
    // before it has.
    futures.push_back(pool.submit([&] {
        release.wait();
        ++finished;
    }));
    futures.push_back(pool.submit([&] {
        failed.count_down();
        throw std::logic_error("fourth");
    }));
    std::thread opener([&] {
        failed.wait();
        release.count_down();
    });
    int finishedAtTheEnd = -1;
    try {
        waitForAll(futures);
        ADD_FAILURE() << "expected the first failure";
    } catch (const std::runtime_error& e) {
        finishedAtTheEnd = finished.load();
        EXPECT_STREQ(e.what(), "second");
    }
    opener.join();
    EXPECT_EQ(finishedAtTheEnd, 1);
    std::vector<std::future<void>> none;
    waitForAll(none);
}

TEST(ThreadPoolFuturesTest, APoolWithoutWorkersNeverRunsItsTasks)
{
    std::atomic<int> runs{0};
    std::vector<std::future<void>> futures;
    {
        ThreadPoolFutures pool(0);
        EXPECT_EQ(pool.threadCount(), 0u);
        for (int i = 0; i < 10; ++i) {
            futures.push_back(pool.submit([&runs] { ++runs; }));
        }
    }
    for (auto& f : futures) {
        expectBrokenPromise(f);
    }
    EXPECT_EQ(runs.load(), 0);
}

TEST(ThreadPoolFuturesTest, DestroyingThePoolLetsTheRunningTaskFinishAndSettlesEveryQueuedFuture)
{
    std::promise<void> gate;
    std::shared_future<void> gateOpen = gate.get_future().share();
    std::latch started(1);
    std::optional<ThreadPoolFutures> pool(std::in_place, 1u);

    auto running = pool->submit([&] {
        started.count_down();
        gateOpen.wait();
        return 7;
    });
    std::vector<std::future<int>> queued;
    for (int i = 0; i < 100; ++i) {
        queued.push_back(pool->submit([i] { return i; }));
    }
    started.wait();

    std::thread destroyer([&] { pool.reset(); });
    gate.set_value();
    destroyer.join();

    EXPECT_EQ(running.get(), 7);
    // The stop flag cannot be seen from outside, so how many queued tasks the worker reached
    // before it saw the flag is open. What holds either way: every future is settled, the
    // tasks that ran are a leading run of the queue (one worker, submission order) with their
    // own results, and every task after them reports a broken promise.
    std::size_t ran = 0;
    for (std::size_t i = 0; i < queued.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(queued[i].wait_for(0s), std::future_status::ready);
        try {
            EXPECT_EQ(queued[i].get(), static_cast<int>(i));
            EXPECT_EQ(ran, i) << "a task ran after one that was dropped";
            ++ran;
        } catch (const std::future_error& e) {
            EXPECT_EQ(e.code(), std::make_error_code(std::future_errc::broken_promise));
        }
    }
}

TEST(ThreadPoolFuturesTest, DefaultSizeIsTheHardwareConcurrencyAndNeverZero)
{
    ThreadPoolFutures pool;
    EXPECT_EQ(pool.threadCount(), std::max(1u, std::thread::hardware_concurrency()));
    EXPECT_EQ(pool.submit([] { return 1; }).get(), 1);
}

TEST(ThreadPoolFuturesTest, AnUnknownHardwareConcurrencyStillGivesAWorker)
{
    EXPECT_EQ(ThreadPoolFutures::defaultThreadCount(0), 1u);
    EXPECT_EQ(ThreadPoolFutures::defaultThreadCount(1), 1u);
    EXPECT_EQ(ThreadPoolFutures::defaultThreadCount(16), 16u);
    ThreadPoolFutures pool(ThreadPoolFutures::defaultThreadCount(0));
    EXPECT_EQ(pool.submit([] { return 5; }).get(), 5);
}

TEST(ThreadPoolFuturesTest, ConcurrentSubmittersAllGetTheirResults)
{
    static constexpr int submitters = 8;
    static constexpr int perSubmitter = 500;
    ThreadPoolFutures pool(4);
    std::atomic<long> total{0};
    std::vector<std::thread> threads;
    std::latch go(submitters);
    for (int s = 0; s < submitters; ++s) {
        threads.emplace_back([&, s] {
            go.arrive_and_wait();
            std::vector<std::future<int>> mine;
            for (int i = 0; i < perSubmitter; ++i) {
                mine.push_back(pool.submit([&total, s, i] {
                    total += 1;
                    return s * perSubmitter + i;
                }));
            }
            for (int i = 0; i < perSubmitter; ++i) {
                EXPECT_EQ(mine[i].get(), s * perSubmitter + i);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(total.load(), submitters * perSubmitter);
}

char threadState(pid_t tid)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The state follows the parenthesised command name, which may itself hold blanks.
    const auto close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

TEST(ThreadPoolFuturesTest, IdleWorkersSleepInsteadOfSpinning)
{
    constexpr unsigned workers = 4;
    ThreadPoolFutures pool(workers);
    // Each worker takes one task and reports its thread id; the latch keeps all of them
    // busy at once, so every worker is seen.
    std::latch together(workers);
    std::vector<std::future<pid_t>> ids;
    for (unsigned i = 0; i < workers; ++i) {
        ids.push_back(pool.submit([&together] {
            together.arrive_and_wait();
            return gettid();
        }));
    }
    std::set<pid_t> tids;
    for (auto& f : ids) {
        tids.insert(f.get());
    }
    ASSERT_EQ(tids.size(), workers);

    // A yielding worker stays runnable ('R'); a blocked one sleeps ('S').
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    bool allAsleep = false;
    while (!allAsleep && std::chrono::steady_clock::now() < deadline) {
        allAsleep = true;
        for (pid_t tid : tids) {
            allAsleep = allAsleep && threadState(tid) == 'S';
        }
        if (!allAsleep) {
            std::this_thread::yield();
        }
    }
    EXPECT_TRUE(allAsleep);
}

TEST(JoinThreadsTest, JoinsEveryJoinableThreadAndSkipsTheOthers)
{
    std::atomic<int> finished{0};
    {
        std::vector<std::thread> threads;
        JoinThreads joiner(threads);
        threads.emplace_back([&] { ++finished; });
        threads.emplace_back();
        threads.emplace_back([&] { ++finished; });
    }
    EXPECT_EQ(finished.load(), 2);
}

TEST(FunctionWrapperTest, HoldsAMoveOnlyCallable)
{
    auto value = std::make_unique<int>(3);
    int seen = 0;
    FunctionWrapper wrapper([v = std::move(value), &seen] { seen = *v; });
    FunctionWrapper moved(std::move(wrapper));
    EXPECT_FALSE(static_cast<bool>(wrapper)); // NOLINT(bugprone-use-after-move)
    moved();
    EXPECT_EQ(seen, 3);
}

} // namespace
} // namespace zv
