// The define-focus workflow's focus map on the optical bench (ZVK2) handed to an acquisition that
// writes its .xvol (one full calibration), while a map that leaves out an uncovered well is refused.

#include "DefineFocusBench.h"

#include <acquisition/state/HardwareAutofocusShotState.h>

#include <fmt/format.h>

#include <atomic>

namespace zv::acquisition::test {
namespace {

using namespace std::chrono_literals;

TEST_F(DefineFocusBenchTest, TheFocusMapStartsAFourWellAcquisitionThatWritesItsXvol)
{
    // The bench as the full calibration succeeds on it, with the camera of the full calibration's
    // own tests, and the small reconstruction of the end-to-end programs.
    devices::test::perturbFullCalibrationTruth(*bench);
    cameraController = devices::test::fullCalibrationCameraController();
    appConfig->acquisition.armTurnTimeMsec = slowArmTurnMsec;
    writeSmallReconstructionConfig();
    const double calibrationCountScale = bench->truth().countScale;
    storage::OpenedFilesCoordinator coordinator;
    const std::unique_ptr<framedata::IVolumeReducer> reducer =
        framedata::createVolumeReducer(framedata::VolumeReducerType::MaxProj);
    storage::ImageDispatcher dispatcher(coordinator, *reducer);
    startOn(ZvModel::ZVK2, false, &dispatcher);
    ASSERT_FALSE(HasFatalFailure());
    loadPlate(2, 2);
    const ParametrizedAreaList areas(wells(1, 1, 2, 2));
    helper->setParametrizedAreas(areas);
    ASSERT_EQ(helper->totalLocationsToDo(), 4u);
    measureEveryPointWhereItArrives();
    ASSERT_FALSE(HasFatalFailure());
    const FocusMap map = helper->focusMap();
    ASSERT_EQ(map.perLocation.size(), 4u);
    // The holograms as bright as the full calibration needs them.
    auto truth = bench->truth();
    truth.countScale = calibrationCountScale;
    bench->setTruth(truth);

    // Several locations need the autofocus, which runs against the spots of the map.
    const std::filesystem::path file = m_dir / "defined.xvol";
    const LocationList locations = areas.acquisitionLocations();
    ASSERT_EQ(locations.size(), 4u);
    const AcquisitionSettings settings(AcquisitionSettings::Seconds(0.2), 1, -1, "No medium", RIType(1.33), false,
                                       boost::filesystem::path(file.string()), locations, *plateHolder, true, areas);
    SetupMetadata setup(settings, "defined");
    setup.gridscanOverlap().setValue(api->gridscanOverlap());
    AcquisitionState* acquiring = api->acquiringState();
    const auto* calibrating = acquiring->findChild<QAbstractState*>(QStringLiteral("calibrating"));
    ASSERT_NE(calibrating, nullptr);
    QSignalSpy fullCalibrations(calibrating, &QAbstractState::entered);
    api->startAcquiring(setup, map);
    ASSERT_TRUE(acquiring->active());
    ASSERT_TRUE(runUntil([&] { return !acquiring->active() && api->idleState()->active(); }, 300s));
    EXPECT_EQ(fullCalibrations.count(), 1);
    EXPECT_FALSE(log.contains("Running the stop actions after the failure"));
    coordinator.close(false);
    storage::XvolArchive archive(boost::filesystem::path(file.string()), storage::READ_ONLY);
    EXPECT_TRUE(archive.xvolIsComplete());
    EXPECT_EQ(archive.index().setupMetadata().acquisitionSettings().locations().size(), 4u);
}

TEST_F(DefineFocusBenchTest, AMapThatLeavesOutTheWellsItsModelDoesNotCoverIsRefusedByTheAcquisition)
{
    startOn(ZvModel::ZVK2, false);
    ASSERT_FALSE(HasFatalFailure());
    loadPlate(2, 2);
    const ParametrizedAreaList areas(wells(1, 1, 2, 2));
    helper->setParametrizedAreas(areas);
    // B2 and C3 are measured; at C2 and B3 the user confirms while the stage is still moving
    // elsewhere, so the autofocus camera takes no image and no control point is stored there.
    const std::vector<bool> measured{true, false, true, false};
    int issued = stopped->count();
    for (std::size_t i = 0; i < measured.size(); ++i) {
        SCOPED_TRACE(i);
        const Location location = helper->currentLocation();
        ASSERT_TRUE(arrivesAt(location, std::nan(""), issued + 1));
        focusAt(theoreticalZ(location) + 1e-6);
        ASSERT_FALSE(HasFatalFailure());
        if (measured[i]) {
            sampleInFocusAt(stageZ());
        } else {
            // The machine may still be on its way back to idle from the focus move.
            ASSERT_TRUE(runUntil([&] { return wrapper->canDoTranslation(); }, 30s));
            // The move's start is counted as it is told: a short move may be over before a
            // loaded machine looks at the stage.
            std::atomic<int> starts{0};
            QObject told;
            QObject::connect(
                microscope.get(), &devices::Morvane::stageMovementStarted, &told, [&starts] { ++starts; },
                Qt::DirectConnection);
            wrapper->moveAxisAbsolute(Axis::X, Distance(microscope->stagePosition().coord(Axis::X).count() - 5e-3));
            ASSERT_TRUE(runUntil([&] { return starts > 0; }, 30s));
        }
        helper->setFocus();
        if (!measured[i] && i + 1 < measured.size()) {
            // The move to the next point may have met the one still under way: asked again.
            ASSERT_TRUE(runUntil([&] { return !microscope->stageIsMoving(); }, 30s));
            helper->moveToLocation(helper->currentLocation());
        }
        issued = stopped->count();
        ASSERT_EQ(defined.size(), i + 1);
        EXPECT_EQ(defined[i].code, measured[i] ? DefineFocusHelper::Success : DefineFocusHelper::SpotNotDetected);
        // The microscope drops a shot asked while the stage moves: the point tells why.
        const double limitS = HardwareAutofocusShotState::timeLimitMs(std::chrono::microseconds(autofocusExposureUs),
                                                                      api->hwafSettings().nbShots)
                              / 1000.0;
        EXPECT_EQ(defined[i].message,
                  measured[i] ? std::string()
                              : fmt::format("The microscope did not answer the hardware autofocus shot within {:.1f} s",
                                            limitS));
    }
    ASSERT_TRUE(helper->done());

    // On the line through B2 and C3 only.
    const FocusMap partial = helper->focusMap();
    EXPECT_EQ(partial.perWell.size(), 2u);
    EXPECT_EQ(partial.perLocation.size(), 2u);
    EXPECT_TRUE(log.contains("it is left out of the focus map", spdlog::level::warn));
    const AcquisitionSettings settings(AcquisitionSettings::Seconds(0.2), 1, -1, "No medium", RIType(1.33), false,
                                       boost::filesystem::path((m_dir / "partial.xvol").string()),
                                       areas.acquisitionLocations(), *plateHolder, true, areas);
    try {
        api->startAcquiring(SetupMetadata(settings, "partial"), partial);
        ADD_FAILURE() << "the request was taken";
    } catch (const ValidationError& e) {
        const std::string text = e.what();
        EXPECT_EQ(text.rfind("Missing focus at location ", 0), 0u) << text;
        EXPECT_TRUE(text.find("C2") != std::string::npos || text.find("B3") != std::string::npos) << text;
    }
    EXPECT_TRUE(api->idleState()->active());
}

} // namespace
} // namespace zv::acquisition::test
