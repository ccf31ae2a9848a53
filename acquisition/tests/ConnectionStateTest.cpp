// The connection check that every activity state begins with, on the emulated microscope: a ready
// microscope, none attached, and a microscope still connecting (its camera missing), whose
// progress the test reports from the device thread in the orders the table gives.

#include "StateHarness.h"

#include "state/ConnectionStatePrivate.h"

#include <acquisition/state/ConnectionState.h>

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace zv::acquisition::test {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds shortLimit{300};

class ConnectionStateTest : public EmulatedAcquisitionTest
{
protected:
    /// A microscope whose control unit has identified itself and whose camera never comes: it is
    /// never connected. Without a camera it still goes idle once its other devices are ready (the
    /// stage may report ready late on a slow machine), and says so only then: that comes before
    /// a case begins, not as the case's own report.
    void startWithoutCamera()
    {
        devices::test::MicroscopeSetup setup;
        setup.camera = devices::test::CameraPresence::Missing;
        setup.buildOnCallingThread = true;
        buildOnBench(setup);
        ASSERT_TRUE(waitSignal("capabilitiesChanged", 1, 30s));
        ASSERT_TRUE(waitSignal("idleEntered", 1, 30s));
        flushSignals();
        ASSERT_FALSE(microscope->isConnected());
    }

    void makeState(std::chrono::milliseconds limit = ConnectionState::defaultWaitReadyTimeout)
    {
        state = new ConnectionState(harness.callbacks, *microscope, &harness.machine, limit);
        successes = std::make_unique<QSignalSpy>(state, &ConnectionState::finishSuccess);
        noZv = std::make_unique<QSignalSpy>(state, &ConnectionState::finishNoZV);
        errors = std::make_unique<QSignalSpy>(state, &ConnectionState::finishError);
        harness.wire(*state, &Trigger::plain);
        waitReadyEntries = harness.spyChild("waitReady");
    }

    void enter()
    {
        emit harness.trigger.plain();
        ASSERT_TRUE(runUntil([&] { return harness.entries->count() > 0; }, 5s));
    }

    bool active(const char* child) { return harness.child(child)->active(); }

    void onDeviceThread(const std::function<void()>& call) { runAndWait(call); }

    StateHarness harness;
    ConnectionState* state = nullptr;
    std::unique_ptr<QSignalSpy> successes, noZv, errors, waitReadyEntries;
};

TEST_F(ConnectionStateTest, AConnectedAndReadyMicroscopeSucceedsAtOnce)
{
    startMicroscope(ZvModel::ZVK2);
    ASSERT_FALSE(HasFatalFailure());
    makeState();
    const auto already = harness.spyChild("finishAlreadyConnected");
    const auto connecting = harness.spyChild("connecting");
    enter();
    ASSERT_TRUE(harness.backInIdle());
    EXPECT_EQ(successes->count(), 1);
    EXPECT_EQ(already->count(), 1);
    EXPECT_EQ(connecting->count(), 0);
    EXPECT_EQ(noZv->count(), 0);
    EXPECT_EQ(errors->count(), 0);
}

TEST_F(ConnectionStateTest, WithoutADeviceAttachedItEndsWithNoZV)
{
    devices::test::MicroscopeSetup setup;
    setup.control = false;
    setup.buildOnCallingThread = true;
    buildOnBench(setup);
    ASSERT_FALSE(microscope->hasDeviceAttached());
    makeState();
    const auto noDevice = harness.spyChild("finishWithNoZV");
    enter();
    ASSERT_TRUE(harness.backInIdle());
    EXPECT_EQ(noZv->count(), 1);
    EXPECT_EQ(noDevice->count(), 1);
    EXPECT_EQ(successes->count(), 0);
    EXPECT_EQ(errors->count(), 0);
}

enum class Step
{
    Capabilities,
    Idle,
    ConfigurationError,
};

struct ConnectingCase
{
    const char* name;
    std::vector<Step> steps;
    bool success;
    bool waitedReady;
};

void PrintTo(const ConnectingCase& c, std::ostream* os)
{
    *os << c.name;
}

class ConnectingMicroscope : public ConnectionStateTest, public ::testing::WithParamInterface<ConnectingCase>
{
};

TEST_P(ConnectingMicroscope, EndsAsItsConnectionProgresses)
{
    const ConnectingCase& c = GetParam();
    startWithoutCamera();
    ASSERT_FALSE(HasFatalFailure());
    makeState(shortLimit);
    enter();
    ASSERT_TRUE(runUntil([&] { return active("connecting"); }, 5s));
    QElapsedTimer elapsed;
    for (const Step step : c.steps) {
        if (step == Step::Capabilities)
            elapsed.start();
        onDeviceThread([&] {
            switch (step) {
            case Step::Capabilities:
                emit microscope->capabilitiesChanged(microscope->capabilities());
                break;
            case Step::Idle:
                emit microscope->idleEntered();
                break;
            case Step::ConfigurationError:
                emit microscope->configurationError(devices::Morvane::makeTimeoutError());
                break;
            }
        });
        if (step == Step::Capabilities) {
            ASSERT_TRUE(runUntil([&] { return active("waitReady"); }, 5s));
        }
    }
    ASSERT_TRUE(harness.backInIdle());
    EXPECT_EQ(successes->count(), c.success ? 1 : 0);
    EXPECT_EQ(errors->count(), c.success ? 0 : 1);
    EXPECT_EQ(noZv->count(), 0);
    EXPECT_EQ(waitReadyEntries->count(), c.waitedReady ? 1 : 0);
    if (c.steps == std::vector<Step>{Step::Capabilities}) {
        EXPECT_GE(elapsed.elapsed(), shortLimit.count());
    }
}

INSTANTIATE_TEST_SUITE_P(
    ConnectionState, ConnectingMicroscope,
    ::testing::Values(ConnectingCase{"IdleBeforeCapabilities", {Step::Idle}, true, false},
                      ConnectingCase{"CapabilitiesThenIdle", {Step::Capabilities, Step::Idle}, true, true},
                      ConnectingCase{"CapabilitiesAndNoIdleInTime", {Step::Capabilities}, false, true},
                      ConnectingCase{
                          "ConfigurationError", {Step::Capabilities, Step::ConfigurationError}, false, true}),
    [](const ::testing::TestParamInfo<ConnectingCase>& info) { return std::string(info.param.name); });

TEST_F(ConnectionStateTest, ALateTimerAfterLeavingWaitReadyChangesNothingAndEachEntryChecksAnew)
{
    startWithoutCamera();
    ASSERT_FALSE(HasFatalFailure());
    makeState(shortLimit);
    auto* own = state->findChild<zv::ZVStateConnectionPrivateSignals*>();
    ASSERT_NE(own, nullptr);
    QSignalSpy timeOuts(own, &zv::ZVStateConnectionPrivateSignals::timeOut);
    std::vector<std::string> problems;
    QObject::connect(own, &zv::ZVStateConnectionPrivateSignals::timeOut, own,
                     [&problems](const ZVError& error) { problems.push_back(error.problem); });
    enter();
    ASSERT_TRUE(runUntil([&] { return active("connecting"); }, 5s));
    onDeviceThread([&] { emit microscope->capabilitiesChanged(microscope->capabilities()); });
    ASSERT_TRUE(runUntil([&] { return active("waitReady"); }, 5s));
    onDeviceThread([&] { emit microscope->idleEntered(); });
    ASSERT_TRUE(harness.backInIdle());
    ASSERT_EQ(successes->count(), 1);

    // The limit of the wait that ended passes with the machine in idle.
    ASSERT_TRUE(runUntil([&] { return timeOuts.count() == 1; }, 10s));
    EXPECT_TRUE(harness.idle->active());
    EXPECT_EQ(errors->count(), 0);
    // The time-out error travels with the private signal only.
    EXPECT_EQ(problems, std::vector<std::string>{devices::Morvane::makeTimeoutError().problem});

    // A second entry starts at "checking" again: the microscope is still connecting.
    const auto checking = harness.spyChild("checking");
    enter();
    ASSERT_TRUE(runUntil([&] { return active("connecting"); }, 5s));
    EXPECT_EQ(checking->count(), 1);
    onDeviceThread([&] { emit microscope->idleEntered(); });
    ASSERT_TRUE(harness.backInIdle(2));
    EXPECT_EQ(successes->count(), 2);
}

} // namespace
} // namespace zv::acquisition::test
