#include "ProcessingTestSupport.h"

#include <processing/backend/Step.h>

#include <testsupport/FreshProcess.h>
#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

namespace zv::processing {
namespace {

using test::intListChain;
using test::RecordingListener;

class StepTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        test::useScheduler(false);
        test::traceProcessing();
    }

    /// A step that sums its inputs times the parameter, counting its runs.
    std::unique_ptr<Step> summingStep(std::vector<Step::ProviderPtr> providers)
    {
        return Step::makeStep(intListChain([this](int factor, std::vector<int> inputs) {
                                  ++m_runs;
                                  int sum = 0;
                                  for (int input : inputs) {
                                      sum += input;
                                  }
                                  return sum * factor;
                              }),
                              providers, "sum");
    }

    std::shared_ptr<DataProvider> m_input = std::make_shared<DataProvider>();
    std::atomic<int> m_runs{0};
};

TEST_F(StepTest, RunsOnlyWhenSomebodyListens)
{
    m_input->setData(2);
    auto step = summingStep({m_input});
    step->setParameters(3);
    EXPECT_EQ(m_runs, 0);
    EXPECT_FALSE(m_input->hasDataListeners());

    RecordingListener listener;
    step->dataProvider()->registerListener(&listener);
    EXPECT_EQ(m_runs, 1);
    EXPECT_EQ(listener.results<int>(), (std::vector<int>{6}));

    m_input->setData(5);
    EXPECT_EQ(listener.results<int>(), (std::vector<int>{6, 15}));
    step->dataProvider()->unregisterListener(&listener);
    EXPECT_FALSE(step->dataProvider()->hasData());
    EXPECT_FALSE(m_input->hasDataListeners());
}

TEST_F(StepTest, WaitsForParametersAndDemandTravelsUpstream)
{
    zv::test::LogCapture log;
    const auto source = std::make_unique<Step>(m_input, typeid(int), "source");
    auto step = summingStep({source->dataProvider()});
    RecordingListener listener;
    step->dataProvider()->registerListener(&listener);
    EXPECT_TRUE(m_input->hasDataListeners());
    m_input->setData(4);
    EXPECT_EQ(m_runs, 0);
    EXPECT_FALSE(step->parametersAreSet());
    EXPECT_TRUE(log.contains("sum: params aren't set"));
    step->setParameters(2);
    EXPECT_TRUE(step->parametersAreSet());
    EXPECT_EQ(listener.results<int>(), (std::vector<int>{8}));

    step->dataProvider()->unregisterListener(&listener);
    EXPECT_FALSE(source->dataProvider()->hasDataListeners());
    EXPECT_FALSE(m_input->hasDataListeners());
}

TEST_F(StepTest, ThrowingOrMistypedRunsPublishNothingAndTheNextInputRunsAgain)
{
    zv::test::LogCapture log;
    auto step = Step::makeStep(intListChain([](int, std::vector<int> inputs) {
                                   if (inputs[0] < 0) {
                                       throw std::runtime_error("negative input");
                                   }
                                   return inputs[0];
                               }),
                               {m_input}, "checked");
    step->setParameters(1);
    RecordingListener listener;
    step->dataProvider()->registerListener(&listener);
    m_input->setData(-1);
    m_input->setData(std::string("wrong type"));
    EXPECT_TRUE(listener.results<int>().empty());
    EXPECT_TRUE(log.contains("Exception running checked: negative input", spdlog::level::err));
    EXPECT_TRUE(log.contains("Exception running checked: boost::bad_any_cast", spdlog::level::err));
    m_input->setData(9);
    EXPECT_EQ(listener.results<int>(), (std::vector<int>{9}));
}

TEST_F(StepTest, ReplacingTheFirstOfTwoInputsKeepsTheOrder)
{
    auto second = std::make_shared<DataProvider>();
    auto replacement = std::make_shared<DataProvider>();
    m_input->setData(1);
    second->setData(2);
    replacement->setData(3);
    auto step =
        Step::makeStep(intListChain([](int, std::vector<int> inputs) { return inputs.at(0) * 10 + inputs.at(1); }),
                       {m_input, second}, "ordered");
    step->setParameters(0);
    RecordingListener listener;
    step->dataProvider()->registerListener(&listener);
    step->replaceDependency(m_input, replacement);
    EXPECT_EQ(listener.results<int>(), (std::vector<int>{12, 32}));
    EXPECT_FALSE(m_input->hasDataListeners());
}

TEST_F(StepTest, AddedAndRemovedInputsRescheduleTheStep)
{
    auto second = std::make_shared<DataProvider>();
    m_input->setData(1);
    second->setData(5);
    auto step = summingStep({m_input});
    EXPECT_TRUE(step->areDependenciesChangeable());
    step->setParameters(1);
    RecordingListener listener;
    step->dataProvider()->registerListener(&listener);
    step->addDependency(second);
    step->removeDependency(m_input);
    EXPECT_EQ(listener.results<int>(), (std::vector<int>{1, 6, 5}));
}

