// The planning of the host back-end's FFTs: background re-plans and their swap, the planner
// lock kept apart from executions, and FFTW's wisdom kept between processes.
//
// Plans live for the whole process, so every test uses shapes of its own. The in-process tests
// plan with FFTW_MEASURE and no wisdom: the first use gets an estimated plan at once and the
// measured one always comes from the planner thread.

#include "FftTestSupport.h"
#include "GpuTestSupport.h"

#include <cuda/FftPlanning.h>
#include <host/FftPlanRecords.h>
#include <cuda/ScopedSerialExecution.h>

#include <testsupport/ChildProcess.h>
#include <testsupport/LogCapture.h>
#include <testsupport/ScopedEnv.h>
#include <testsupport/TemporaryDir.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <future>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>
#include <thread>

namespace zv::test {
namespace {

using namespace std::chrono_literals;
using gpu::FftPlannerEvent;

// Limits waits for measurements, which may take long on a loaded machine.
constexpr auto PLANNER_TIMEOUT = 300s;
// Limits single hand-overs between threads, so that one that fails to come ends in a message and
// not in a hang.
constexpr auto STEP_TIMEOUT = 60s;

// Gives the largest distance in the complex plane between a sample and its reference, as an
// absolute value. The loop runs over out, so expected must be at least as long; an empty out gives
// 0.
double maxDeviation(const std::vector<cuComplex>& out, const std::vector<std::complex<double>>& expected)
{
    double worst = 0;
    for (std::size_t i = 0; i < out.size(); ++i)
        worst = std::max(worst, std::abs(std::complex<double>(out[i].x, out[i].y) - expected[i]));
    return worst;
}

// Compares bytes and not values, so 0 and -0 count as different. The sizes are compared first,
// which keeps memcmp inside both vectors.
bool sameBits(const std::vector<cuComplex>& a, const std::vector<cuComplex>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(cuComplex)) == 0;
}

// Executes out of place from a copy of the input, since cufftExecC2C takes a writable pointer;
// threads can therefore share one input. The status is checked with EXPECT because ASSERT cannot
// be used in a function that returns a value.
std::vector<cuComplex> forward(cufftHandle plan, const std::vector<cuComplex>& input)
{
    std::vector<cuComplex> source = input;
    std::vector<cuComplex> out(input.size());
    EXPECT_EQ(cufftExecC2C(plan, source.data(), out.data(), CUFFT_FORWARD), CUFFT_SUCCESS);
    return out;
}

/// A shape no earlier test of this process used: plans stay for the life of the process, also
/// across --gtest_repeat. Tests give their shapes distinct last extents.
Extents fresh(Extents shape)
{
    // One counter for the whole process, atomic so that calls do not share a number. The front
    // extent grows by 2 for each earlier call: as the fourth call, fresh({48, 40}) gives {54, 40}.
    // The even step keeps an odd extent odd.
    static std::atomic<int> uses{0};
    shape.front() += 2 * uses++;
    return shape;
}

// extents has three places whatever the rank, so only as many as the shape has are compared. The
// rank is tested first, which keeps std::equal within both ranges.
bool sameShape(int rank, const std::array<int, 3>& extents, const Extents& shape)
{
    return rank == static_cast<int>(shape.size()) && std::equal(shape.begin(), shape.end(), extents.begin());
}

/// Measured plans; the hook removed at the end.
class FftPlanningTest : public GpuTest
{
protected:
    // The counters belong to the process: a measurement left over from an earlier test would end
    // during this one and be counted in its differences.
    void SetUp() override
    {
        GpuTest::SetUp();
        ASSERT_TRUE(gpu::waitForFftPlanner(PLANNER_TIMEOUT));
    }

    // The hook is taken out before the wait, so that work still queued no longer stops in it or
    // touches a test's locals.
    void TearDown() override
    {
        gpu::setFftPlannerHook({});
        EXPECT_TRUE(gpu::waitForFftPlanner(PLANNER_TIMEOUT));
        GpuTest::TearDown();
    }

    // Members and not SetUp code: the variables are set before SetUp runs and hold until TearDown
    // has waited for the planner.
    ScopedEnv m_planner{"ZV_FFTW_PLANNER", "measure"};
    // Every measurement counts as quiet, whatever else the machine runs meanwhile.
    ScopedEnv m_load{"ZV_FFTW_LOAD", "idle"};
};

/// Installs a hook for the scope; declare it after everything the hook uses, so that it is
/// removed, and the planner thread is done with it, before those go.
class ScopedPlannerHook
{
public:
    explicit ScopedPlannerHook(gpu::FftPlannerHook hook) { gpu::setFftPlannerHook(std::move(hook)); }
    ~ScopedPlannerHook()
    {
        // An empty function removes the hook; the wait then covers a call that is already under
        // way.
        gpu::setFftPlannerHook({});
        EXPECT_TRUE(gpu::waitForFftPlanner(PLANNER_TIMEOUT));
    }
    // A copy would take the hook out at its own end while the first object still counts on it.
    ScopedPlannerHook(const ScopedPlannerHook&) = delete;
    ScopedPlannerHook& operator=(const ScopedPlannerHook&) = delete;
};

/// Holds the planner thread at the start of the re-plan of one shape until released.
class BackgroundGate
{
public:
    explicit BackgroundGate(Extents shape)
    {
        // The callback holds the state through a shared pointer of its own, so the promises stay
        // alive even if the planner thread is still inside it when the gate is gone.
        gpu::setFftPlannerHook(
            [state = m_state, shape](FftPlannerEvent event, int rank, const std::array<int, 3>& extents) {
                // exchange returns the old value, so only the first re-plan of the shape stops
                // here. A repeated one passes through and does not reach set_value again, which
                // would throw.
                if (event != FftPlannerEvent::BackgroundPlanning || !sameShape(rank, extents, shape)
                    || state->entered.exchange(true))
                    return;
                state->reached.set_value();
                state->release.wait();
            });
    }
    // Also opens the gate when a failed ASSERT leaves the test early; otherwise the planner thread
    // would wait for ever. The hook goes first, so that no later re-plan enters it.
    ~BackgroundGate()
    {
        gpu::setFftPlannerHook({});
        release();
    }
    BackgroundGate(const BackgroundGate&) = delete;
    BackgroundGate& operator=(const BackgroundGate&) = delete;

