// The define-focus workflow with the hardware autofocus on the optical bench (ZVK2) through the
// acquisition Api: every point measured with the autofocus camera, one sensitivity calibration
// after the first spot, the largest offset leading the moves; a point without spot; a device lost
// while defining, and while the white light stops; a passing wait for the microscope, which is no
// lost device; the white-light preview refining the model with the autofocus, cancelled and cut
// short by a lost device.

#include "DefineFocusBench.h"

#include <acquisition/AskFromIdle.h>
#include <acquisition/state/HardwareAutofocusShotState.h>
#include <acquisition/state/SensitivityCalibrationState.h>
#include <acquisition/state/WhiteLightState.h>

#include <QSignalSpy>
#include <QTimer>

#include <fmt/format.h>

namespace zv::acquisition::test {
namespace {

using namespace std::chrono_literals;

TEST_F(DefineFocusBenchTest, EveryPointMeasuredWithTheAutofocusBuildsTheModelAfterOneSensitivityCalibration)
{
    startOn(ZvModel::ZVK2, true);
    ASSERT_FALSE(HasFatalFailure());
    loadPlate(2, 2);
    helper->setParametrizedAreas(ParametrizedAreaList(wells(1, 1, 2, 2)));
    ASSERT_EQ(helper->totalLocationsToDo(), 4u);

    const std::vector<double> offsets{5.0, 3.0, 4.0, 2.0};
    const std::vector<std::string> visits{"B2", "C2", "C3", "B3"};
    for (std::size_t i = 0; i < visits.size(); ++i) {
        SCOPED_TRACE(visits[i]);
        const Location location = helper->currentLocation();
        ASSERT_EQ(location.well().wellName(), visits[i]);
        // The first point at the theoretical height plus the plate's margin; the later ones
        // above that by the largest offset measured so far (5 um).
        const double arrival = theoreticalZ(location) + margin() + (i == 0 ? 0.0 : 5e-6);
        ASSERT_TRUE(arrivesAt(location, arrival));
        focusAt(theoreticalZ(location) + offsets[i] * 1e-6);
        ASSERT_FALSE(HasFatalFailure());
        sampleInFocusAt(stageZ());
        helper->setFocus();
        ASSERT_EQ(defined.size(), i + 1);
        EXPECT_EQ(defined[i].code, DefineFocusHelper::Success) << defined[i].message;
        EXPECT_EQ(defined[i].message, "");
        EXPECT_EQ(defined[i].location.well().wellName(), visits[i]);
        // Once, after the first spot found.
        EXPECT_EQ(calibrationsStarted->count(), 1);
        ASSERT_EQ(calibrationsFinished->count(), 1);
    }
    EXPECT_TRUE(calibrationsFinished->at(0).at(0).toBool());
    EXPECT_EQ(calibrationsFinished->at(0).at(1).toString(), QString());
    EXPECT_TRUE(log.contains("Got a HWAF reference for well B2", spdlog::level::info));
    ASSERT_TRUE(helper->done());

    const FocusMap map = helper->focusMap();
    ASSERT_EQ(map.perWell.size(), 4u);
    for (const auto& [well, info] : map.perWell)
        EXPECT_TRUE(info.spotCenter.has_value()) << well.wellName();
    EXPECT_EQ(map.perLocation.size(), 4u);

    helper->dumpAFImages();
    EXPECT_EQ(diagnostic("SELECT variable FROM event WHERE variable LIKE 'control_image_%' ORDER BY variable;"),
              "control_image_B2\ncontrol_image_B3\ncontrol_image_C2\ncontrol_image_C3\n");
    // The calibration's images at each height, under the well it ran at.
    const std::string heights =
        sqlite(diagnosticsFile(), "SELECT COUNT(*) FROM event WHERE variable LIKE 'sensitivity_calibration_B2_dz=%';");
    EXPECT_GT(std::stoi(heights), 1) << heights;
}

TEST_F(DefineFocusBenchTest, WithoutASpotThePointIsStoredWithoutSpotCentreAndNothingIsCalibrated)
{
    startOn(ZvModel::ZVK2, false);
    ASSERT_FALSE(HasFatalFailure());
    loadPlate(1, 1);
    helper->setParametrizedAreas(ParametrizedAreaList(wells(1, 1, 1, 1)));
    ASSERT_TRUE(arrivesAt(wellCentre(1, 1), theoreticalZ(wellCentre(1, 1)) + margin()));
    // The sample's focus a millimetre away: its spot is far out of the autofocus camera's frame.
    sampleInFocusAt(stageZ() - 1e-3);
    helper->setFocus();
    ASSERT_EQ(defined.size(), 1u);
    EXPECT_EQ(defined[0].code, DefineFocusHelper::SpotNotDetected);
    EXPECT_EQ(defined[0].message, "No spot detected during rough focus for well B2");
    EXPECT_TRUE(log.contains("No spot detected during rough focus for well B2", spdlog::level::err));
    EXPECT_EQ(calibrationsStarted->count(), 0);
    ASSERT_TRUE(helper->done());
    const FocusMap map = helper->focusMap();
    ASSERT_EQ(map.perWell.size(), 1u);
    EXPECT_FALSE(map.perWell.begin()->second.spotCenter.has_value());
    EXPECT_NEAR(map.perWell.begin()->second.z, stageZ(), 1e-9);

    // Kept images are off: nothing to dump.
    helper->dumpAFImages();
    EXPECT_EQ(diagnostic("SELECT COUNT(*) FROM event WHERE variable LIKE 'control_image_%';"), "0\n");
}

TEST_F(DefineFocusBenchTest, AFocusConfirmedWhileTheMachineWaitsForALostDeviceIsALogicErrorAndDoesNotHang)
{
    atTheFirstWellInFocus();
    ASSERT_FALSE(HasFatalFailure());
    // The user confirms as the control unit goes away, the call arriving through the page's
    // channel while the machine waits for the unit (it never comes back to idle on its own).
    QObject::connect(
        api->waitForDeviceState(), &QAbstractState::entered, api.get(),
        [this] { QTimer::singleShot(0, api.get(), [this] { helper->setFocus(); }); }, Qt::SingleShotConnection);
    // The unit stays away: a loaded machine may otherwise find it again before the call comes.
    unit->setOpenAllowed(false);
    EXPECT_TRUE(unit->disconnect());
    ASSERT_TRUE(runUntil([this] { return !defined.empty(); }, 30s));
    ASSERT_EQ(defined.size(), 1u);
    EXPECT_EQ(defined[0].code, DefineFocusHelper::LogicError);
    EXPECT_EQ(defined[0].message, "Device lost while defining focus");
    EXPECT_EQ(defined[0].location.well().wellName(), "B2");
    EXPECT_TRUE(log.contains("Device lost while defining focus", spdlog::level::err));
    EXPECT_EQ(calibrationsStarted->count(), 0);
    EXPECT_FALSE(helper->done());
}

// A focus confirmed while the machine waits a moment for the microscope (the control unit lost and
// found again at once): the wait is no lost device while it is shorter than the settle, and the
// shot and the calibration, asked while the machine cannot take them, are asked again once it is
// idle.
TEST_F(DefineFocusBenchTest, AFocusConfirmedDuringAPassingWaitForTheMicroscopeIsTakenOnceItIsIdle)
{
    atTheFirstWellInFocus();
    ASSERT_FALSE(HasFatalFailure());
    bool waitedAtTheCall = false;
    QObject::connect(
        api->waitForDeviceState(), &QAbstractState::entered, api.get(),
        [this, &waitedAtTheCall] {
            QTimer::singleShot(0, api.get(), [this, &waitedAtTheCall] {
                waitedAtTheCall = api->waitForDeviceState()->active();
                // The unit is found again once the helper waits.
                QTimer::singleShot(0, api.get(), [this] { unit->setOpenAllowed(true); });
                helper->setFocus();
            });
        },
        Qt::SingleShotConnection);
    unit->setOpenAllowed(false);
    EXPECT_TRUE(unit->disconnect());
    ASSERT_TRUE(runUntil([this] { return !defined.empty(); }, 60s));
    EXPECT_TRUE(waitedAtTheCall);
    ASSERT_EQ(defined.size(), 1u);
    EXPECT_EQ(defined[0].code, DefineFocusHelper::Success) << defined[0].message;
    EXPECT_EQ(defined[0].message, "");
    EXPECT_EQ(calibrationsStarted->count(), 1);
    ASSERT_EQ(calibrationsFinished->count(), 1);
    EXPECT_TRUE(calibrationsFinished->at(0).at(0).toBool());
    EXPECT_TRUE(helper->done());
    EXPECT_TRUE(log.contains("Got a HWAF reference for well B2", spdlog::level::info));
}

// A device lost while the helper waits for the machine to rest after the white light's stop ends
// the point as a lost device, told as such, once the machine has waited for the device past the
// settle; nothing is asked of it meanwhile.
TEST_F(DefineFocusBenchTest, ADeviceLostWhileTheWhiteLightStopsEndsThePointAsALostDevice)
{
    atTheFirstWellInFocus();
    ASSERT_FALSE(HasFatalFailure());
    api->startWhiteLight();
    ASSERT_TRUE(reach(static_cast<const QAbstractState*>(api->whiteLightState())));
    QObject::connect(
        static_cast<const QAbstractState*>(api->whiteLightState()), &QAbstractState::exited, api.get(),
        [this] {
            unit->setOpenAllowed(false);
            EXPECT_TRUE(unit->disconnect());
        },
        Qt::SingleShotConnection);
    QSignalSpy shots(api->hardwareAutofocusShotState(), &QState::entered);
    helper->setFocus();
    ASSERT_EQ(defined.size(), 1u);
    EXPECT_EQ(defined[0].code, DefineFocusHelper::LogicError);
    EXPECT_EQ(defined[0].message, "Device lost while defining focus");
    EXPECT_TRUE(log.contains("Device lost while defining focus", spdlog::level::err));
    EXPECT_EQ(shots.count(), 0);
    EXPECT_EQ(calibrationsStarted->count(), 0);
    EXPECT_TRUE(api->waitForDeviceState()->active());
    EXPECT_FALSE(helper->done());
}

// The microscope takes the sensitivity calibration from idle only and drops it otherwise, without a
// word: one asked while it is busy (its white light switched on as the calibration begins) ends
// within the calibration's bound, told with its reason, and the point is still defined.
TEST_F(DefineFocusBenchTest, ASensitivityCalibrationTheMicroscopeDroppedEndsWithinItsBound)
{
    startOn(ZvModel::ZVK2, false);
    ASSERT_FALSE(HasFatalFailure());
    // The bound is the state's own; the case shortens it.
    const_cast<SensitivityCalibrationState*>(api->sensitivityCalibrationState())->answerLimit = 2s;
    loadPlate(1, 1);
    helper->setParametrizedAreas(ParametrizedAreaList(wells(1, 1, 1, 1)));
    ASSERT_TRUE(arrivesAt(wellCentre(1, 1), theoreticalZ(wellCentre(1, 1)) + margin()));
    sampleInFocusAt(stageZ());
    QObject::connect(
        api->sensitivityCalibrationState(), &QState::entered, api.get(), [this] { microscope->startWhiteLight(); },
        Qt::SingleShotConnection);
    helper->setFocus();
    const bool lightWasOn = microscope->isWhiteLightOn();
    microscope->stopWhiteLight();
    EXPECT_TRUE(lightWasOn);
    ASSERT_EQ(calibrationsFinished->count(), 1);
    EXPECT_FALSE(calibrationsFinished->at(0).at(0).toBool());
    const QString reason = "The microscope did not answer the sensitivity calibration within 2 s";
    EXPECT_EQ(calibrationsFinished->at(0).at(1).toString(), reason);
    EXPECT_TRUE(log.contains(reason.toStdString(), spdlog::level::err));
    ASSERT_EQ(defined.size(), 1u);
    EXPECT_EQ(defined[0].code, DefineFocusHelper::Success) << defined[0].message;
    EXPECT_TRUE(runUntil([this] { return !microscope->isWhiteLightOn(); }, 30s));
}

// The microscope takes the autofocus shot from idle only as well: one asked while it is busy (its
// white light switched on as the shot begins) ends at the shot's time limit, and the point is told
// as without spot with that reason instead of an empty text.
TEST_F(DefineFocusBenchTest, AnAutofocusShotTheMicroscopeDroppedEndsThePointWithItsReason)
{
    atTheFirstWellInFocus();
    ASSERT_FALSE(HasFatalFailure());
    QObject::connect(
        api->hardwareAutofocusShotState(), &QState::entered, api.get(), [this] { microscope->startWhiteLight(); },
        Qt::SingleShotConnection);
    helper->setFocus();
    const bool lightWasOn = microscope->isWhiteLightOn();
    microscope->stopWhiteLight();
    EXPECT_TRUE(lightWasOn);
    const double limitS = HardwareAutofocusShotState::timeLimitMs(std::chrono::microseconds(autofocusExposureUs),
                                                                  api->hwafSettings().nbShots)
                          / 1000.0;
    const std::string reason =
        fmt::format("The microscope did not answer the hardware autofocus shot within {:.1f} s", limitS);
    // The one point without a focus leaves no control point: the model's refusal follows.
    ASSERT_EQ(defined.size(), 2u);
    EXPECT_EQ(defined[0].code, DefineFocusHelper::SpotNotDetected);
    EXPECT_EQ(defined[0].message, reason);
    EXPECT_EQ(defined[1].code, DefineFocusHelper::LogicError);
    EXPECT_TRUE(log.contains(reason, spdlog::level::err));
    EXPECT_EQ(calibrationsStarted->count(), 0);
    EXPECT_TRUE(runUntil([this] { return !microscope->isWhiteLightOn(); }, 30s));
}

// The control unit lost just as the sensitivity calibration or the autofocus shot begins: the
// machine waits for it, and the point ends as a lost device once that wait has lasted the settle,
// not at the define-focus wait's own limit of minutes.
struct LostAtTheStart
{
    std::string name;
    const QAbstractState* (*activity)(const Api&);
    int calibrations;
};

class DefineFocusLostUnitTest : public DefineFocusBenchTest, public ::testing::WithParamInterface<LostAtTheStart>
{
};

TEST_P(DefineFocusLostUnitTest, AControlUnitLostAsItBeginsEndsThePointAsALostDeviceWithinTheSettle)
{
    atTheFirstWellInFocus();
    ASSERT_FALSE(HasFatalFailure());
    // The unit stays away: a loaded machine may otherwise find it again within the settle.
    QObject::connect(
        GetParam().activity(*api), &QAbstractState::entered, api.get(),
        [this] {
            unit->setOpenAllowed(false);
            EXPECT_TRUE(unit->disconnect());
        },
        Qt::SingleShotConnection);
    // A helper still waiting well past the settle is let go by the unit's return, so that the case
    // fails in bounded time.
    bool letGo = false;
    QTimer late;
    late.setSingleShot(true);
    QObject::connect(&late, &QTimer::timeout, api.get(), [this, &letGo] {
        letGo = true;
        unit->setOpenAllowed(true);
    });
    late.start(zv::test::scaled(std::chrono::milliseconds(DEVICE_SETTLE_LIMIT * 4)));
    const auto started = std::chrono::steady_clock::now();
    helper->setFocus();
    const auto took = std::chrono::steady_clock::now() - started;
    late.stop();
    EXPECT_FALSE(letGo) << "the point waited " << std::chrono::duration_cast<std::chrono::seconds>(took).count()
                        << " s";
    ASSERT_EQ(defined.size(), 1u);
    EXPECT_EQ(defined[0].code, DefineFocusHelper::LogicError);
    EXPECT_EQ(defined[0].message, "Device lost while defining focus");
    EXPECT_TRUE(log.contains("Device lost while defining focus", spdlog::level::err));
    EXPECT_EQ(calibrationsStarted->count(), GetParam().calibrations);
    EXPECT_FALSE(helper->done());
}

INSTANTIATE_TEST_SUITE_P(
    AtTheStartOf, DefineFocusLostUnitTest,
    ::testing::Values(
        LostAtTheStart{"TheSensitivityCalibration",
                       [](const Api& a) -> const QAbstractState* { return a.sensitivityCalibrationState(); }, 1},
        LostAtTheStart{"TheAutofocusShot",
                       [](const Api& a) -> const QAbstractState* { return a.hardwareAutofocusShotState(); }, 0}),
    [](const ::testing::TestParamInfo<LostAtTheStart>& info) { return info.param.name; });

class DefineFocusPreviewTest : public DefineFocusBenchTest
{
protected:
    /// B2 to B5, whose focus points are B2 and B5, measured where the stage arrives.
    void defineRowB()
    {
        startOn(ZvModel::ZVK2, false);
        ASSERT_FALSE(HasFatalFailure());
        loadPlate(1, 4);
        helper->setParametrizedAreas(ParametrizedAreaList(wells(1, 1, 1, 4)));
        ASSERT_EQ(helper->totalLocationsToDo(), 2u);
        measureEveryPointWhereItArrives();
    }
};

TEST_F(DefineFocusPreviewTest, TheAutofocusRefinesTheModelForTheLaterLocationsAndTheFocusMap)
{
    defineRowB();
    ASSERT_FALSE(HasFatalFailure());
    const FocusMap defined0 = helper->focusMap();
    ASSERT_EQ(defined0.perLocation.size(), 4u);

    // The sample has sunk by 10 um since.
    const double sunk = defined0.perWell.begin()->second.z - 10e-6;
    sampleInFocusAt(sunk);
    const auto result = helper->whiteLightPreview();
    EXPECT_TRUE(result.first);
    EXPECT_EQ(result.second, "");
    ASSERT_EQ(shown.size(), 4u);
    for (int y = 1; y <= 4; ++y) {
        SCOPED_TRACE(y);
        EXPECT_EQ(shown[y - 1].location.well().y().value(), y);
        EXPECT_EQ(shown[y - 1].isFocusPoint, y == 1 || y == 4);
        EXPECT_TRUE(shown[y - 1].afSuccess);
        EXPECT_GT(shown[y - 1].image.dims()[0], 0);
    }

    const double tolerance = api->hwafSettings().minStageDisplacement * 1e-6 + 0.5e-6;
    const FocusMap refined = helper->focusMap();
    ASSERT_EQ(refined.perLocation.size(), 4u);
    for (const auto& [id, info] : refined.perLocation) {
        SCOPED_TRACE(id);
        EXPECT_NEAR(info.z, sunk, tolerance);
        EXPECT_GT(std::abs(info.z - defined0.perLocation.at(id).z), 5e-6);
    }
    // Later moves go to the refined heights.
    helper->moveToLocation(wellCentre(1, 2));
    ASSERT_TRUE(arrivesAt(wellCentre(1, 2), refined.perLocation.at(wellCentre(1, 2).quickID()).z));
}

TEST_F(DefineFocusPreviewTest, ACancelledPreviewEndsBeforeTheNextLocation)
{
    defineRowB();
    ASSERT_FALSE(HasFatalFailure());
    QObject::connect(
        helper.get(), &DefineFocusHelper::whiteLightImage, api.get(), [this] { helper->cancelWhiteLightPreview(); },
        Qt::SingleShotConnection);
    const auto result = helper->whiteLightPreview();
    EXPECT_FALSE(result.first);
    EXPECT_EQ(result.second, "White light preview was cancelled");
    EXPECT_TRUE(log.contains("White light preview was cancelled", spdlog::level::warn));
    EXPECT_EQ(shown.size(), 1u);
}

TEST_F(DefineFocusPreviewTest, ADeviceLostDuringThePreviewEndsItWithoutMessage)
{
    defineRowB();
    ASSERT_FALSE(HasFatalFailure());
    QObject::connect(
        helper.get(), &DefineFocusHelper::whiteLightImage, api.get(),
        [this] { EXPECT_TRUE(stageController->disconnect()); }, Qt::SingleShotConnection);
    const auto result = helper->whiteLightPreview();
    EXPECT_FALSE(result.first);
    EXPECT_EQ(result.second, "");
    EXPECT_EQ(shown.size(), 1u);
}

} // namespace
} // namespace zv::acquisition::test