TEST_F(StepTest, CoalescesParameterChangesWhileScheduled)
{
    // Inside a drain of the scheduler that runs steps at once, a step scheduled from another
    // step's run waits in the queue: scheduled, not started.
    m_input->setData(1);
    auto later = summingStep({m_input});
    later->setParameters(2);
    RecordingListener laterListener;
    later->dataProvider()->registerListener(&laterListener);
    ASSERT_EQ(m_runs, 1);

    auto trigger = Step::makeStep(intListChain([&](int, std::vector<int> inputs) {
                                      later->setParameters(3);
                                      later->setParameters(4);
                                      return inputs.at(0);
                                  }),
                                  {m_input}, "trigger");
    trigger->setParameters(0);
    RecordingListener triggerListener;
    trigger->dataProvider()->registerListener(&triggerListener);
    EXPECT_EQ(m_runs, 2);
    EXPECT_EQ(laterListener.results<int>(), (std::vector<int>{2, 4}));
}

TEST_F(StepTest, SourceStepRepublishesItsInput)
{
    Step source(m_input, typeid(int), "source");
    RecordingListener listener;
    source.dataProvider()->registerListener(&listener);
    m_input->setData(11);
    m_input->setData(12);
    EXPECT_EQ(listener.results<int>(), (std::vector<int>{11, 12}));
    EXPECT_EQ(source.outputType(), typeid(int));
    EXPECT_FALSE(source.isGpu());
}

// Runs steps at once, as the one-thread scheduler does, and counts every step handed to it.
class CountingScheduler : public NonThreadedScheduler
{
public:
    void doSchedule(Step* step) override
    {
        ++scheduled;
        NonThreadedScheduler::doSchedule(step);
    }
    static inline std::atomic<int> scheduled{0};
};

// An input provider that reports its listener's unregistration: the step's destructor marks the
// step and stops requesting before it waits.
class ReportingProvider : public DataProvider
{
public:
    void unregisterListener(DataListener* listener) override
    {
        DataProvider::unregisterListener(listener);
        if (!m_reported.exchange(true)) {
            m_unregistered.set_value();
        }
    }
    std::promise<void> m_unregistered;

private:
    std::atomic<bool> m_reported{false};
};

// An input whose next check for data, once held, waits until the step's destructor has
// unregistered from it: a delivery is then halfway through deciding to schedule the step when
// the step is marked for deletion.
class HeldCheckProvider : public ReportingProvider
{
public:
    void holdNextCheck() { m_hold = true; }
    std::future<void> checking() { return m_checking.get_future(); }

    bool hasData() const override
    {
        if (m_hold.exchange(false)) {
            m_checking.set_value();
            m_released.wait_for(test::WAIT_LIMIT);
        }
        return DataProvider::hasData();
    }

private:
    mutable std::atomic<bool> m_hold{false};
    mutable std::promise<void> m_checking;
    std::shared_future<void> m_released = m_unregistered.get_future().share();
};

/// Destroys the step while a new value of `input` is delivered to it, the delivery's check of
/// `input` held until the destructor has unregistered from it.
void destroyDuringDelivery(std::unique_ptr<Step>& step, HeldCheckProvider& input)
{
    input.holdNextCheck();
    std::future<void> checking = input.checking();
    auto delivered = std::async(std::launch::async, [&] { input.setData(5); });
    ASSERT_EQ(checking.wait_for(test::WAIT_LIMIT), std::future_status::ready);
    step.reset();
    ASSERT_EQ(delivered.wait_for(test::WAIT_LIMIT), std::future_status::ready);
}

TEST_F(StepTest, AnInputArrivingWhileTheStepIsDestroyedDoesNotHandItToTheScheduler)
{
    // A pool thread handed the step then ran a freed object.
    Scheduler::configure_scheduler<CountingScheduler>();
    auto input = std::make_shared<HeldCheckProvider>();
    input->setData(1);
    auto step = summingStep({input});
    step->setParameters(2);
    RecordingListener listener;
    step->dataProvider()->registerListener(&listener);
    ASSERT_EQ(listener.results<int>(), (std::vector<int>{2}));
    const int scheduledBefore = CountingScheduler::scheduled;

    destroyDuringDelivery(step, *input);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(CountingScheduler::scheduled, scheduledBefore);
    EXPECT_EQ(m_runs, 1);
}

TEST_F(StepTest, AnInputArrivingWhileTheStepIsDestroyedLeavesNoRegistrationBehind)
{
    // The delivery finds the second input without data and asks for it again once the destructor
    // has stopped asking: the providers kept a listener that was freed with the step, and the
    // delivery read the listener while the destructor let go of it.
    auto input = std::make_shared<HeldCheckProvider>();
    auto missing = std::make_shared<HeldCheckProvider>();
    input->setData(1);
    auto step = summingStep({input, missing});
    step->setParameters(2);
    RecordingListener listener;
    step->dataProvider()->registerListener(&listener);
    ASSERT_TRUE(input->hasDataListeners());
    ASSERT_TRUE(missing->hasDataListeners());

    // The delivery's check of the second input waits for the destructor to unregister from that
    // one too.
    missing->holdNextCheck();
    destroyDuringDelivery(step, *input);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_FALSE(input->hasDataListeners());
    EXPECT_FALSE(missing->hasDataListeners());
    EXPECT_EQ(m_runs, 0);
}