    bool waitReached() { return m_reached.wait_for(STEP_TIMEOUT) == std::future_status::ready; }
    void release()
    {
        // Both the test and the destructor call this; the flag lets only the first of them set the
        // promise, as a second set_value throws.
        if (!m_state->released.exchange(true))
            m_state->releasePromise.set_value();
    }
    // Lets a test show that a step was done while the re-plan was still being held.
    bool released() const { return m_state->released; }

private:
    struct State
    {
        std::atomic<bool> entered{false};
        std::atomic<bool> released{false};
        std::promise<void> reached;
        std::promise<void> releasePromise;
        // Must stay below releasePromise: members are initialised in the order of their
        // declaration, and this one is made from the promise.
        std::shared_future<void> release = releasePromise.get_future().share();
    };
    // Declared before m_reached, which takes its future from the state. Both are ready when the
    // constructor's body installs the hook.
    std::shared_ptr<State> m_state = std::make_shared<State>();
    std::future<void> m_reached = m_state->reached.get_future();
};

TEST_F(FftPlanningTest, TheMeasuredPlanIsSwappedInAndGivesTheSameTransform)
{
    const Extents shape = fresh({48, 40});
    const auto input = randomSamples(product(shape), 11);
    const auto expected = naiveDft(input, shape, CUFFT_FORWARD);
    // Earlier tests have raised the counters already, so only differences against this snapshot
    // mean anything.
    const auto before = gpu::fftPlanningStatistics();
    cufftHandle plan = 0;
    ASSERT_EQ(makePlan(plan, shape), CUFFT_SUCCESS);

    const auto first = forward(plan, input);
    const auto firstAgain = forward(plan, input);
    // From here on the measured plan is in use. It may round differently from the estimate, so the
    // later results are compared bit by bit only with each other and with the reference within a
    // tolerance.
    ASSERT_TRUE(gpu::waitForFftPlanner(PLANNER_TIMEOUT));
    const auto swapped = forward(plan, input);
    const auto swappedAgain = forward(plan, input);

    const auto after = gpu::fftPlanningStatistics();
    EXPECT_EQ(after.firstUsePlans - before.firstUsePlans, 1);
    EXPECT_EQ(after.backgroundPlans - before.backgroundPlans, 1);
    EXPECT_EQ(after.swaps - before.swaps, 1);
    EXPECT_TRUE(sameBits(first, firstAgain)) << "the same plan gives the same bits";
    EXPECT_TRUE(sameBits(swapped, swappedAgain));
    EXPECT_LT(maxDeviation(first, expected), 1e-3);
    EXPECT_LT(maxDeviation(swapped, expected), 1e-3);
    cufftDestroy(plan);
}

// Holds the measurement of a shape at the gate and shows that its first use, and a further
// execution, complete meanwhile. After the release the swap takes place and the new plan has to
// agree with the estimate.
TEST_F(FftPlanningTest, AFirstUseRunsAtOnceWhileTheMeasurementOfItsShapeHasNotEnded)
{
    const Extents shape = fresh({60, 39});
    const auto input = randomSamples(product(shape), 13);
    const auto expected = naiveDft(input, shape, CUFFT_FORWARD);
    const auto before = gpu::fftPlanningStatistics();
    // The measurement of the shape never ends until released: a first use that waited for it
    // would never return.
    BackgroundGate gate(shape);
    cufftHandle plan = 0;
    ASSERT_EQ(makePlan(plan, shape), CUFFT_SUCCESS);
    // Runs in another thread so that its end can be awaited with a time limit.
    auto firstUse = std::async(std::launch::async, [&] { return forward(plan, input); });
    ASSERT_EQ(firstUse.wait_for(STEP_TIMEOUT), std::future_status::ready) << "the first use waited for a measurement";
    const auto first = firstUse.get();
    // Has to come before the next execution, which is then known to happen while the planner
    // thread is inside the re-plan.
    ASSERT_TRUE(gate.waitReached()) << "the measurement never started";
    const auto during = forward(plan, input);
    EXPECT_FALSE(gate.released());
    EXPECT_EQ(gpu::fftPlanningStatistics().swaps, before.swaps);

    gate.release();
    ASSERT_TRUE(gpu::waitForFftPlanner(PLANNER_TIMEOUT));
    const auto swapped = forward(plan, input);
    const auto after = gpu::fftPlanningStatistics();
    EXPECT_EQ(after.firstUsePlans - before.firstUsePlans, 1);
    // A plan from wisdom would serve the first use differently, so the test makes sure that none
    // was involved.
    EXPECT_EQ(after.fromWisdom, before.fromWisdom);
    EXPECT_EQ(after.swaps - before.swaps, 1);
    EXPECT_TRUE(sameBits(first, during));
    EXPECT_LT(maxDeviation(first, expected), 1e-3);
    EXPECT_LT(maxDeviation(swapped, expected), 1e-3);
    // The measured plan gives the estimate's transform to round-off.
    double worst = 0;
    double largest = 0;
    // Both results are floats with round-off of their own, so the limit goes with the largest
    // magnitude: 1e-5 of it is about 84 times the float epsilon of 1.19e-7.
    for (std::size_t i = 0; i < first.size(); ++i) {
        worst = std::max<double>(worst, std::hypot(first[i].x - swapped[i].x, first[i].y - swapped[i].y));
        largest = std::max<double>(largest, std::hypot(first[i].x, first[i].y));
    }
    EXPECT_LE(worst, 1e-5 * largest);
    cufftDestroy(plan);
}

/// The largest deviation between two transforms against their largest magnitude.
double relativeDeviation(const std::vector<cuComplex>& out, const std::vector<std::complex<double>>& expected)
{
    // The values of a transform grow with the number of samples, so dividing by the largest makes
    // one limit serve several shapes. The reference needs at least one value other than zero.
    double largest = 0;
    for (const auto& e : expected)
        largest = std::max(largest, std::abs(e));
    return maxDeviation(out, expected) / largest;
}

// Lets a float transform serve as the reference of relativeDeviation; the widening to double is
// exact.
std::vector<std::complex<double>> asDouble(const std::vector<cuComplex>& v)
{
    std::vector<std::complex<double>> out(v.size());
    for (std::size_t i = 0; i < v.size(); ++i)
        out[i] = {v[i].x, v[i].y};
    return out;
}

/// How a case executes its transform.
struct LinesCase
{
    const char* name;
    Extents shape; // of one transform; front extent made fresh
    int batch;
    bool inPlace;
    bool unaligned; // arrays one sample past FFTW's alignment
    bool serial;    // inside a ScopedSerialExecution
};

// The first use of these shapes is counted in byLines, while the measured plan is held at the
// gate. The smallest transform here, 182 * 181 = 32942 samples of 8 bytes, takes 263536 bytes.
// Three comparisons tie the results together: the lines with the reference, then the measured plan
// with the lines and with the reference.
TEST_F(FftPlanningTest, AFirstUseOfALargeShapeRunsAtOnceOnItsLinesAndTheMeasuredPlanGivesTheSameTransform)
{
    // Larger than the cache, odd extents, batches, both placements, both alignments, one thread
    // or all.
    const std::vector<LinesCase> cases{
        {"2-D out of place, all threads", {186, 181}, 1, false, false, false},
        {"3-D in place, one thread", {34, 31, 33}, 1, true, false, true},
        {"2-D in place, unaligned, all threads", {184, 183}, 1, true, true, false},
        {"batch of 2-D in place, one thread", {182, 181}, 2, true, false, true},
        {"3-D out of place, unaligned, one thread", {36, 33, 29}, 1, false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Extents shape = fresh(c.shape);
        const std::size_t whole = product(shape);
        const std::size_t total = whole * c.batch;
        const auto input = randomSamples(total, 21);
        std::vector<std::complex<double>> expected;
        // The reference is worked out for each transform of the batch and appended in order, so it
        // lines up with the output sample by sample.
        for (int b = 0; b < c.batch; ++b) {
            const std::vector<cuComplex> one(input.begin() + b * whole, input.begin() + (b + 1) * whole);
            const auto part = naiveDft(one, shape, CUFFT_FORWARD);
            expected.insert(expected.end(), part.begin(), part.end());
        }
        std::vector<int> n(shape.begin(), shape.end());
        cufftHandle plan = 0;
        // cuFFT ignores strides and distances when the embeddings are null, so 0 can stand for the
        // distance whatever the batch.
        ASSERT_EQ(cufftPlanMany(&plan, static_cast<int>(n.size()), n.data(), nullptr, 1, 0, nullptr, 1, 0, CUFFT_C2C,
                                c.batch),
                  CUFFT_SUCCESS);
        // Builds its arrays anew for each run: after an in-place run the old ones would hold the
        // output and not the input.
        const auto run = [&] {
            // A sample has 8 bytes, so a shift by one moves an array from a 16-byte boundary to an
            // address that is only a multiple of 8. A plan made for aligned arrays cannot be used
            // there.
            const std::size_t offset = c.unaligned ? 1 : 0;
            std::vector<cuComplex> in(total + offset);
            std::vector<cuComplex> out(c.inPlace ? 0 : total + offset);
            std::copy(input.begin(), input.end(), in.begin() + offset);
            cuComplex* source = in.data() + offset;
            cuComplex* target = c.inPlace ? source : out.data() + offset;
            const auto execute = [&] { return cufftExecC2C(plan, source, target, CUFFT_FORWARD); };
            cufftResult status = CUFFT_SUCCESS;
            if (c.serial) {
                // The scope's flag and its OpenMP thread count belong to the thread that creates
                // it, so the serial run gets a thread of its own. The join makes the write to
                // status visible here.
                std::thread([&] {
                    gpu::ScopedSerialExecution scope;
                    status = execute();
                }).join();
            } else {
                status = execute();
            }
            EXPECT_EQ(status, CUFFT_SUCCESS);
            // In place, the array now holds the output and there is no input left to compare.
            if (!c.inPlace) {
                EXPECT_TRUE(std::equal(input.begin(), input.end(), in.begin() + offset, [](cuComplex a, cuComplex b) {
                    return a.x == b.x && a.y == b.y;
                })) << "the input of an out-of-place transform is left as it was";
            }
            return std::vector<cuComplex>(target, target + total);
        };
        const auto before = gpu::fftPlanningStatistics();
        // The measurement of the shape never ends until released: this first use does not wait
        // for it.
        BackgroundGate gate(shape);
        auto firstUse = std::async(std::launch::async, run);
        ASSERT_EQ(firstUse.wait_for(STEP_TIMEOUT), std::future_status::ready) << "the first use waited";
        const auto first = firstUse.get();
        // Read while the gate is still closed, so the count comes from the first use and not from
        // anything the release sets off.
        EXPECT_EQ(gpu::fftPlanningStatistics().byLines - before.byLines, 1);
        EXPECT_LE(relativeDeviation(first, expected), 1e-5);
        gate.release();
        ASSERT_TRUE(gpu::waitForFftPlanner(PLANNER_TIMEOUT));
        EXPECT_EQ(gpu::fftPlanningStatistics().swaps - before.swaps, 1);
        // The measured plan gives the lines' transform to round-off.
        const auto swapped = run();
        EXPECT_LE(relativeDeviation(swapped, asDouble(first)), 1e-5);
        EXPECT_LE(relativeDeviation(swapped, expected), 1e-5);
        cufftDestroy(plan);
    }
}

// The counterpart of the test above: firstUsePlans rises and byLines does not. The one-dimensional
// shape has 40000 samples or more, above the 32942 of a shape that ran on its lines, so size alone
// does not decide; the number of dimensions counts too.
TEST_F(FftPlanningTest, SmallShapesAndOneDimensionalOnesStartOnFftwsEstimateOfTheWhole)
{
    // The one-dimensional transform's values are checked elsewhere: its textbook DFT is slow.
    for (const auto& [shape, checked] : {std::pair{Extents{100, 100}, true}, std::pair{Extents{40000}, false}}) {
        SCOPED_TRACE(shape.size());
        const Extents used = fresh(shape);
        const auto before = gpu::fftPlanningStatistics();
        cufftHandle plan = 0;
        ASSERT_EQ(makePlan(plan, used), CUFFT_SUCCESS);
        const auto input = randomSamples(product(used), 3);
        const auto out = forward(plan, input);
        if (checked) {
            EXPECT_LE(relativeDeviation(out, naiveDft(input, used, CUFFT_FORWARD)), 1e-5);
        }
        const auto after = gpu::fftPlanningStatistics();
        EXPECT_EQ(after.firstUsePlans - before.firstUsePlans, 1);
        EXPECT_EQ(after.byLines, before.byLines);
        // The measurement of this shape may still be under way. That does no harm, as plans
        // outlive their handles and the fixture's TearDown waits for the planner.
        cufftDestroy(plan);
    }
}

TEST_F(FftPlanningTest, EstimatedPlansAreNeverReplanned)
{
    // Takes over from the fixture's "measure" before the shape is first planned.
    ScopedEnv estimate("ZV_FFTW_PLANNER", "estimate");
    const Extents shape = fresh({20, 22});
    const auto before = gpu::fftPlanningStatistics();
    cufftHandle plan = 0;
    ASSERT_EQ(makePlan(plan, shape), CUFFT_SUCCESS);
    const auto input = randomSamples(product(shape), 2);
    EXPECT_LT(maxDeviation(forward(plan, input), naiveDft(input, shape, CUFFT_FORWARD)), 1e-3);
    // Gives a re-plan that should not exist the time to show up in the counters.
    ASSERT_TRUE(gpu::waitForFftPlanner(PLANNER_TIMEOUT));
    const auto after = gpu::fftPlanningStatistics();
    EXPECT_EQ(after.firstUsePlans - before.firstUsePlans, 1);
    EXPECT_EQ(after.backgroundPlans, before.backgroundPlans);
    EXPECT_EQ(after.swaps, before.swaps);
    cufftDestroy(plan);
}

// Works with two shapes: one whose plans are finished, executed by four threads, and one whose
// re-plan is stopped at the gate. If an execution needed the planner lock, the four would time
// out.
TEST_F(FftPlanningTest, TransformsOfPlannedShapesRunWhileTheBackgroundPlanHoldsThePlanner)
{
    const Extents planned = fresh({40, 30});
    const Extents replanned = fresh({44, 31});
    cufftHandle a = 0;
    ASSERT_EQ(makePlan(a, planned), CUFFT_SUCCESS);
    const auto input = randomSamples(product(planned), 5);
    const auto expected = naiveDft(input, planned, CUFFT_FORWARD);
    forward(a, input);
    // Ends the first shape's own measurement, so that its swap falls neither into the runs below
    // nor into the count at the end.
    ASSERT_TRUE(gpu::waitForFftPlanner(PLANNER_TIMEOUT));

    BackgroundGate gate(replanned);
    cufftHandle b = 0;
    cufftHandle dropped = 0;
    ASSERT_EQ(makePlan(b, replanned), CUFFT_SUCCESS);
    // A second handle for the same shape, destroyed during the re-plan. Handles and plans have
    // separate lives: b goes on working while dropped becomes an invalid plan.
    ASSERT_EQ(makePlan(dropped, replanned), CUFFT_SUCCESS);
    const auto inputB = randomSamples(product(replanned), 6);
    forward(b, inputB);
    ASSERT_TRUE(gate.waitReached()) << "the re-plan never started";

    // The planner thread now holds the planner lock inside the re-plan of the second shape.
    std::vector<std::future<double>> runs;
    for (int t = 0; t < 4; ++t)
        runs.push_back(std::async(std::launch::async, [&] {
            double worst = 0;
            for (int i = 0; i < 20; ++i)
                worst = std::max(worst, maxDeviation(forward(a, input), expected));
            return worst;
        }));
    for (auto& run : runs) {
        ASSERT_EQ(run.wait_for(STEP_TIMEOUT), std::future_status::ready) << "an execution waited for the planner";
        EXPECT_LT(run.get(), 1e-3);
    }
    // The shape being re-planned still runs on its first plan, and its handles come and go.
    EXPECT_LT(maxDeviation(forward(b, inputB), naiveDft(inputB, replanned, CUFFT_FORWARD)), 1e-3);
    EXPECT_EQ(cufftDestroy(dropped), CUFFT_SUCCESS);
    std::vector<cuComplex> scratch = inputB;
    EXPECT_EQ(cufftExecC2C(dropped, scratch.data(), scratch.data(), CUFFT_FORWARD), CUFFT_INVALID_PLAN);
    // Confirms that everything so far took place with the re-plan still held.
    EXPECT_FALSE(gate.released());

    // Taken this late because the first shape's swap is already counted; the one to come belongs
    // to the re-planned shape.
    const auto before = gpu::fftPlanningStatistics();
    gate.release();
    ASSERT_TRUE(gpu::waitForFftPlanner(PLANNER_TIMEOUT));
    EXPECT_EQ(gpu::fftPlanningStatistics().swaps - before.swaps, 1);
    EXPECT_LT(maxDeviation(forward(b, inputB), naiveDft(inputB, replanned, CUFFT_FORWARD)), 1e-3);
    cufftDestroy(a);
    cufftDestroy(b);
}

// Makes the swap fall among running executions. Four threads execute one handle over and over, the
// hook keeps the re-plan back until each has finished a transform, and each goes on until it has
// run three more after seeing the swap counted.
TEST_F(FftPlanningTest, PlansAreSwappedWhileOtherThreadsExecuteTheOldOne)
{
    const Extents shape = fresh({64, 36});
    const auto input = randomSamples(product(shape), 9);
    const auto expected = naiveDft(input, shape, CUFFT_FORWARD);
    constexpr int THREADS = 4;
    std::atomic<int> started{0};
    // The re-plan starts only once every thread executes the first plan.
    const ScopedPlannerHook hook([&](FftPlannerEvent event, int rank, const std::array<int, 3>& extents) {
        if (event != FftPlannerEvent::BackgroundPlanning || !sameShape(rank, extents, shape))
            return;
        // The limit lets the re-plan go ahead when a thread fails to start, so the planner thread
        // is not held for ever.
        const auto deadline = std::chrono::steady_clock::now() + STEP_TIMEOUT;
        while (started.load() < THREADS && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    });
    cufftHandle plan = 0;
    ASSERT_EQ(makePlan(plan, shape), CUFFT_SUCCESS);
    const int swapsBefore = gpu::fftPlanningStatistics().swaps;
    // Makes the first plan before the threads start, so that they find it ready.
    forward(plan, input);

    std::vector<std::future<std::vector<std::vector<cuComplex>>>> runs;
    for (int t = 0; t < THREADS; ++t)
        runs.push_back(std::async(std::launch::async, [&] {
            std::vector<std::vector<cuComplex>> outputs;
            const auto deadline = std::chrono::steady_clock::now() + PLANNER_TIMEOUT;
            int afterSwap = 0;
            while (afterSwap < 3 && std::chrono::steady_clock::now() < deadline) {
                outputs.push_back(forward(plan, input));
                // Counts a thread once, after its first finished transform and not at its start.
                if (outputs.size() == 1)
                    ++started;
                if (gpu::fftPlanningStatistics().swaps > swapsBefore)
                    ++afterSwap;
            }
            return outputs;
        }));
    // Collects the distinct outputs as raw bytes. One plan before the swap and one after it can
    // give at most two patterns, or one when both round alike; a third would mean that an
    // execution ran on a mixture.
    std::set<std::vector<char>> patterns;
    for (auto& run : runs) {
        ASSERT_EQ(run.wait_for(PLANNER_TIMEOUT), std::future_status::ready);
        for (const auto& out : run.get()) {
            EXPECT_LT(maxDeviation(out, expected), 1e-3);
            const auto* bytes = reinterpret_cast<const char*>(out.data());
            patterns.emplace(bytes, bytes + out.size() * sizeof(cuComplex));
        }
    }
    EXPECT_EQ(gpu::fftPlanningStatistics().swaps - swapsBefore, 1);
    EXPECT_LE(patterns.size(), 2u) << "each plan gives the same bits every time";
    cufftDestroy(plan);
}

// The hook forces the order: the first thread stops inside its planning, the second arrives and
// reports that it waits for that plan, and this report lets the first go on. Two handles and two
// threads must then add up to one first-use plan.
TEST_F(FftPlanningTest, TwoThreadsAskingForTheSameNewTransformPlanItOnce)
{
    const Extents shape = fresh({3, 50});
    std::promise<void> planning;
    std::promise<void> secondWaits;
    auto secondWaitsFuture = secondWaits.get_future();
    std::atomic<bool> first{true};
    const ScopedPlannerHook hook([&](FftPlannerEvent event, int rank, const std::array<int, 3>& extents) {
        if (!sameShape(rank, extents, shape))
            return;
        if (event == FftPlannerEvent::FirstUsePlanning && first.exchange(false)) {
            planning.set_value();
            // Limited in time: if the second thread does not wait but plans for itself, the first
            // goes on and the count of plans gives the failure away.
            secondWaitsFuture.wait_for(STEP_TIMEOUT);
        } else if (event == FftPlannerEvent::WaitingForPlan) {
            secondWaits.set_value();
        }
    });
    const auto before = gpu::fftPlanningStatistics();
    cufftHandle one = 0;
    cufftHandle two = 0;
    ASSERT_EQ(makePlan(one, shape), CUFFT_SUCCESS);
    ASSERT_EQ(makePlan(two, shape), CUFFT_SUCCESS);
    const auto input = randomSamples(product(shape), 4);
    auto a = std::async(std::launch::async, [&] { return forward(one, input); });
    // The second thread starts only when the first is known to be planning; otherwise either of
    // them could come first.
    ASSERT_EQ(planning.get_future().wait_for(STEP_TIMEOUT), std::future_status::ready);
    auto b = std::async(std::launch::async, [&] { return forward(two, input); });
    ASSERT_EQ(a.wait_for(STEP_TIMEOUT), std::future_status::ready);
    ASSERT_EQ(b.wait_for(STEP_TIMEOUT), std::future_status::ready);
    EXPECT_TRUE(sameBits(a.get(), b.get()));
    EXPECT_EQ(gpu::fftPlanningStatistics().firstUsePlans - before.firstUsePlans, 1);
    cufftDestroy(one);
    cufftDestroy(two);
}

// Stops the measurement of busy in the hook until the first use of arriving reports that it waits
// for the planner. The measurement is then given up, the first use is served, and the planner
// thread later measures both shapes.
TEST_F(FftPlanningTest, AFirstUseInterruptsTheBackgroundPlanWhichIsRedoneAfterwards)
{
    const Extents busy = fresh({52, 37});
    const Extents arriving = fresh({56, 38});
    std::promise<void> reached;
    std::promise<void> arrived;
    auto arrivedFuture = arrived.get_future();
    // The repeated measurement raises the same event again. The flag lets it pass, as setting the
    // promise a second time would throw.
    std::atomic<bool> once{true};
    const ScopedPlannerHook hook([&](FftPlannerEvent event, int rank, const std::array<int, 3>& extents) {
        if (event == FftPlannerEvent::BackgroundPlanning && sameShape(rank, extents, busy) && once.exchange(false)) {
            reached.set_value();
            arrivedFuture.wait_for(STEP_TIMEOUT);
        } else if (event == FftPlannerEvent::WaitingForPlanner && sameShape(rank, extents, arriving)) {
            arrived.set_value();
        }
    });
    const auto before = gpu::fftPlanningStatistics();
    cufftHandle a = 0;
    cufftHandle b = 0;
    ASSERT_EQ(makePlan(a, busy), CUFFT_SUCCESS);
    ASSERT_EQ(makePlan(b, arriving), CUFFT_SUCCESS);
    const auto inputA = randomSamples(product(busy), 7);
    const auto inputB = randomSamples(product(arriving), 8);
    forward(a, inputA);
    // Only after this is the planner surely taken by the measurement, so that the next first use
    // has something to interrupt.
    ASSERT_EQ(reached.get_future().wait_for(STEP_TIMEOUT), std::future_status::ready);

    // The background plan has started: this first use stops it rather than wait for it.
    EXPECT_LT(maxDeviation(forward(b, inputB), naiveDft(inputB, arriving, CUFFT_FORWARD)), 1e-3);
    EXPECT_EQ(gpu::fftPlanningStatistics().interruptedPlans - before.interruptedPlans, 1);

    ASSERT_TRUE(gpu::waitForFftPlanner(PLANNER_TIMEOUT));
    const auto after = gpu::fftPlanningStatistics();
    // The interrupted attempt is not counted here: one finished plan for busy and one for arriving
    // make 2.
    EXPECT_EQ(after.backgroundPlans - before.backgroundPlans, 2) << "both shapes end with their measured plan";
    EXPECT_EQ(after.swaps - before.swaps, 2);
    EXPECT_LT(maxDeviation(forward(a, inputA), naiveDft(inputA, busy, CUFFT_FORWARD)), 1e-3);
    cufftDestroy(a);
    cufftDestroy(b);
}

TEST(FftPlanRecordsTest, EachLineIsTakenWholeOrNotAtAll)
{
    using gpu::host::FftPlanKey;
    using gpu::host::FftPlanRecord;
    // The first line carries the number of the format. The last check below puts 1 there in front
    // of a good line and expects no record at all.
    const std::string header = "zv-fft-plans 2\n";
    struct Case
    {
        const char* line;
        bool kept;
    };
    // A line has 11 words: the rank, three extents, the batch, the direction, three flags, the
    // load word and the seconds. Each refused line breaks one rule, such as rank 4, batch 0,
    // direction 0, a flag of 2 or the word "idle". "8x" shows that a number must take up its whole
    // word.
    const std::vector<Case> cases{
        {"3 96 512 512 1 -1 1 1 0 busy 0.0625", true}, {"2 50 64 1 1 1 0 1 1 quiet 1.5e-05", true},
        {"2 50 64 7 1 -1 0 1 0 quiet 1", false},                                             // an extent past the rank
        {"4 1 1 1 1 -1 0 1 0 quiet 1", false},         {"1 8 1 1 0 -1 0 1 0 busy 1", false}, // no batch
        {"1 8 1 1 1 0 0 1 0 busy 1", false},                                                 // no direction
        {"1 8 1 1 1 1 2 1 0 busy 1", false},           {"1 8 1 1 1 1 0 1 0 idle 1", false},
        {"1 8 1 1 1 1 0 1 0 busy nan", false},         {"1 8 1 1 1 1 0 1 0 busy -1", false},
        {"1 8 1 1 1 1 0 1 0 busy 1 more", false},      {"1 8x 1 1 1 1 0 1 0 busy 1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const auto records = gpu::host::parseFftPlanRecords(header + c.line + "\n");
        EXPECT_EQ(records.size(), c.kept ? 1u : 0u);
        if (c.kept) {
            // Writing the records out and reading them again must give equal ones, so the text
            // form may lose nothing, not even of a time like 1.5e-05.
            EXPECT_EQ(gpu::host::parseFftPlanRecords(gpu::host::formatFftPlanRecords(records)), records);
        }
    }
    // A good line, a refused one and another good one. The last has no line break behind it and
    // still counts.
    const auto records =
        gpu::host::parseFftPlanRecords(header + cases[0].line + "\n" + cases[2].line + "\n" + cases[1].line);
    ASSERT_EQ(records.size(), 2u) << "a refused line leaves the others";
    // Spells out cases[0] as a key: the words "1 1 0" become true, true, false, and in the record
    // false stands for "busy".
    const FftPlanKey key{{3, {96, 512, 512}, 1}, -1, true, true, false};
    ASSERT_EQ(records.count(key), 1u);
    EXPECT_EQ(records.at(key), (FftPlanRecord{false, 0.0625}));
    EXPECT_TRUE(gpu::host::parseFftPlanRecords(std::string("zv-fft-plans 1\n") + cases[0].line).empty())
        << "another version of the file is not read";
}

// ---- Wisdom between processes ----------------------------------------------------------------
//
// Each process of these tests is this test program started again for the one test below, so
// that FFTW's planner and wisdom are as fresh as in a new application.

constexpr const char* CHILD_CACHE = "ZV_TEST_FFT_CHILD_CACHE";
// The extents joined by x, as shapeText writes them: {50, 64} travels as "50x64".
constexpr const char* CHILD_SHAPE_VARIABLE = "ZV_TEST_FFT_CHILD_SHAPE";
// A pipe's end: the child writes its pid there once half of its new wisdom file is written,
// then waits to be killed.
constexpr const char* CHILD_STOP_FD = "ZV_TEST_FFT_CHILD_STOP_FD";
// The child's verdict on the load (ZV_FFTW_LOAD): idle unless a test gives "busy", or "read" for
// the machine's own counters.
constexpr const char* CHILD_LOAD = "ZV_TEST_FFT_CHILD_LOAD";
// Executions of the shape after the planner is done (one unless given).
constexpr const char* CHILD_EXECUTIONS = "ZV_TEST_FFT_CHILD_EXECUTIONS";
// Set: another thread of the child runs transforms of another shape through the layer from
// before the first use until the planner is done, one after the other, or, when it is a number of
// milliseconds, one each time that many have passed (a time-lapse's volumes and the gaps between).
constexpr const char* CHILD_BUSY = "ZV_TEST_FFT_CHILD_BUSY";
// Two shapes, so that a child can be given one that the wisdom in the cache does not cover.
const Extents CHILD_SHAPE{50, 64};
const Extents OTHER_CHILD_SHAPE{42, 60};

std::string shapeText(const Extents& shape)
{
    std::string text;
    for (int n : shape)
        text += (text.empty() ? "" : "x") + std::to_string(n);
    return text;
}

// The inverse of shapeText: "50x64" gives {50, 64}. std::stoi throws when a part does not begin
// with a number.
Extents shapeFromText(const std::string& text)
{
    Extents shape;
    std::istringstream in(text);
    for (std::string n; std::getline(in, n, 'x');)
        shape.push_back(std::stoi(n));
    return shape;
}

// Finds the child's report among the other output of the test program. A line that contains the
// mark is cut into words behind it, and a word such as "swaps=1" becomes the entry swaps with the
// text "1"; words without an equals sign are passed over.
std::map<std::string, std::string> childReport(const std::string& output)
{
    std::map<std::string, std::string> values;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        const auto at = line.find("fft-child:");
        if (at == std::string::npos)
            continue;
        // The mark "fft-child:" is 10 characters long.
        std::istringstream words(line.substr(at + 10));
        for (std::string word; words >> word;)
            if (const auto eq = word.find('='); eq != std::string::npos)
                values[word.substr(0, eq)] = word.substr(eq + 1);
    }
    return values;
}

/// The record of the one plan of shape (rank 2, forward) in the records file: its words after
/// the key ("quiet"/"busy" and the seconds), empty when there is none.
std::vector<std::string> planRecord(const std::string& records, const Extents& shape)
{
    // For {50, 64} this is "2 50 64 1 1 -1 ": the rank, two extents, a 1 for the unused third, a
    // batch of 1 and the forward direction. The space at the end makes the -1 a whole word.
    const std::string key = "2 " + std::to_string(shape[0]) + " " + std::to_string(shape[1]) + " 1 1 -1 ";
    std::istringstream lines(records);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with(key))
            continue;
        std::istringstream words(line);
        std::vector<std::string> all;
        for (std::string word; words >> word;)
            all.push_back(word);
        // Counted from 0, word 9 is the load word and word 10 the seconds. A line of another
        // length gives nothing, as if there were no record.
        return all.size() == 11 ? std::vector<std::string>{all[9], all[10]} : std::vector<std::string>{};
    }
    return {};
}

// Judges whole processes from outside: by the way they end, by their report line and by the files
// they leave in a shared cache folder. Children of one test run on the same folder one after the
// other, so each starts from what the one before has written.
class FftWisdomTest : public GpuTest
{
protected:
    struct Child
    {
        ChildOutcome outcome;
        std::map<std::string, std::string> report;
        // Gives -1 for a name that is missing from the report, so that a child that ended before
        // reporting is not taken for one that counted 0.
        int value(const std::string& key) const
        {
            const auto it = report.find(key);
            return it == report.end() ? -1 : std::stoi(it->second);
        }
    };

