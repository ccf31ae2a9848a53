#include "ProcessingTestSupport.h"

#include <processing/backend/ComputeSetup.h>
#include <processing/backend/Step.h>

#include <cuda/Cuda.h>
#include <testsupport/FreshProcess.h>
#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace zv::processing {
namespace {

using test::RecordingListener;

/// The thread on which a step scheduled after the set-up computes.
std::thread::id computingThread()
{
    std::thread::id computed;
    auto input = std::make_shared<DataProvider>();
    auto step = Step::makeStep(test::intListChain([&](int, std::vector<int> in) {
                                   computed = std::this_thread::get_id();
                                   return in.at(0);
                               }),
                               {input}, "step");
    step->setParameters(0);
    RecordingListener listener;
    step->dataProvider()->registerListener(&listener);
    input->setData(1);
    EXPECT_TRUE(listener.waitForResults(1));
    step->dataProvider()->unregisterListener(&listener);
    return computed;
}

// Once per process: the scheduler and the GPU are the process's own.
TEST(ComputeSetupTest, InstallsTheThreadPoolSchedulerAndChoosesTheGpu)
{
    if (!zv::test::inFreshProcess({{"ZV_GPU_DEVICES", "name=Big,cc=8.6,sm=40,mem=8GiB"}}))
        return;
    const zv::test::LogCapture log;
    setupCompute("Kelvo");
    EXPECT_GE(Cuda::device(), 0);
    EXPECT_FALSE(log.contains("No cuda device found"));
    // The thread pool computes away from the thread that hands the value in.
    EXPECT_NE(computingThread(), std::this_thread::get_id());
}

TEST(ComputeSetupTest, WarnsOnTheNamedLoggerWithoutAGpu)
{
    if (!zv::test::inFreshProcess({{"ZV_GPU_DEVICES", "none"}}))
        return;
    const zv::test::LogCapture log;
    setupCompute("Sarnik");
    EXPECT_LT(Cuda::device(), 0);
    const std::vector<zv::test::LogCapture::Line> warnings = log.matching("No cuda device found");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].level, spdlog::level::warn);
    EXPECT_NE(warnings[0].text.find("[Sarnik "), std::string::npos) << warnings[0].text;
    // Without a GPU the processing runs all the same.
    EXPECT_NE(computingThread(), std::this_thread::get_id());
}

} // namespace
} // namespace zv::processing
