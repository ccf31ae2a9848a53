// The discrete time-lapse with refractive index on the emulated ZVK2, on the small-frame bench on
// which the full calibration succeeds: three wells of the 96-well plate, two measurements each.
// The first well gets the run's one full calibration, every later visit a calibration from an
// existing one; each visit records one hologram set. The test plays the owner. A full calibration
// takes about a minute on a loaded machine: this program holds this one test only.

#include "TableKind.h"
#include "TimeLapse.h"

#include <acquisition/LiveMetrics.h>
#include <acquisition/testing/EmulatedAcquisition.h>

#include <devices/testing/FullCalibrationBench.h>

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <string>
#include <vector>

namespace zv::acquisition::procedure::test {
namespace {

using namespace std::chrono_literals;
using acquisition::test::runUntil;

class DiscreteRecordingTest : public acquisition::test::EmulatedAcquisitionTest
{
};

TEST_F(DiscreteRecordingTest, ThreeWellsTwiceEachCalibratedAtEveryVisitFirstInFullThenFromTheLastCalibration)
{
    // The bench away from its defaults as the full calibration's own tests have it: the laser's
    // light per DAC value, above all, that the calibration needs to see its spot.
    devices::test::perturbFullCalibrationTruth(*bench);
    // The camera of the full calibration's own tests: a turn as long as the host's analysis.
    cameraController = devices::test::fullCalibrationCameraController();
    startMicroscope(ZvModel::ZVK2);
    ASSERT_FALSE(HasFatalFailure());
    const Position rest = microscope->stagePosition();
    const AcquisitionSettings settings = timeLapse(plateNear(rest), 0.5, 2, 1, FluoParametersList());
    FocusInfo focus;
    focus.z = rest.coord(Axis::Z).count() - 1e-3;
    auto kind = connectedTimeLapse(*microscope, settings, AutofocusState::NO_AUTOFOCUS, focus);
    EXPECT_EQ(kind->interpreter().maxIterations_, 6);
    SignalRecorder requests(kind->actionSignals_);

    // What happened where, in order: calibrations at the well the program stands at, hologram sets
    // at the well they were recorded at, moves to the well they go to.
    std::vector<std::string> journal;
    std::vector<std::pair<bool, CalibrationQuality>> fromExisting;
    std::vector<devices::calibration::CalibId> existingIds;
    ZVAcquisition_P& interpreter = kind->interpreter();
    const auto here = [&interpreter] { return interpreter.currentLocation().well().wellName(); };
    QObject::connect(&kind->actionSignals_, &Actions::requestCalibration, kind.get(),
                     [&] { journal.push_back("full " + here()); });
    QObject::connect(&kind->actionSignals_, &Actions::requestCalibrationFromExisting, kind.get(),
                     [&](devices::calibration::CalibId id, bool exact, CalibrationQuality quality) {
                         journal.push_back("existing " + here());
                         fromExisting.emplace_back(exact, quality);
                         existingIds.push_back(id);
                     });
    QObject::connect(&kind->dataEvents_, &DataEvents::newDataSet, kind.get(),
                     [&](const Location& location, const std::chrono::duration<double>&, int) {
                         journal.push_back("set " + location.well().wellName());
                     });
    QObject::connect(&kind->actionSignals_, &Actions::requestMoveToLocation, kind.get(),
                     [&](const Location& location) { journal.push_back("move " + location.well().wellName()); });
    QSignalSpy calibrated(&kind->dataEvents_, &DataEvents::newCalibQuality);
    QSignalSpy sets(&kind->dataEvents_, &DataEvents::hologramSetComplete);
    QSignalSpy whiteLight(&kind->dataEvents_, &DataEvents::newFrameDataWhiteLightImageToSave);
    QSignalSpy cycles(&kind->liveMetrics(), &LiveMetrics::cycleStarted);
    QSignalSpy finished(&kind->dataEvents_, &DataEvents::acquisitionFinished);
    kind->start();

    // One full calibration and five from an existing one, on a loaded machine: the whole of the
    // program's time but for the microscope's start.
    ASSERT_TRUE(runUntil([&] { return finished.count() > 0 || whiteLight.count() > 0; }, 280s))
        << journal.size() << " steps done";
    ASSERT_EQ(whiteLight.count(), 0) << "a calibration failed";
    EXPECT_EQ(finished.count(), 1);
    const std::string a1 = settings.locations()[0].well().wellName();
    const std::string a2 = settings.locations()[1].well().wellName();
    const std::string a3 = settings.locations()[2].well().wellName();
    // Every move ended in position (the program went on); the last brings the stage back.
    EXPECT_EQ(journal, (std::vector<std::string>{
                           "full " + a1, "set " + a1, "move " + a2, "existing " + a2, "set " + a2, "move " + a3,
                           "existing " + a3, "set " + a3, "move " + a1, "existing " + a1, "set " + a1, "move " + a2,
                           "existing " + a2, "set " + a2, "move " + a3, "existing " + a3, "set " + a3, "move " + a1}));
    EXPECT_EQ(requests.spy("requestCalibration").count(), 1);
    // The first cycle's new wells start from the last calibration of any well (not their own, BAD);
    // the second cycle's from their own.
    ASSERT_EQ(fromExisting.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(fromExisting[i].first, i >= 2);
        EXPECT_NE(existingIds[i], devices::calibration::CalibId(-1));
        if (i < 2) {
            EXPECT_EQ(fromExisting[i].second, CalibrationQuality::Bad);
        }
    }
    EXPECT_EQ(calibrated.count(), 6);
    EXPECT_EQ(sets.count(), 6);
    EXPECT_EQ(cycles.count(), 2);
    EXPECT_FALSE(log.contains("Unhandled error event"));
    kind.reset();
}

} // namespace
} // namespace zv::acquisition::procedure::test