    /// stopFd: the write end of a pipe, given to the child as CHILD_STOP_FD; -1 for none.
    static Child runChild(const std::filesystem::path& cache, const Extents& shape = CHILD_SHAPE, int stopFd = -1,
                          const std::map<std::string, std::string>& environment = {})
    {
        // On Linux this link leads to the running program, so the child is the same binary
        // wherever the tests were started.
        const auto self = std::filesystem::read_symlink("/proc/self/exe").string();
        const std::string cacheText = cache.string();
        const std::string shapeValue = shapeText(shape);
        const std::string stopValue = std::to_string(stopFd);
        // The DISABLED_ prefix keeps the child's test out of ordinary runs, so both the filter and
        // the second flag are needed to run it.
        std::vector<std::string> args{self, "--gtest_filter=FftWisdomChild.*", "--gtest_also_run_disabled_tests"};
        // execv wants writable pointers with a null at the end. They point into args, which must
        // therefore neither change nor go away before the call.
        std::vector<char*> argv;
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        Child child;
        // These steps run in the child, so the variables are set there alone, and execv hands them
        // on to the new program.
        child.outcome = runInChildProcess([&] {
            setenv(CHILD_CACHE, cacheText.c_str(), 1);
            setenv(CHILD_SHAPE_VARIABLE, shapeValue.c_str(), 1);
            for (const auto& [name, value] : environment)
                setenv(name.c_str(), value.c_str(), 1);
            // The close-on-exec flag belongs to one process's descriptor, so clearing it here
            // leaves the parent's end as pipe2 made it.
            if (stopFd >= 0) {
                // Kept open across the exec.
                fcntl(stopFd, F_SETFD, 0);
                setenv(CHILD_STOP_FD, stopValue.c_str(), 1);
            }
            execv(self.c_str(), argv.data());
            // Reached only when execv fails, since it does not return otherwise; the code fails
            // the callers' check for 0.
            return 127;
        });
        child.report = childReport(child.outcome.output);
        return child;
    }

