/*
 * Drives ProgressTimings with a clock moved by hand and a callback that records, so that estimates
 * depending on elapsed time can be checked against exact numbers. A test typically adds steps,
 * starts a reporter, advances the clock and then reports the amount left; in that order the
 * advance counts as the cost of the finished work. Reports arrive on the reporter's thread, so the
 * helpers guard their state with a mutex and the tests wait on conditions. The reporting period
 * runs in real time, so ticks keep coming while the clock stands still.
 */
#include <zvtools/timings/ProgressTimings.h>

#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

namespace zv {
namespace {

using namespace std::chrono_literals;
using Step = ProgressTimings::Step;
using Seconds = ProgressTimings::Seconds;
using SteadyPoint = std::chrono::steady_clock::time_point;

constexpr auto kWait = 10s; // generous: only reached when something is wrong

// A clock the test moves by hand; each reading is counted, so that the test can wait for the
// reporter's thread to have ticked.
class FakeClock
{
public:
    // The returned function captures this, so the FakeClock must outlive every ProgressTimings and
    // reporter that reads it.
    ProgressTimings::Clock function()
    {
        return [this] {
            std::lock_guard lock(m_mutex);
            ++m_readings;
            m_changed.notify_all();
            return m_now;
        };
    }
    void advance(Seconds by)
    {
        std::lock_guard lock(m_mutex);
        // Seconds can hold fractions, so going to the clock's own ticks needs an explicit cast.
        m_now += std::chrono::duration_cast<std::chrono::steady_clock::duration>(by);
    }
    /// Waits until the clock was read count more times than now.
    bool waitForReadings(int count)
    {
        std::unique_lock lock(m_mutex);
        // The target is relative to the readings so far, so earlier ticks don't count. The wait
        // releases the mutex, which lets the reporter's thread go on reading.
        const long target = m_readings + count;
        return m_changed.wait_for(lock, kWait, [&] { return m_readings >= target; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Time moves only through advance, so a remaining time stays the same from tick to tick and
    // can be compared with a tight tolerance.
    SteadyPoint m_now{std::chrono::hours(1)};
    long m_readings = 0;
};

// Records what a reporter calls back with. Its callback captures this, so tests declare Reports
// before the reporter, which is then destroyed first.
class Reports
{
public:
    struct Report
    {
        double percent;
        double remaining;
        SteadyPoint at;
    };

    ProgressTimings::Callback callback()
    {
        return [this](double percent, Seconds remaining) {
            std::lock_guard lock(m_mutex);
            // The arrival time comes from the real steady clock, not from FakeClock, because the
            // gaps between callbacks are real time.
            m_reports.push_back({percent, remaining.count(), std::chrono::steady_clock::now()});
            m_changed.notify_all();
        };
    }
    /// Waits for a report, arriving from now on, whose remaining time is close to seconds.
    std::optional<Report> waitForRemaining(double seconds)
    {
        std::unique_lock lock(m_mutex);
        // Reports already recorded are skipped, so a match can't stem from an earlier state. This
        // relies on the reporter repeating its estimate each period: a value reported once before
        // the call would be missed.
        std::size_t from = m_reports.size();
        std::optional<Report> found;
        m_changed.wait_for(lock, kWait, [&] {
            // The position is kept between wake-ups, so each new report is examined once, even
            // when several arrive before the waiting thread runs.
            for (; from < m_reports.size(); ++from)
                if (std::abs(m_reports[from].remaining - seconds) < 1e-9) {
                    found = m_reports[from];
                    return true;
                }
            return false;
        });
        return found;
    }
    // Unlike waitForRemaining, this counts all reports since construction and returns at once if
    // there are already enough.
    bool waitForCount(std::size_t count, std::chrono::milliseconds timeout = kWait)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return m_reports.size() >= count; });
    }
    std::vector<Report> all() const
    {
        std::lock_guard lock(m_mutex);
        return m_reports;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Report> m_reports;
};

constexpr Seconds kPeriod = 1ms;

class ProgressTimingsTest : public ::testing::Test
{
protected:
    // Declared before timings, so that it is destroyed after it: timings holds a function that
    // points into the clock.
    FakeClock clock;
    ProgressTimings timings{clock.function()};

