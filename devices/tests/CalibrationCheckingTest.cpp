/*
 * Starts calibration checks through the microscope and verifies what the checking state emits, how
 * the helper's future completes, and which events and log lines follow. The main fixture builds
 * the emulated instrument, a helper over it and then the sub-states, all inside runAndWait, and
 * its slots write into a mutex-guarded record. A test takes the helper's future first, calls
 * runCheck, which returns once the microscope has entered "checkReady" again, and then reads the
 * record. The last test uses the bare facade fixture, so its check meets no helper.
 */
#include "AlignedBench.h"
#include "FacadeFixture.h"

#include <devices/UserErrors.h>
#include <devices/impls/CalibrationHelper.h>
#include <devices/support/CalibrationsManager.h>
#include <devices/support/HologramsAnalyser.h>
#include <devices/state/calibration/CalibrationCheckingState.h>

#include <hardware/camera/CameraBasler.h>
#include <hardware/control/IControlLaser.h>
#include <hardware/control/ZVControl.h>
#include <hardware/testbench/OpticalBench.h>
#include <testsupport/RecordingDelayProvider.h>
#include <testsupport/ScopedEnv.h>

#include <QFuture>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zv::devices::test {
namespace {

using calibration::CalibId;

// The local static is built on the first call and lives to the end of the process, so the helpers
// of successive tests can share one analyser that outlasts them.
HologramsAnalyser& analyser()
{
    static HologramsAnalyser analyser({256, 256}, {128, 128}, 1.0f,
                                      [] { return zv::BandPass1024(512.0, 512.0, 170.0, "BandPass"); });
    return analyser;
}

/// What the checking state reported, from the device thread.
struct Reports
{
    // Guards the fields below: the slots fill them on the device thread while the test thread
    // reads and clears them.
    std::mutex mutex;
    // Signal names in order of arrival. Comparing the whole list also proves that none of the
    // other connected signals fired.
    std::vector<std::string> names;
    std::optional<std::pair<CalibId, zv::CalibrationQuality>> finished;
    std::optional<std::pair<bool, ZVError>> error;
};

/// The microscope's device thread runs the checking state against the emulated instrument on the
/// aligned bench, through the real calibration helper; both are made and dropped on that thread.
class CheckingOnTheDeviceThread : public FacadeTest
{
protected:
    void SetUp() override
    {
        FacadeTest::SetUp();
        reachIdle();
        microscope->runAndWait([this] {
            instrument = std::make_unique<EmulatedInstrument>(checkConfiguration(), nullptr, 1000, 256);
            alignBench(*instrument);
            first = makeHelper();
            d->calibrationChecking->setupSubStates(first);
            auto* checking = d->calibrationChecking;
            // The returned slot copies the fixture pointer and the name because it runs long after
            // this call has ended; the names are string literals, so the stored pointer stays
            // valid.
            const auto record = [this](const char* name) {
                return [this, name] {
                    std::lock_guard lock(reports.mutex);
                    reports.names.push_back(name);
                };
            };
            // The checking state is also the context object, which ties the slots to its thread.
            // The connections are kept because the slots capture the fixture and have to be cut
            // before it goes.
            connections = {QObject::connect(checking, &state::Calibration::calibrationFinished, checking,
                                            [this](CalibId calibId, zv::CalibrationQuality quality) {
                                                std::lock_guard lock(reports.mutex);
                                                reports.names.push_back("calibrationFinished");
                                                reports.finished = std::make_pair(calibId, quality);
                                            }),
                           QObject::connect(checking, &state::Calibration::calibrationError, checking,
                                            [this](bool lost, const ZVError& reported) {
                                                std::lock_guard lock(reports.mutex);
                                                reports.names.push_back("calibrationError");
                                                reports.error = std::make_pair(lost, reported);
                                            }),
                           QObject::connect(checking, &state::Calibration::calibrationAborted, checking,
                                            record("calibrationAborted")),
                           QObject::connect(checking, &state::Calibration::askForWhiteLight, checking,
                                            record("askForWhiteLight"))};
        });
    }