    // Spells out where the wisdom has to appear below the cache folder. The number of hardware
    // threads is part of the name, so a machine with 8 gives fftwf-8threads.wisdom.
    // hardware_concurrency may return 0 for unknown, which counts as 1.
    static std::filesystem::path wisdomFile(const std::filesystem::path& cache)
    {
        return cache / "Quorbel" / "fftw"
               / ("fftwf-" + std::to_string(std::max(1u, std::thread::hardware_concurrency())) + "threads.wisdom");
    }

    static std::filesystem::path recordsFile(const std::filesystem::path& cache)
    {
        // Gives fftwf-8threads-timings.wisdom for the example above. As '-' sorts before '.', this
        // name comes first in a sorted list, which the comparisons of folder contents rely on.
        auto file = wisdomFile(cache);
        return file.replace_filename(file.stem().string() + "-timings.wisdom");
    }

    static std::vector<std::string> folderEntries(const std::filesystem::path& folder)
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        // directory_iterator has no fixed order, while the callers compare with lists and by
        // position.
        std::sort(names.begin(), names.end());
        return names;
    }

    /// A first child's quiet plan of shape, then its record rewritten to say " quiet " or " busy "
    /// and a time (record, e.g. " busy 0.003") for the children after.
    static void measureThenRecord(const TemporaryDir& cache, const Extents& shape, const std::string& record)
    {
        const auto first = runChild(cache.path(), shape);
        ASSERT_TRUE(first.outcome.exited && first.outcome.exitCode == 0) << first.outcome.output;
        const auto file = recordsFile(cache.path());
        std::string records = readFile(file);
        const auto measured = planRecord(records, shape);
        ASSERT_EQ(measured.size(), 2u) << records;
        EXPECT_EQ(measured[0], "quiet");
        EXPECT_GT(std::stod(measured[1]), 0.0);
        const auto at = records.find(" quiet " + measured[1]);
        ASSERT_NE(at, std::string::npos);
        // Replaces the 7 characters of " quiet " and the time behind them, so the key in front
        // stays as it was. With " busy 0.003" a line that ended in " quiet 1.5e-05" ends in " busy
        // 0.003".
        records.replace(at, 7 + measured[1].size(), record);
        cache.writeFile(std::filesystem::relative(file, cache.path()).string(), records);
    }

