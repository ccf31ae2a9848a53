// The activity states that run the hardware autofocus's procedures on the optical bench: the
// laser-spot autofocus with a spot reference taken by the hardware-autofocus shot, and the
// sensitivity calibration, accepted when the bench's sensitivity is the configured one and refused
// on the device side when it is far from it.

#include "StateHarness.h"

#include <acquisition/state/HardwareAutofocusShotState.h>
#include <acquisition/state/HardwareAutofocusState.h>
#include <acquisition/state/SensitivityCalibrationState.h>

#include <devices/AutofocusLaserSettings.h>

#include <framestore/processing/LaserSpotDetection.h>
#include <hardware/factory/MockStagePortController.h>
#include <hardware/testbench/OpticalBench.h>
#include <memory/UnmanagedConstArray.h>

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

namespace zv::acquisition::test {
namespace {

using namespace std::chrono_literals;

class ActivityStatesBenchTest : public LongAutofocusExposureTest
{
protected:
    /// The microscope on the bench with the stage depth below its resting height and the sample's
    /// autofocus spot in focus there, drawn with the given sensitivity and axis.
    void startOnBench(double depth, double sensitivity, std::array<double, 2> axis)
    {
        startMicroscope(ZvModel::ZVK2);
        ASSERT_FALSE(HasFatalFailure());
        const double rest = microscope->stagePosition().coord(Axis::Z).count();
        const int stops = recorder->count("stageMovementStopped");
        microscope->stageMoveAxisAbsolute(Axis::Z, Distance(rest - depth));
        ASSERT_TRUE(waitSignal("stageMovementStopped", stops + 1, 60s));
        auto truth = bench->truth();
        truth.spotSigma = 25;
        // The brightness of a 2 ms exposure at 0.06 counts per unit.
        truth.countScale = 0.06 * 2000.0 / autofocusExposureUs;
        truth.autofocusFocusZ = stageZ();
        truth.autofocusSensitivity = sensitivity;
        truth.autofocusAxis = axis;
        bench->setTruth(truth);
        bench->followStage(stageController);
        const int idle = recorder->count("idleEntered");
        ASSERT_TRUE(waitSignal("idleEntered", idle, 20s));
    }

    double stageZ() { return microscope->stagePosition().coord(Axis::Z).count(); }

    /// The laser spot of an autofocus image.
    std::optional<std::pair<double, double>> spotOf(const framedata::HardwareAutofocus& image)
    {
        const devices::AutofocusLaserSettings settings = microscope->hwafSettings();
        const memory::UnmanagedConstArray<unsigned char, 2> view(
            {std::size_t(image.dims()[0]), std::size_t(image.dims()[1])}, image.data());
        const auto spot =
            framedata::detectLaserSpot(view, {settings.gaussianBlurSigmaX, settings.gaussianBlurSigmaY},
                                       settings.minSpotDiameter, settings.minSpotIntensity, nullptr, false);
        if (!spot)
            return std::nullopt;
        return std::make_pair(spot->x, spot->y);
    }

