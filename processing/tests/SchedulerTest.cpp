#include "ProcessingTestSupport.h"

#include <processing/backend/Step.h>

#include <testsupport/Expect.h>
#include <testsupport/FreshProcess.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

namespace zv::processing {
namespace {

using test::RecordingListener;

TEST(SchedulerTest, RefusesToScheduleBeforeConfiguration)
{
    if (!zv::test::inFreshProcess()) {
        return;
    }
    auto input = std::make_shared<DataProvider>();
    input->setData(1);
    Step source(input, typeid(int), "source");
    RecordingListener listener;
    zv::test::expectLoggedThrow<LogicError>([&] { source.dataProvider()->registerListener(&listener); },
                                            "zv::processing::Scheduler::configureScheduler was never called");
}

TEST(SchedulerTest, NonThreadedDrainRunsDownstreamStepsInTheSameCall)
{
    test::useScheduler(false);
    auto input = std::make_shared<DataProvider>();
    std::vector<std::string> order;
    auto first = Step::makeStep(test::intListChain([&](int, std::vector<int> in) {
                                    order.push_back("first");
                                    return in.at(0) + 1;
                                }),
                                {input}, "first");
    auto second = Step::makeStep(test::intListChain([&](int, std::vector<int> in) {
                                     order.push_back("second");
                                     return in.at(0) * 2;
                                 }),
                                 {first->dataProvider()}, "second");
    first->setParameters(0);
    second->setParameters(0);
    RecordingListener listener;
    second->dataProvider()->registerListener(&listener);
    input->setData(3);
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(listener.results<int>(), (std::vector<int>{8}));
}

TEST(SchedulerTest, ConfiguringTheSameTypeTwiceKeepsTheScheduler)
{
    test::useScheduler(true);
    test::useScheduler(true);
    test::useScheduler(false);
}

// GPU steps of one process never overlap under the thread pool, also when many are scheduled
// at once, and switching schedulers waits for the work of both pools, including GPU work that
// CPU steps start.
TEST(SchedulerTest, GpuStepsNeverOverlapAndSwitchingWaitsForBothPools)
{
    test::useScheduler(true);
    constexpr int GPU_STEPS = 6;
    std::atomic<int> inside{0};
    std::atomic<int> maximum{0};
    std::atomic<int> gpuRuns{0};
    auto input = std::make_shared<DataProvider>();
    input->setData(static_cast<unsigned char>(1));

    std::vector<std::unique_ptr<Step>> cpuSteps;
    std::vector<std::unique_ptr<Step>> gpuSteps;
    std::vector<std::unique_ptr<RecordingListener>> listeners;
    for (int i = 0; i < GPU_STEPS; ++i) {
        // A source step on the global pool feeds each GPU step, so GPU work starts from pool threads.
        auto gpuChain =
            std::make_shared<test::FakeCudaChain<unsigned char, void, unsigned char>>([&](unsigned char value) {
                const int now = ++inside;
                int seen = maximum;
                while (now > seen && !maximum.compare_exchange_weak(seen, now)) {
                }
                // Long enough for an overlap to show if the pool let one happen.
                std::atomic<int> spin{0};
                while (spin.fetch_add(1, std::memory_order_relaxed) < 200000) {
                }
                --inside;
                ++gpuRuns;
                return value;
            });
        auto upstream = std::make_unique<Step>(input, typeid(unsigned char), "upstream");
        auto gpu = Step::makeStep<unsigned char, unsigned char>(gpuChain, upstream->dataProvider(), "gpu");
        EXPECT_TRUE(gpu->isGpu());
        EXPECT_FALSE(upstream->isGpu());
        listeners.push_back(std::make_unique<RecordingListener>());
        gpu->dataProvider()->registerListener(listeners.back().get());
        cpuSteps.push_back(std::move(upstream));
        gpuSteps.push_back(std::move(gpu));
    }
    input->setData(static_cast<unsigned char>(2));
    Scheduler::configure_scheduler<NonThreadedScheduler>();
    // Every upstream step ran on the global pool and started its GPU step; all of it is done.
    for (const auto& listener : listeners) {
        EXPECT_FALSE(listener->values().empty());
        EXPECT_FALSE(listener->values().back().empty());
    }
    EXPECT_EQ(maximum.load(), 1);
    EXPECT_GE(gpuRuns.load(), GPU_STEPS);
    gpuSteps.clear();
    cpuSteps.clear();
}

} // namespace
} // namespace zv::processing