    /// The pid of a process that has ended.
    static pid_t endedProcess()
    {
        // The child prints its own pid and ends. Once it is reported as exited, the number stands
        // for a writer that is gone.
        const auto child = runInChildProcess([] {
            std::cout << getpid() << std::endl;
            return 0;
        });
        EXPECT_TRUE(child.exited && child.exitCode == 0);
        return static_cast<pid_t>(std::stol(child.output));
    }
};

// Run only as the child of the tests below: plans one shape with wisdom in the given cache
// folder, checks the transform before and after the re-plan, and reports what happened.
TEST(FftWisdomChild, DISABLED_PlanOneShapeAndReport)
{
    const char* cache = std::getenv(CHILD_CACHE);
    // Stops here when the test is started without its variables, before anything is planned.
    ASSERT_NE(cache, nullptr);
    setenv("XDG_CACHE_HOME", cache, 1);
    setenv("ZV_FFTW_WISDOM", "on", 1);
    setenv("ZV_FFTW_PLANNER", "measure", 1);
    const char* load = std::getenv(CHILD_LOAD);
    // Without the variable the verdict is idle, so that measurements count as quiet. "read" takes
    // ZV_FFTW_LOAD away and leaves the verdict to the machine's counters, and other text, such as
    // "busy", is passed on.
    if (load == nullptr)
        setenv("ZV_FFTW_LOAD", "idle", 1);
    else if (std::string_view(load) == "read")
        unsetenv("ZV_FFTW_LOAD");
    else
        setenv("ZV_FFTW_LOAD", load, 1);
    if (const char* stop = std::getenv(CHILD_STOP_FD)) {
        // Never removed: the process ends by the parent's SIGKILL.
        gpu::setFftPlannerHook([fd = std::atoi(stop)](FftPlannerEvent event, int, const std::array<int, 3>&) {
            if (event != FftPlannerEvent::WisdomPartWritten)
                return;
            const pid_t self = getpid();
            // A pid is far smaller than what a pipe takes in one piece, so the parent reads either
            // all of it or nothing.
            if (write(fd, &self, sizeof self) != sizeof self)
                return;
            // pause returns after a handled signal, hence the loop.
            for (;;)
                pause();
        });
    }
    LogCapture log;
    const Extents shape = shapeFromText(std::getenv(CHILD_SHAPE_VARIABLE));
    const auto input = randomSamples(product(shape), 21);
    const auto expected = naiveDft(input, shape, CUFFT_FORWARD);
    // The other work runs on a shape planned before, so that only the measured shape is planned
    // while it runs.
    std::atomic<bool> stopBusy{false};
    std::thread busy;
    if (std::getenv(CHILD_BUSY) != nullptr) {
        // The counters in the report are those of the whole process, so they include the plans of
        // this small shape too.
        const Extents other{16, 16};
        cufftHandle otherPlan = 0;
        ASSERT_EQ(makePlan(otherPlan, other), CUFFT_SUCCESS);
        std::vector<cuComplex> data = randomSamples(product(other), 5);
        cufftExecC2C(otherPlan, data.data(), data.data(), CUFFT_FORWARD);
        ASSERT_TRUE(gpu::waitForFftPlanner(PLANNER_TIMEOUT));
        // "0" leaves no gap and the transforms follow each other at once; "1000" gives one each
        // second.
        const std::chrono::milliseconds gap{std::atoi(std::getenv(CHILD_BUSY))};
        // The lambda owns a copy of data, as the transform runs in place and writes to it. Waiting
        // until next + gap, and not for gap, keeps the pace steady however long a transform takes.
        busy = std::thread([&stopBusy, otherPlan, data, gap]() mutable {
            for (auto next = std::chrono::steady_clock::now(); !stopBusy; next += gap) {
                cufftExecC2C(otherPlan, data.data(), data.data(), CUFFT_FORWARD);
                std::this_thread::sleep_until(next + gap);
            }
        });
    }
    cufftHandle plan = 0;
    ASSERT_EQ(makePlan(plan, shape), CUFFT_SUCCESS);
    const double first = maxDeviation(forward(plan, input), expected);
    ASSERT_TRUE(gpu::waitForFftPlanner(PLANNER_TIMEOUT));
    // Only now that the planner is done, so that the whole of the planning took place beside the
    // other work.
    stopBusy = true;
    if (busy.joinable())
        busy.join();
    // Runs one execution fewer than asked for, because the checked one below is the last: 40 means
    // 39 here and 1 there.
    const char* executions = std::getenv(CHILD_EXECUTIONS);
    for (int i = 1; executions != nullptr && i < std::atoi(executions); ++i)
        forward(plan, input);
    // Re-measurements the executions asked for.
    ASSERT_TRUE(gpu::waitForFftPlanner(PLANNER_TIMEOUT));
    const double last = maxDeviation(forward(plan, input), expected);
    cufftDestroy(plan);
    const auto s = gpu::fftPlanningStatistics();
    const auto warnings = log.matching("wisdom");
    const auto warned = std::count_if(warnings.begin(), warnings.end(),
                                      [](const auto& line) { return line.level == spdlog::level::warn; });
    // The names must match those that the tests pass to Child::value, and each word must stay free
    // of spaces, as childReport splits there.
    std::cout << "fft-child: correct=" << (first < 1e-3 && last < 1e-3) << " firstUsePlans=" << s.firstUsePlans
              << " fromWisdom=" << s.fromWisdom << " backgroundPlans=" << s.backgroundPlans << " swaps=" << s.swaps
              << " written=" << s.wisdomFilesWritten << " warnings=" << warned << " busyPlans=" << s.busyPlans
              << " idleRemeasures=" << s.idleRemeasures << " deferred=" << s.deferredRemeasures
              << " slow=" << s.slowExecutions << std::endl;
}