    // Goes in reverse order of use: slots first, then the helpers, then the instrument whose
    // camera and control unit the helpers point to. The base class comes last because this task
    // still needs the device thread.
    void TearDown() override
    {
        microscope->runAndWait([this] {
            for (const auto& connection : connections)
                QObject::disconnect(connection);
            first.reset();
            second.reset();
            instrument.reset();
        });
        FacadeTest::TearDown();
    }

    /// A helper over the instrument whose calibration store holds the aligned calibration.
    std::shared_ptr<CalibrationHelper> makeHelper()
    {
        auto helper = std::make_shared<CalibrationHelper>(&instrument->camera(), &instrument->control(),
                                                          instrument->configuration(), abort, analyser(), 0.5, &delays);
        CalibRoiParams params;
        params.opdPos = ALIGNED_OPD;
        // Overwrites the fixture's id, so runCheck refers to the calibration of the helper made
        // last.
        id = helper->calibrations().addNewCalib(params, false);
        return helper;
    }

    /// Runs one check of the aligned calibration and waits until the microscope is past it.
    void runCheck()
    {
        // Read before the start, so that an earlier entry cannot satisfy the wait: after one check
        // the count is 1 and the wait is for entry 2.
        const int entries = probe->entryCount("checkReady");
        microscope->startCheckCalibration(id);
        ASSERT_TRUE(probe->waitEntries("checkReady", entries + 1, std::chrono::seconds(60)));
    }

    std::vector<std::string> reported()
    {
        std::lock_guard lock(reports.mutex);
        return reports.names;
    }

