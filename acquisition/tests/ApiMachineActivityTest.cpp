// The rests and activities the Api tells of its machine, on the emulated microscope, in the order
// a user's actions make them: the system's start to idle and a start that cannot acquire (then
// the exit), the white light on and off, the fluorescence set-up, a fluorescence shot, an autofocus
// shot and the sensitivity calibration. Each is told as its state is entered or left.

#include <acquisition/testing/ApiHarness.h>

#include <acquisition/MachineActivity.h>
#include <acquisition/state/FluoSetupState.h>
#include <acquisition/state/SensitivityCalibrationState.h>
#include <acquisition/state/WhiteLightState.h>

#include <definitions/fluo/FluoParameters.h>
#include <devices/Morvane.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace zv::acquisition::test {
namespace {

using namespace std::chrono_literals;
using Told = std::vector<std::string>;

class ApiMachineActivityTest : public ApiTest
{
protected:
    /// The Api as makeApi makes it, its rests and activities recorded from the start: "+" reached
    /// or begun, "-" left or ended.
    void makeRecordedApi(bool enableAcquisition = true)
    {
        makeApi(enableAcquisition);
        told.clear();
        QObject::connect(api.get(), &Api::restChanged, api.get(), [this](MachineRest rest, bool reached) {
            told.push_back((reached ? "+" : "-") + toString(rest));
        });
        QObject::connect(api.get(), &Api::activityChanged, api.get(), [this](Activity activity, bool begun) {
            told.push_back((begun ? "+" : "-") + toString(activity));
        });
    }

    /// Once the machine is idle with the microscope ready, what was told since the last call,
    /// without the passes through a wait for the microscope that a stop's reset may make at its
    /// end (idle left for the wait, then reached again).
    Told toldOnceSettled()
    {
        EXPECT_TRUE(runUntil([&] { return microscope->isReady() && api->idleState()->active(); }, 60s));
        Told result = told;
        told.clear();
        const Told pass{"-Idle", "+WaitingForMicroscope", "-WaitingForMicroscope", "+Idle"};
        while (result.size() >= pass.size() && Told(result.end() - pass.size(), result.end()) == pass)
            result.resize(result.size() - pass.size());
        return result;
    }

    Told told;
};

TEST_F(ApiMachineActivityTest, TheStartReachesIdleThroughTheWaitForTheMicroscopeAndOneThatCannotAcquireRestsThere)
{
    startMicroscope(ZvModel::ZVK2);
    ASSERT_FALSE(HasFatalFailure());
    makeRecordedApi();
    ASSERT_TRUE(reach(api->idleState()));
    EXPECT_EQ(told, (Told{"+WaitingForMicroscope", "-WaitingForMicroscope", "+Idle"}));

    // Switched off: the machine rests where nothing can be asked, until the exit ends it.
    api.reset();
    makeRecordedApi(false);
    ASSERT_TRUE(reach(api->idleCantAcquireState()));
    EXPECT_EQ(told, (Told{"+CannotAcquire"}));
    api->startWhiteLight();
    api->requestExit();
    ASSERT_TRUE(reach(api->finalState()));
    EXPECT_EQ(told, (Told{"+CannotAcquire", "-CannotAcquire", "+Final"}));
}

TEST_F(ApiMachineActivityTest, EachActivityIsToldBetweenIdleLeftAndIdleReachedAgain)
{
    startMicroscope(ZvModel::ZVK2);
    ASSERT_FALSE(HasFatalFailure());
    makeRecordedApi();
    ASSERT_TRUE(reach(api->idleState()));
    ASSERT_TRUE(api->hasHardwareAutofocus());
    told.clear();
    const FluoParameters dapi(FluoChannel::DAPI, 1, FluoParameters::Seconds(0.05), 1, 50, DistanceMicrometres(0.0));

    {
        SCOPED_TRACE("the white light on, handed to the fluorescence set-up, and off");
        api->startWhiteLight();
        ASSERT_TRUE(reach(api->whiteLightState()));
        EXPECT_EQ(told, (Told{"-Idle", "+WhiteLight"}));
        api->startFluoSetup(dapi);
        ASSERT_TRUE(reach(api->fluoSetupState()));
        api->startWhiteLight();
        ASSERT_TRUE(reach(api->whiteLightState()));
        api->stopWhiteLight();
        EXPECT_EQ(toldOnceSettled(), (Told{"-Idle", "+WhiteLight", "-WhiteLight", "+FluoSetup", "-FluoSetup",
                                           "+WhiteLight", "-WhiteLight", "+Idle"}));
    }
    {
        SCOPED_TRACE("a fluorescence shot");
        api->takeFluoShot(dapi);
        EXPECT_EQ(toldOnceSettled(), (Told{"-Idle", "+FluoShot", "-FluoShot", "+Idle"}));
    }
    {
        SCOPED_TRACE("an autofocus shot");
        api->takeHardwareAutofocusShot();
        EXPECT_EQ(toldOnceSettled(), (Told{"-Idle", "+AutofocusShot", "-AutofocusShot", "+Idle"}));
    }
    {
        SCOPED_TRACE("the sensitivity calibration");
        bool activeAtItsEnd = true;
        QObject::connect(api.get(), &Api::activityChanged, api.get(), [&](Activity activity, bool begun) {
            if (activity == Activity::SensitivityCalibration && !begun)
                activeAtItsEnd = api->sensitivityCalibrationState()->active();
        });
        api->calibrateSensitivity();
        // It fails on the bench (the stage stands at the top of its travel and refuses the scan's
        // first move), and ends all the same.
        ASSERT_TRUE(runUntil(
            [&] { return std::find(told.begin(), told.end(), "-SensitivityCalibration") != told.end(); }, 120s))
            << ::testing::PrintToString(told);
        EXPECT_EQ(toldOnceSettled(), (Told{"-Idle", "+SensitivityCalibration", "-SensitivityCalibration", "+Idle"}));
        // Told as the state is left.
        EXPECT_FALSE(activeAtItsEnd);
    }
}

} // namespace
} // namespace zv::acquisition::test