TEST_F(FftWisdomTest, ASecondProcessPlansFromTheWisdomOfTheFirstWithoutMeasuring)
{
    TemporaryDir cache;
    const auto first = runChild(cache.path());
    // Checked before the report, with the child's output as the message: after a crash the values
    // would all read -1 and say little.
    ASSERT_TRUE(first.outcome.exited && first.outcome.exitCode == 0) << first.outcome.output;
    EXPECT_EQ(first.value("correct"), 1);
    EXPECT_EQ(first.value("fromWisdom"), 0);
    EXPECT_EQ(first.value("backgroundPlans"), 1) << "measured in the background";
    EXPECT_EQ(first.value("swaps"), 1);
    EXPECT_GE(first.value("written"), 1);
    EXPECT_EQ(first.value("warnings"), 0) << first.outcome.output;

    const auto file = wisdomFile(cache.path());
    ASSERT_TRUE(std::filesystem::is_regular_file(file));
    // Reading and writing for the owner and nothing for others. The mask leaves out special bits
    // such as set-user-id.
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // FFTW's exported wisdom begins like this.
    EXPECT_TRUE(readFile(file).starts_with("(fftw-3"));
    EXPECT_EQ(folderEntries(file.parent_path()),
              (std::vector<std::string>{recordsFile(cache.path()).filename().string(), file.filename().string()}))
        << "no temporary file is left behind";

    // FFTW answers the second process's first use from wisdom alone, at full quality.
    const auto second = runChild(cache.path());
    ASSERT_TRUE(second.outcome.exited && second.outcome.exitCode == 0) << second.outcome.output;
    EXPECT_EQ(second.value("correct"), 1);
    EXPECT_EQ(second.value("fromWisdom"), 1);
    EXPECT_EQ(second.value("backgroundPlans"), 0);
    EXPECT_EQ(second.value("swaps"), 0);
    EXPECT_EQ(second.value("warnings"), 0);
}

TEST_F(FftWisdomTest, ACorruptWisdomFileIsIgnoredWithOneWarningAndReplaced)
{
    TemporaryDir cache;
    const auto file = wisdomFile(cache.path());
    // One text that begins like wisdom and breaks off, and one with control bytes. The second
    // needs its length of 14, as the conversion from a literal would stop at the leading null
    // byte.
    for (const std::string& garbage :
         {std::string("(fftw-3.3.10 fftwf_wisdom #x1 #x2\n  (broken"), std::string("\0\1\2 not wisdom", 14)}) {
        SCOPED_TRACE(garbage.size());
        std::filesystem::create_directories(file.parent_path());
        cache.writeFile(std::filesystem::relative(file, cache.path()).string(), garbage);
        const auto child = runChild(cache.path());
        ASSERT_TRUE(child.outcome.exited && child.outcome.exitCode == 0) << child.outcome.output;
        EXPECT_EQ(child.value("correct"), 1);
        EXPECT_EQ(child.value("warnings"), 1) << child.outcome.output;
        // With no usable wisdom the shape is measured in the background as on a first run.
        EXPECT_EQ(child.value("swaps"), 1);
        EXPECT_TRUE(readFile(file).starts_with("(fftw-3")) << "the next save replaces it";
    }
}