    StateHarness harness;
};

TEST_F(ActivityStatesBenchTest, TheAutofocusWithTheShotsSpotReferenceBringsTheStageToTheBenchsFocus)
{
    const devices::AutofocusSensitivity configured = [] {
        devices::AutofocusSensitivity s;
        s.sensitivity = 5.2;
        s.axisX = 1.0;
        s.axisY = 0.1;
        return s;
    }();
    startOnBench(100e-6, configured.sensitivity, {configured.axisX, configured.axisY});
    ASSERT_FALSE(HasFatalFailure());
    auto* shot = new HardwareAutofocusShotState(harness.callbacks, *microscope, harness.machine);
    auto* autofocus = new HardwareAutofocusState(harness.callbacks, *microscope, harness.machine);
    std::vector<framedata::HardwareAutofocus> images;
    QObject::connect(shot, &HardwareAutofocusShotState::hardwareAutofocusImage, shot,
                     [&](const framedata::HardwareAutofocus& image) { images.push_back(image); });
    QSignalSpy succeeded(autofocus, &HardwareAutofocusState::success);
    QSignalSpy failed(autofocus, &HardwareAutofocusState::failed);
    harness.idle->addTransition(&harness.trigger, &Trigger::spot, autofocus);
    autofocus->addTransition(autofocus, &QState::finished, harness.idle);
    harness.wire(*shot, &Trigger::plain);
    const auto done =
        std::make_unique<QSignalSpy>(autofocus->findChild<QAbstractState*>("done"), &QAbstractState::entered);

    // The spot where the sample is in focus is the reference.
    emit harness.trigger.plain();
    ASSERT_TRUE(harness.backInIdle(1, 30s));
    ASSERT_EQ(images.size(), 1u);
    const auto reference = spotOf(images[0]);
    ASSERT_TRUE(reference.has_value());
    const int idle = recorder->count("idleEntered");
    ASSERT_TRUE(waitSignal("idleEntered", idle, 20s));

    // The sample moves 20 um out of focus.
    const double focus = stageZ() - 20e-6;
    auto truth = bench->truth();
    truth.autofocusFocusZ = focus;
    bench->setTruth(truth);
    emit harness.trigger.spot(FocusInfo::Coordinates(*reference));
    ASSERT_TRUE(harness.backInIdle(2, 50s));
    EXPECT_EQ(done->count(), 1);
    EXPECT_EQ(succeeded.count(), 1);
    EXPECT_EQ(failed.count(), 0);
    EXPECT_NEAR(stageZ(), focus, microscope->hwafSettings().minStageDisplacement * 1e-6);
}

class SensitivityOnBench : public ActivityStatesBenchTest
{
protected:
    void makeState()
    {
        state = new SensitivityCalibrationState(harness.callbacks, *microscope, harness.machine);
        QObject::connect(
            state, &SensitivityCalibrationState::newImage, state,
            [this](const DistanceMicrometres& z, const PlaneData<unsigned char>&) { heights.push_back(z.count()); });
        QObject::connect(state, &SensitivityCalibrationState::success, state,
                         [this](double s, const std::array<double, 2>& axis) {
                             sensitivities.push_back(s);
                             axes.push_back(axis);
                         });
        failures = std::make_unique<QSignalSpy>(state, &SensitivityCalibrationState::failed);
        harness.wire(*state, &Trigger::plain);
        done = harness.spyChild("done");
        errorFinish = harness.spyChild("errorFinish");
    }

    SensitivityCalibrationState* state = nullptr;
    std::vector<double> heights;
    std::vector<double> sensitivities;
    std::vector<std::array<double, 2>> axes;
    std::unique_ptr<QSignalSpy> failures, done, errorFinish;
};

TEST_F(SensitivityOnBench, FindsTheBenchsSensitivityAndAxisAndEndsInDone)
{
    startOnBench(150e-6, 5.2, {1.0, 0.1});
    ASSERT_FALSE(HasFatalFailure());
    makeState();
    emit harness.trigger.plain();
    ASSERT_TRUE(harness.backInIdle(1, 240s));
    EXPECT_GE(heights.size(), 10u);
    ASSERT_EQ(sensitivities.size(), 1u);
    EXPECT_NEAR(sensitivities[0], 5.2, 0.05 * 5.2);
    const double length = std::hypot(axes[0][0], axes[0][1]);
    EXPECT_NEAR(axes[0][0] / length, 1.0 / std::hypot(1.0, 0.1), 0.02);
    EXPECT_NEAR(axes[0][1] / length, 0.1 / std::hypot(1.0, 0.1), 0.02);
    EXPECT_EQ(done->count(), 1);
    EXPECT_EQ(failures->count(), 0);
}

TEST_F(SensitivityOnBench, ACalibrationRefusedOnTheDeviceSideFails)
{
    // Far from the configured 5.2: the microscope measures it and refuses to keep it.
    startOnBench(150e-6, 8.0, {1.0, 0.1});
    ASSERT_FALSE(HasFatalFailure());
    makeState();
    emit harness.trigger.plain();
    ASSERT_TRUE(harness.backInIdle(1, 240s));
    EXPECT_TRUE(log.contains("deviates too much from the config value"));
    EXPECT_TRUE(sensitivities.empty());
    EXPECT_EQ(failures->count(), 1);
    EXPECT_EQ(errorFinish->count(), 1);
    EXPECT_EQ(done->count(), 0);
}

} // namespace
} // namespace zv::acquisition::test