    // Teaches step a rate of 0.05 s per unit: 40 units in 2 s.
    void learnRate(Step step)
    {
        Reports reports;
        auto reporter = timings.startReporting({{step, 100}}, reports.callback(), kPeriod);
        // The clock must move before the amount is reported, since the measurement ends at the
        // report. 100 - 60 = 40 units in 2 s give 0.05 s per unit, and the 60 left then take 3 s.
        clock.advance(2s);
        reporter->updateRemainingSize(step, 60);
        ASSERT_TRUE(reports.waitForRemaining(3.0));
    }

    // Asserts that a reporter over amounts ticks several times without calling back.
    void expectSilent(const std::map<Step, std::uint64_t>& amounts)
    {
        Reports reports;
        auto reporter = timings.startReporting(amounts, reports.callback(), kPeriod);
        // Silence proves something only once the thread has had its chance to call back, hence the
        // wait for ten clock readings before stopping.
        ASSERT_TRUE(clock.waitForReadings(10));
        reporter->stop();
        EXPECT_TRUE(reports.all().empty());
    }
};

TEST_F(ProgressTimingsTest, UnknownStepIsRefused)
{
    timings.addStep();
    timings.addStep();
    Reports reports;
    // Ids 0 and 1 exist, so 2 is the first unknown one and 17 lies well beyond. Step 0 is valid,
    // so the message must name the other entry of the map.
    for (std::uint64_t id : {2u, 17u}) {
        SCOPED_TRACE(id);
        try {
            timings.startReporting({{Step{0}, 5}, {Step{id}, 1}}, reports.callback(), kPeriod);
            FAIL() << "no exception";
        } catch (const std::logic_error& e) {
            EXPECT_STREQ(e.what(), ("Unknown step: " + std::to_string(id)).c_str());
        }
    }
}

TEST_F(ProgressTimingsTest, StepsAreNumberedInOrderOfCreation)
{
    EXPECT_EQ(timings.addStep().id, 0u);
    EXPECT_EQ(timings.addStep(Step{0}, 0.5).id, 1u);
    EXPECT_EQ(timings.addStep().id, 2u);
}

TEST_F(ProgressTimingsTest, RateIsTheMeanOfMeasuredRates)
{
    const Step a = timings.addStep();
    Reports reports;
    auto reporter = timings.startReporting({{a, 100}}, reports.callback(), kPeriod);
    ASSERT_TRUE(clock.waitForReadings(5));
    EXPECT_TRUE(reports.all().empty()) << "no rate yet: the estimate is unknown";

    clock.advance(2s);
    reporter->updateRemainingSize(a, 60); // {40 units, 2 s}: 0.05 s per unit
    auto report = reports.waitForRemaining(60 * 0.05);
    ASSERT_TRUE(report);
    EXPECT_NEAR(report->percent, 100.0 * 2.0 / (2.0 + 3.0), 1e-9);

    clock.advance(1s);
    // The mean is taken over rates, not over totals: 3 s for 50 units would give 0.06 s per unit
    // and 3 s left, while the expected 0.075 gives 3.75 s.
    reporter->updateRemainingSize(a, 50); // {10 units, 1 s}: rate (0.05 + 0.1) / 2
    report = reports.waitForRemaining(50 * 0.075);
    ASSERT_TRUE(report);
    EXPECT_NEAR(report->percent, 100.0 * 3.0 / (3.0 + 3.75), 1e-9);
}

TEST_F(ProgressTimingsTest, ReplacementRatesAndFactors)
{
    const Step a = timings.addStep();
    const Step half = timings.addStep(a, 0.5);
    const Step none = timings.addStep(a, 0.0);
    const Step unknown = timings.addStep();
    const Step chained = timings.addStep(half, 1.0); // half has no rate of its own
    learnRate(a);

    // Each case comes to 1 s, for example 40 * 0.05 * 0.5. In the last one chained adds nothing;
    // following it through half to a would add 100 * 0.05 * 0.5 = 2.5 s.
    const struct
    {
        const char* what;
        std::map<Step, std::uint64_t> amounts;
        double seconds;
    } cases[] = {
        {"factor 0.5", {{half, 40}}, 40 * 0.05 * 0.5},
        {"factor 0 adds nothing", {{a, 20}, {none, 1000}}, 20 * 0.05},
        {"replacements are not followed further", {{a, 20}, {chained, 100}}, 20 * 0.05},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Reports reports;
        auto reporter = timings.startReporting(c.amounts, reports.callback(), kPeriod);
        EXPECT_TRUE(reports.waitForRemaining(c.seconds));
    }

    // A step with neither rate nor replacement makes the whole estimate unknown, even at 0 left.
    expectSilent({{a, 20}, {unknown, 0}});

    timings.setReplacementStep(unknown, a, 1.0); // appended
    timings.setReplacementStep(half, a, 2.0);    // overwritten
    Reports reports;
    auto reporter = timings.startReporting({{unknown, 10}, {half, 40}}, reports.callback(), kPeriod);
    // Expects 0.5 + 4 = 4.5 s. Had half kept its old factor of 0.5, the sum would be 1.5 s.
    EXPECT_TRUE(reports.waitForRemaining(10 * 0.05 + 40 * 0.05 * 2.0));
}

TEST_F(ProgressTimingsTest, EmptyMapNeverCallsBack)
{
    expectSilent({});
}

TEST_F(ProgressTimingsTest, AmountThatDidNotDecreaseIsLoggedAndStored)
{
    const Step a = timings.addStep();
    Reports reports;
    auto reporter = timings.startReporting({{a, 100}}, reports.callback(), kPeriod);
    test::LogCapture capture;

    clock.advance(5s);
    reporter->updateRemainingSize(a, 100);
    reporter->updateRemainingSize(a, 150);
    EXPECT_TRUE(
        capture.contains("Timing measurement ignored: data size=100 / remaining size=100", spdlog::level::warn));
    EXPECT_TRUE(
        capture.contains("Timing measurement ignored: data size=150 / remaining size=100", spdlog::level::warn));
    // Exactly one warning for each of the two calls: an equal amount is ignored just like a larger
    // one.
    EXPECT_EQ(capture.matching("Timing measurement ignored").size(), 2u);

    // Measured from the stored 150 and from the time of the ignored report: {10 units, 1 s}.
    clock.advance(1s);
    // 150 - 140 = 10 units in 1 s give 0.1 s per unit, so 14 s remain. Had the 5 s before the
    // ignored reports been included, the rate would be 0.6.
    reporter->updateRemainingSize(a, 140);
    EXPECT_TRUE(reports.waitForRemaining(140 * 0.1));
}

TEST_F(ProgressTimingsTest, StepNotReportedIsOutOfRange)
{
    const Step a = timings.addStep();
    const Step b = timings.addStep();
    Reports reports;
    auto reporter = timings.startReporting({{a, 10}}, reports.callback(), kPeriod);
    // Step b is known to timings but absent from this reporter's map, and that alone makes the
    // update throw.
    EXPECT_THROW(reporter->updateRemainingSize(b, 1), std::out_of_range);
}

TEST_F(ProgressTimingsTest, ResetRestartsProgressButKeepsRemainingTime)
{
    const Step a = timings.addStep();
    learnRate(a);
    Reports reports;
    auto reporter = timings.startReporting({{a, 100}}, reports.callback(), kPeriod);
    ASSERT_TRUE(reports.waitForRemaining(5.0));
    clock.advance(2s);
    // No amount is reported here: the 2 s that passed are taken off the 5 s estimate, which gives
    // 2 / (2 + 3) = 40 percent.
    auto report = reports.waitForRemaining(3.0);
    ASSERT_TRUE(report);
    EXPECT_NEAR(report->percent, 40.0, 1e-9);

    reporter->resetLastTimer();
    ASSERT_TRUE(reports.waitForCount(reports.all().size() + 1));
    const auto last = reports.all().back();
    // Elapsed time starts again at zero while the 3 s left stay, so progress is 0 / (0 + 3).
    EXPECT_NEAR(last.percent, 0.0, 1e-9);
    EXPECT_NEAR(last.remaining, 3.0, 1e-9);
}

TEST_F(ProgressTimingsTest, CallbackComesOncePerPeriod)
{
    const Step a = timings.addStep();
    // Without a learned rate the estimate would be unknown and no callback would come to be timed.
    learnRate(a);
    Reports reports;
    const Seconds period = 20ms;
    auto reporter = timings.startReporting({{a, 100}}, reports.callback(), period);
    ASSERT_TRUE(reports.waitForCount(5));
    reporter->stop();
    const auto all = reports.all();
    for (std::size_t i = 1; i < all.size(); ++i)
        EXPECT_GE(Seconds(all[i].at - all[i - 1].at).count(), period.count() * 0.95) << i;
    EXPECT_EQ(reports.all().size(), all.size()) << "nothing after stop";
}

TEST_F(ProgressTimingsTest, StopTwiceAndDestroyAfterStop)
{
    const Step a = timings.addStep();
    Reports reports;
    auto reporter = timings.startReporting({{a, 1}}, reports.callback(), kPeriod);
    reporter->stop();
    reporter->stop();
    reporter.reset();
}

TEST(ProgressTimingsLifetime, DestroyingTimingsStopsLiveReportersWhichStaySafeToUse)
{
    FakeClock clock;
    auto timings = std::make_unique<ProgressTimings>(clock.function());
    const Step a = timings->addStep();
    Reports reports;
    auto live = timings->startReporting({{a, 100}}, reports.callback(), kPeriod);
    auto gone = timings->startReporting({{a, 100}}, reports.callback(), kPeriod);
    // Leaves timings with one reporter that is gone and one still live when it is destroyed below.
    gone.reset(); // already destroyed: skipped
    clock.advance(2s);
    live->updateRemainingSize(a, 60);
    ASSERT_TRUE(reports.waitForRemaining(3.0));

    timings.reset();
    const auto countAtDestruction = reports.all().size();
    // The owner is gone: its reporter keeps working on the shared measurements, without a thread.
    clock.advance(1s);
    live->updateRemainingSize(a, 50);
    // Repeating 50 is no decrease, so this also takes the path of the ignored measurement after
    // the owner's destruction.
    live->updateRemainingSize(a, 50);
    live->resetLastTimer();
    live->stop();
    // The thread is joined: a report that does not come within a few periods never comes.
    EXPECT_FALSE(reports.waitForCount(countAtDestruction + 1, 100ms));
    live.reset();
}

TEST(ProgressTimingsLifetime, LastReferenceReleasedInsideCallback)
{
    FakeClock clock;
    ProgressTimings timings(clock.function());
    const Step a = timings.addStep();
    {
        // Teaches a rate of 1 s / 5 units = 0.2 s per unit. The reporter below needs it, since it
        // calls back only with a known estimate.
        Reports reports;
        auto teacher = timings.startReporting({{a, 10}}, reports.callback(), kPeriod);
        clock.advance(1s);
        teacher->updateRemainingSize(a, 5);
        ASSERT_TRUE(reports.waitForRemaining(1.0));
    }

    std::mutex mutex;
    std::condition_variable released;
    std::shared_ptr<ProgressTimings::ProgressReporter> holder;
    bool done = false;
    {
        // Held across the assignment, because the first callback may come before holder is set.
        // The callback blocks on the same mutex until then and so finds the reference it has to
        // release.
        std::lock_guard lock(mutex);
        holder = timings.startReporting(
            {{a, 10}},
            [&](double, Seconds) {
                std::lock_guard inner(mutex);
                if (holder) {
                    holder.reset(); // the reporter's destructor runs on its own thread
                    done = true;
                    released.notify_all();
                }
            },
            kPeriod);
    }
    std::unique_lock lock(mutex);
    // The done flag covers the case where the callback has finished before this wait begins and
    // its notification has already gone by.
    EXPECT_TRUE(released.wait_for(lock, kWait, [&] { return done; }));
}

} // namespace
} // namespace zv