TEST_F(FftWisdomTest, AnUnwritableCacheFolderLosesNothingButTheWisdom)
{
    TemporaryDir root;
    // A file where the cache folder should be: even root cannot create folders below it.
    const auto cache = root.writeFile("cache", "not a folder");
    const auto child = runChild(cache);
    ASSERT_TRUE(child.outcome.exited && child.outcome.exitCode == 0) << child.outcome.output;
    // The transform and its measurement go on as usual; what is missing is the saved file, and the
    // log has to say so.
    EXPECT_EQ(child.value("correct"), 1);
    EXPECT_EQ(child.value("backgroundPlans"), 1);
    EXPECT_EQ(child.value("swaps"), 1);
    EXPECT_EQ(child.value("written"), 0);
    EXPECT_GE(child.value("warnings"), 1) << child.outcome.output;
    EXPECT_EQ(readFile(cache), "not a folder");
}

TEST_F(FftWisdomTest, AWriterKilledInTheMiddleOfItsWriteLeavesThePreviousWisdomReadable)
{
    TemporaryDir cache;
    const auto first = runChild(cache.path());
    ASSERT_TRUE(first.outcome.exited && first.outcome.exitCode == 0) << first.outcome.output;
    const auto file = wisdomFile(cache.path());
    const std::string previous = readFile(file);
    ASSERT_TRUE(previous.starts_with("(fftw-3"));

    // A second process plans a new shape and stops once half of its new wisdom is written.
    int stop[2];
    // O_CLOEXEC keeps the read end out of the child's program; runChild clears the flag for the
    // write end alone.
    ASSERT_EQ(pipe2(stop, O_CLOEXEC), 0);
    // runChild returns only when the child has ended, which here takes the kill below, so it needs
    // a thread of its own.
    auto killed = std::async(std::launch::async, [&] {
        auto child = runChild(cache.path(), OTHER_CHILD_SHAPE, stop[1]);
        // Ends the wait below when the child ends without stopping.
        close(stop[1]);
        return child;
    });
    pid_t writer = 0;
    pollfd readable{stop[0], POLLIN, 0};
    // If the write end is closed without a pid, poll still returns and read gives 0 bytes. The
    // kill is then skipped, which matters: with writer still 0 it would go to this process's whole
    // group.
    if (poll(&readable, 1, static_cast<int>(std::chrono::milliseconds(PLANNER_TIMEOUT).count())) == 1
        && read(stop[0], &writer, sizeof writer) == sizeof writer)
        kill(writer, SIGKILL);
    ASSERT_EQ(killed.wait_for(STEP_TIMEOUT), std::future_status::ready);
    close(stop[0]);
    const auto outcome = killed.get().outcome;
    ASSERT_GT(writer, 0) << "the child never stopped in its write:\n" << outcome.output;
    ASSERT_FALSE(outcome.exited) << outcome.output;
    EXPECT_EQ(outcome.signal, SIGKILL);

    const auto folder = file.parent_path();
    // A temporary file is named after the wisdom file, then the writer's pid, then six more
    // characters.
    const std::string leftOver = file.filename().string() + "." + std::to_string(writer) + ".";
    const auto entries = folderEntries(folder);
    const std::string records = recordsFile(cache.path()).filename().string();
    // Sorted, these are the records, the wisdom and the left-over file, whose longer name begins
    // with that of the wisdom.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0], records);
    ASSERT_TRUE(entries[2].starts_with(leftOver)) << entries[2];
    EXPECT_TRUE(readFile(folder / entries[2]).starts_with("(fftw-3")) << "killed in the middle of its write";
    // The writer was stopped in its temporary file, so the wisdom under its proper name has not
    // changed by a byte.
    EXPECT_EQ(readFile(file), previous);

    // A fresh process plans from the previous wisdom and removes what the killed one left.
    const auto reader = runChild(cache.path());
    ASSERT_TRUE(reader.outcome.exited && reader.outcome.exitCode == 0) << reader.outcome.output;
    EXPECT_EQ(reader.value("correct"), 1);
    EXPECT_EQ(reader.value("fromWisdom"), 1);
    EXPECT_EQ(reader.value("warnings"), 0) << reader.outcome.output;
    EXPECT_EQ(folderEntries(folder), (std::vector<std::string>{records, file.filename().string()}));

    // The next writer completes its write.
    const auto next = runChild(cache.path(), OTHER_CHILD_SHAPE);
    ASSERT_TRUE(next.outcome.exited && next.outcome.exitCode == 0) << next.outcome.output;
    EXPECT_EQ(next.value("correct"), 1);
    EXPECT_GE(next.value("written"), 1);
    EXPECT_EQ(next.value("warnings"), 0) << next.outcome.output;
    EXPECT_EQ(folderEntries(folder), (std::vector<std::string>{records, file.filename().string()}));
    // This run got to its end, so the wisdom now differs from what the first process left.
    EXPECT_NE(readFile(file), previous);
}

// Four processes follow each other on one cache. The first leaves a record marked busy, the second
// may not measure and leaves it so, the third measures in an idle moment and turns it to quiet,
// and the fourth finds nothing left to do.
TEST_F(FftWisdomTest, APlanMeasuredWhileTheProcessIsBusyIsNotKeptAsFinalAndIsMeasuredAgainInAnIdleMoment)
{
    TemporaryDir cache;
    // The machine's own counters, and another thread of the process running transforms meanwhile.
    const auto busy = runChild(cache.path(), CHILD_SHAPE, -1, {{CHILD_LOAD, "read"}, {CHILD_BUSY, "0"}});
    ASSERT_TRUE(busy.outcome.exited && busy.outcome.exitCode == 0) << busy.outcome.output;
    EXPECT_EQ(busy.value("correct"), 1);
    EXPECT_EQ(busy.value("fromWisdom"), 0);
    // At least one, because the shape run by the other thread is planned in the same process and
    // may be counted too.
    EXPECT_GE(busy.value("busyPlans"), 1);
    EXPECT_GE(busy.value("swaps"), 1) << "the busy pick still serves its process";
    EXPECT_EQ(planRecord(readFile(recordsFile(cache.path())), CHILD_SHAPE).at(0), "busy");

    // While the machine stays busy, the plan from that wisdom serves and waits for an idle moment.
    const auto stillBusy = runChild(cache.path(), CHILD_SHAPE, -1, {{CHILD_LOAD, "busy"}});
    ASSERT_TRUE(stillBusy.outcome.exited && stillBusy.outcome.exitCode == 0) << stillBusy.outcome.output;
    EXPECT_EQ(stillBusy.value("correct"), 1);
    EXPECT_EQ(stillBusy.value("fromWisdom"), 1);
    EXPECT_EQ(stillBusy.value("backgroundPlans"), 0);
    // The new measurement is put off, not dropped: the record stays busy, so a later process takes
    // it up.
    EXPECT_EQ(stillBusy.value("deferred"), 1);
    EXPECT_EQ(planRecord(readFile(recordsFile(cache.path())), CHILD_SHAPE).at(0), "busy");

    // The first process with an idle moment measures it again and keeps that.
    const auto idle = runChild(cache.path());
    ASSERT_TRUE(idle.outcome.exited && idle.outcome.exitCode == 0) << idle.outcome.output;
    EXPECT_EQ(idle.value("correct"), 1);
    EXPECT_EQ(idle.value("fromWisdom"), 1);
    EXPECT_EQ(idle.value("idleRemeasures"), 1);
    EXPECT_EQ(idle.value("swaps"), 1);
    EXPECT_EQ(idle.value("warnings"), 0) << idle.outcome.output;
    EXPECT_EQ(planRecord(readFile(recordsFile(cache.path())), CHILD_SHAPE).at(0), "quiet");

    const auto final = runChild(cache.path());
    ASSERT_TRUE(final.outcome.exited && final.outcome.exitCode == 0) << final.outcome.output;
    EXPECT_EQ(final.value("correct"), 1);
    EXPECT_EQ(final.value("fromWisdom"), 1);
    EXPECT_EQ(final.value("backgroundPlans"), 0);
    EXPECT_EQ(final.value("idleRemeasures"), 0);
}