// Steps under the thread pool: runs on pool threads, gated by the test.
class ThreadedStepTest : public StepTest
{
protected:
    void SetUp() override
    {
        test::useScheduler(true);
        test::traceProcessing();
    }
    void TearDown() override { test::useScheduler(false); }

    /// A step whose runs block until the test releases them one by one.
    std::unique_ptr<Step> gatedStep()
    {
        return Step::makeStep(intListChain([this](int factor, std::vector<int> inputs) {
                                  std::unique_lock lock(m_gateMutex);
                                  ++m_started;
                                  m_gate.notify_all();
                                  m_gate.wait(lock, [&] { return m_released > 0; });
                                  --m_released;
                                  ++m_runs;
                                  return inputs.at(0) * factor;
                              }),
                              {m_input}, "gated");
    }
    bool waitStarted(int count)
    {
        std::unique_lock lock(m_gateMutex);
        return m_gate.wait_for(lock, test::WAIT_LIMIT, [&] { return m_started >= count; });
    }
    void release()
    {
        std::lock_guard lock(m_gateMutex);
        ++m_released;
        m_gate.notify_all();
    }

    std::mutex m_gateMutex;
    std::condition_variable m_gate;
    int m_started = 0;
    int m_released = 0;
};

TEST_F(ThreadedStepTest, ChangesWhileRunningGiveExactlyOneRerun)
{
    m_input->setData(1);
    auto step = gatedStep();
    step->setParameters(2);
    RecordingListener listener;
    step->dataProvider()->registerListener(&listener);
    ASSERT_TRUE(waitStarted(1));
    EXPECT_TRUE(step->isRunning());
    step->setParameters(3);
    step->setParameters(4);
    m_input->setData(5);
    release();
    ASSERT_TRUE(waitStarted(2));
    release();
    ASSERT_TRUE(listener.waitForResults(1));
    Scheduler::configure_scheduler<NonThreadedScheduler>();
    EXPECT_EQ(m_runs, 2);
    EXPECT_EQ(listener.results<int>(), (std::vector<int>{20}));
}

TEST_F(ThreadedStepTest, DestroyingARunningStepBlocksAndPublishesNothing)
{
    auto input = std::make_shared<ReportingProvider>();
    m_input = input;
    m_input->setData(1);
    auto step = gatedStep();
    step->setParameters(2);
    RecordingListener listener;
    step->dataProvider()->registerListener(&listener);
    ASSERT_TRUE(waitStarted(1));

    auto unregistered = input->m_unregistered.get_future();
    auto destroyed = std::async(std::launch::async, [&] { step.reset(); });
    ASSERT_EQ(unregistered.wait_for(test::WAIT_LIMIT), std::future_status::ready);
    EXPECT_EQ(destroyed.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    release();
    ASSERT_EQ(destroyed.wait_for(test::WAIT_LIMIT), std::future_status::ready);
    EXPECT_TRUE(listener.results<int>().empty());
}

// An input that has data but gives none on its second read (the first is the delivery at
// registration): as when a new value withdraws the old one between the step's check and its run.
class SecondReadEmptyProvider : public DataProvider
{
public:
    boost::any data() const override
    {
        if (++m_reads == 2) {
            return boost::any();
        }
        return DataProvider::data();
    }
    mutable std::atomic<int> m_reads{0};
};

TEST_F(ThreadedStepTest, AStepThatFindsAnInputEmptyStaysRunningUntilItHasRescheduledItself)
{
    auto input = std::make_shared<SecondReadEmptyProvider>();
    input->setData(3);
    auto step = Step::makeStep(intListChain([](int factor, std::vector<int> inputs) { return inputs.at(0) * factor; }),
                               {input}, "flaky");
    step->setParameters(2);
    // Until the run has left the step, its destructor may not free it.
    std::atomic<int> runningWhenLogged{-1};
    const int handle = logger::registerLoggingHandle([&](const std::string& line) {
        if (line.find("Step flaky: Not all dependencies have data") != std::string::npos) {
            runningWhenLogged = step->isRunning() ? 1 : 0;
        }
    });
    RecordingListener listener;
    step->dataProvider()->registerListener(&listener);
    const bool computed = listener.waitForResults(1);
    Scheduler::configure_scheduler<NonThreadedScheduler>();
    logger::unregisterLoggingHandle(handle);
    ASSERT_TRUE(computed);
    EXPECT_EQ(runningWhenLogged, 1);
    EXPECT_EQ(listener.results<int>(), (std::vector<int>{6}));
    step->dataProvider()->unregisterListener(&listener);
}

} // namespace
} // namespace zv::processing