    // Declared first among the fixture's own members, so the variable is set before SetUp builds
    // the helper.
    zv::test::ScopedEnv planner{"ZV_FFTW_PLANNER", "estimate"};
    std::unique_ptr<EmulatedInstrument> instrument;
    std::atomic<bool> abort{false};
    zv::test::RecordingDelayProvider delays;
    std::shared_ptr<CalibrationHelper> first;
    std::shared_ptr<CalibrationHelper> second;
    CalibId id;
    Reports reports;
    std::vector<QMetaObject::Connection> connections;
};

/// Counts the continuations run on a future (each completion runs them once).
std::shared_ptr<std::atomic<int>> countCompletions(QFuture<void> future)
{
    // The counter is shared with the continuation, so it stays valid whichever side lets go last.
    // Launch::Sync runs the continuation in the thread that finishes the future, or at once if it
    // has already finished.
    auto count = std::make_shared<std::atomic<int>>(0);
    future.then(QtFuture::Launch::Sync, [count] { ++*count; });
    return count;
}

TEST_F(CheckingOnTheDeviceThread, ACalibratedInstrumentFinishesWithTheCurrentIdAndCompletesTheFutureOnce)
{
    QFuture<void> check = first->calibrationCheckFutureInterface()->future();
    const auto completions = countCompletions(check);
    // A stale abort request is cleared when the check starts.
    abort = true;
    runCheck();
    EXPECT_FALSE(abort.load());
    EXPECT_EQ(reported(), std::vector<std::string>{"calibrationFinished"});
    {
        std::lock_guard lock(reports.mutex);
        ASSERT_TRUE(reports.finished.has_value());
        EXPECT_EQ(reports.finished->first, id);
        // The check's verdict is its end, finished or error; the quality reported is always "BAD".
        EXPECT_EQ(reports.finished->second, zv::CalibrationQuality::Bad);
    }
    // Read without waiting: the future has to be complete by the time "checkReady" is entered.
    EXPECT_TRUE(check.isFinished());
    EXPECT_EQ(completions->load(), 1);
    // The calibration checked was made the unit's current one.
    EXPECT_EQ(first->calibrations().currentCalibId(), id);
    EXPECT_EQ(recorder->count("calibrated"), 1);
    EXPECT_TRUE(log.contains("calib finished: " + std::to_string(id.id()), spdlog::level::debug));
}

TEST_F(CheckingOnTheDeviceThread, AFailedCheckIsReportedByTheErrorStateAndCompletesTheFutureOnce)
{
    struct Case
    {
        const char* name;
        int dac;
        // 5.0 moves the bench five coherence lengths off the aligned OPD, where the fringes fade;
        // 0.0 keeps it aligned, so the first case fails through its low laser setting alone.
        double opdShift; // coherence lengths
        std::string problem;
    };
    const Case cases[] = {
        {"lost spot", 20, 0.0, LaserSpotLost().problem},
        {"poor fringes", 200, 5.0, BadSignalError().problem},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        microscope->runAndWait([this, &c] {
            // A finished future cannot complete again, so each case needs a new one, put in place
            // before the future is fetched below.
            first->resetCalibrationCheckFuture();
            auto truth = instrument->bench().truth();
            // Computed from the aligned value and not from the current one, so the shift of one
            // case does not add to that of the next.
            truth.opdConstant = ALIGNED_OPD + c.opdShift * truth.coherenceLength;
            instrument->bench().setTruth(truth);
            // The unit takes a laser power only while the laser is on (a failed check switched it off).
            instrument->control().laser().setLaser(1);
            instrument->control().laser().setTemporaryResistance(static_cast<std::uint64_t>(c.dac));
            instrument->sync();
        });
        {
            std::lock_guard lock(reports.mutex);
            reports.names.clear();
            reports.error.reset();
        }
        QFuture<void> check = first->calibrationCheckFutureInterface()->future();
        const auto completions = countCompletions(check);
        runCheck();
        EXPECT_EQ(reported(), (std::vector<std::string>{"calibrationError", "askForWhiteLight"}));
        {
            std::lock_guard lock(reports.mutex);
            ASSERT_TRUE(reports.error.has_value());
            EXPECT_FALSE(reports.error->first);
            EXPECT_EQ(reports.error->second.problem, c.problem);
        }
        EXPECT_TRUE(check.isFinished());
        EXPECT_EQ(completions->load(), 1);
        // Brings the microscope back from the failed check to idle, where the next case has to
        // start.
        emitOnDeviceThread(&Morvane_P::zvReady);
        ASSERT_TRUE(probe->waitActive(d->idle));
    }
    EXPECT_EQ(recorder->count("unrecoverableBadCalibration"), 2);
    EXPECT_EQ(recorder->count("calibrated"), 0);
}

TEST_F(CheckingOnTheDeviceThread, ANewHelperBuildsTheChainThatRuns)
{
    microscope->runAndWait([this] {
        second = makeHelper();
        // Setting up again replaces the chain built in SetUp. The check must then use the second
        // helper, whose store issued the current id.
        d->calibrationChecking->setupSubStates(second);
    });
    QFuture<void> firstCheck = first->calibrationCheckFutureInterface()->future();
    QFuture<void> secondCheck = second->calibrationCheckFutureInterface()->future();
    runCheck();
    EXPECT_EQ(reported(), std::vector<std::string>{"calibrationFinished"});
    EXPECT_TRUE(secondCheck.isFinished());
    // Not started, as opposed to merely unfinished, shows that the old chain did not run at all.
    EXPECT_FALSE(firstCheck.isStarted());
    EXPECT_FALSE(firstCheck.isFinished());
}

using CheckingWithoutAHelper = FacadeTest;

// No helper is handed to the checking state here, so the refusal does not depend on the id. It
// still has to pass through "error" and reach "checkReady", or the microscope would be stuck in
// the check.
TEST_F(CheckingWithoutAHelper, TheCheckIsRefusedAsAnUnexpectedError)
{
    reachIdle();
    const int entries = probe->entryCount("checkReady");
    microscope->startCheckCalibration(CalibId(3));
    ASSERT_TRUE(probe->waitEntries("checkReady", entries + 1));
    EXPECT_EQ(recorder->count("unrecoverableBadCalibration"), 1);
    EXPECT_EQ(recorder->count("calibrated"), 0);
    EXPECT_TRUE(log.contains("No calibration helper to check the calibration with", spdlog::level::err));
    EXPECT_EQ(probe->entryCount("error"), 1);
}

} // namespace
} // namespace zv::devices::test