TEST_F(FftWisdomTest, ARemeasurementWaitsForTheProcessToLeaveTheLayerIdleForAsLongAsItMayTake)
{
    TemporaryDir cache;
    // Measured while busy, one execution on record at 3 ms: its measurement may take 3 s.
    measureThenRecord(cache, CHILD_SHAPE, " busy 0.003");
    // An ASSERT that fails inside a helper leaves only the helper, so the test has to ask and
    // return by itself.
    if (HasFatalFailure())
        return;
    const auto file = recordsFile(cache.path());

    // The machine's counters read idle, but the process's layer runs a transform every second
    // for as long as the planner looks: every gap is longer than a moment's look and shorter than
    // the measurement.
    const auto bursts = runChild(cache.path(), CHILD_SHAPE, -1, {{CHILD_BUSY, "1000"}});
    ASSERT_TRUE(bursts.outcome.exited && bursts.outcome.exitCode == 0) << bursts.outcome.output;
    EXPECT_EQ(bursts.value("correct"), 1);
    EXPECT_EQ(bursts.value("fromWisdom"), 1);
    // A gap of 1 s is too short for a measurement that may take 3 s, so none may start.
    EXPECT_EQ(bursts.value("idleRemeasures"), 0) << bursts.outcome.output;
    EXPECT_EQ(bursts.value("deferred"), 1);
    EXPECT_EQ(planRecord(readFile(file), CHILD_SHAPE).at(0), "busy");

    // Left idle for the 3 s, the next process measures it.
    const auto idle = runChild(cache.path());
    ASSERT_TRUE(idle.outcome.exited && idle.outcome.exitCode == 0) << idle.outcome.output;
    EXPECT_EQ(idle.value("idleRemeasures"), 1) << idle.outcome.output;
    EXPECT_EQ(planRecord(readFile(file), CHILD_SHAPE).at(0), "quiet");
}

TEST_F(FftWisdomTest, WisdomWhoseRecordsAreOfTheEarlierVersionIsMeasuredAgainAndReplaced)
{
    TemporaryDir cache;
    const auto first = runChild(cache.path());
    ASSERT_TRUE(first.outcome.exited && first.outcome.exitCode == 0) << first.outcome.output;
    const auto records = recordsFile(cache.path());
    std::string text = readFile(records);
    ASSERT_TRUE(text.starts_with("zv-fft-plans 2\n")) << text;
    // The earlier version's records called quiet plans whose parts a busy moment had picked.
    text.replace(0, text.find('\n'), "zv-fft-plans 1");
    // Only the first line differs from what the child wrote. The wisdom and the record lines are
    // intact, so it is the number alone that leads to the new measurement.
    cache.writeFile(std::filesystem::relative(records, cache.path()).string(), text);

    const auto second = runChild(cache.path());
    ASSERT_TRUE(second.outcome.exited && second.outcome.exitCode == 0) << second.outcome.output;
    EXPECT_EQ(second.value("correct"), 1);
    EXPECT_EQ(second.value("fromWisdom"), 0) << "the earlier version's wisdom is not read";
    EXPECT_EQ(second.value("backgroundPlans"), 1);
    EXPECT_EQ(second.value("warnings"), 0) << second.outcome.output;
    EXPECT_TRUE(readFile(records).starts_with("zv-fft-plans 2\n"));
    EXPECT_EQ(planRecord(readFile(records), CHILD_SHAPE).at(0), "quiet");

    // Shows that the pair of files written by the second process is accepted in full.
    const auto third = runChild(cache.path());
    ASSERT_TRUE(third.outcome.exited && third.outcome.exitCode == 0) << third.outcome.output;
    EXPECT_EQ(third.value("fromWisdom"), 1);
    EXPECT_EQ(third.value("backgroundPlans"), 0);
}

TEST_F(FftWisdomTest, APlanFromWisdomRunningOverItsRecordedTimeIsMeasuredAgainOnce)
{
    // Large enough for its executions to be timed.
    const Extents shape{64, 72};
    struct Case
    {
        const char* name;
        double recorded; // seconds put on record for one execution
        // Also the expected number of slow executions and of background plans, since one leads to
        // the other.
        int remeasures;
    };
    for (const Case& c : {Case{"far slower than on record", 1e-9, 1}, Case{"as fast as on record", 100.0, 0}}) {
        SCOPED_TRACE(c.name);
        TemporaryDir cache;
        measureThenRecord(cache, shape, " quiet " + std::to_string(c.recorded));
        if (HasFatalFailure())
            return;
        const auto file = recordsFile(cache.path());

        const auto later = runChild(cache.path(), shape, -1, {{CHILD_EXECUTIONS, "40"}});
        ASSERT_TRUE(later.outcome.exited && later.outcome.exitCode == 0) << later.outcome.output;
        EXPECT_EQ(later.value("correct"), 1);
        EXPECT_EQ(later.value("fromWisdom"), 1);
        // Many of the 40 executions may run over the recorded time, yet the plan is noted as slow
        // once and measured once.
        EXPECT_EQ(later.value("slow"), c.remeasures);
        EXPECT_EQ(later.value("idleRemeasures"), c.remeasures) << "once, however many executions follow";
        EXPECT_EQ(later.value("backgroundPlans"), c.remeasures);
        const auto after = planRecord(readFile(file), shape);
        ASSERT_EQ(after.size(), 2u);
        EXPECT_EQ(after[0], "quiet");
        if (c.remeasures > 0) {
            // The planted time lies below this limit, so a larger one can only come from the new
            // measurement.
            EXPECT_GT(std::stod(after[1]), 1e-7) << "the time of the new measurement is on record";
        }
    }
}

TEST_F(FftWisdomTest, OnlyTemporaryFilesOfEndedWritersAreRemoved)
{
    TemporaryDir cache;
    const auto folder = wisdomFile(cache.path()).parent_path();
    std::filesystem::create_directories(folder);
    const std::string wisdom = wisdomFile(cache.path()).filename().string();
    const std::string ended = std::to_string(endedProcess());
    // This process waits for the child below, so its pid belongs to a live process throughout the
    // clean-up.
    const std::string live = std::to_string(getpid());
    struct Case
    {
        std::string name;
        bool removed;
    };
    // To be removed, a name needs a wisdom file's name, the pid of an ended process and exactly
    // six letters or digits, joined by dots. The kept rows each miss a part: five characters, a
    // hyphen, no pid, or one that names no single process, such as 0 and -1. The long number does
    // not even fit into 64 bits.
    const std::vector<Case> cases{
        {wisdom + "." + ended + ".Ab12Cd", true},
        {"fftwf-3threads.wisdom." + ended + ".zz99YY", true}, // another thread count's writer
        {wisdom + "." + live + ".Ab12Cd", false},             // a live writer's
        {wisdom + ".Ab12Cd", false},                          // no writer named
        {wisdom + "." + ended, false},
        {wisdom + "." + ended + ".Ab12C", false},
        {wisdom + "." + ended + ".Ab-2Cd", false},
        {wisdom + ".0.Ab12Cd", false},
        {wisdom + ".-1.Ab12Cd", false},
        {wisdom + ".99999999999999999999.Ab12Cd", false},
        {"notes." + ended + ".Ab12Cd", false},
        {".wisdom." + ended + ".Ab12Cd", false},
    };
    for (const auto& c : cases)
        cache.writeFile(std::filesystem::relative(folder / c.name, cache.path()).string(), "(fftw-3.3.10 part");
    // Of the removable form, but not regular files.
    const auto folderEntry = folder / (wisdom + "." + ended + ".Dir0ab");
    // Points to the live writer's file, which stays, so the link keeps a target that exists.
    const auto linkEntry = folder / (wisdom + "." + ended + ".Link0a");
    std::filesystem::create_directory(folderEntry);
    std::filesystem::create_symlink(folder / cases[2].name, linkEntry);

    const auto child = runChild(cache.path());
    ASSERT_TRUE(child.outcome.exited && child.outcome.exitCode == 0) << child.outcome.output;
    EXPECT_EQ(child.value("correct"), 1);
    EXPECT_EQ(child.value("warnings"), 0) << child.outcome.output;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(std::filesystem::exists(folder / c.name), !c.removed);
    }
    EXPECT_TRUE(std::filesystem::is_directory(folderEntry));
    // is_symlink looks at the link itself and not at its target, so this shows that the link is
    // still there.
    EXPECT_TRUE(std::filesystem::is_symlink(linkEntry));
    EXPECT_TRUE(readFile(wisdomFile(cache.path())).starts_with("(fftw-3"));
}

} // namespace
} // namespace zv::test
