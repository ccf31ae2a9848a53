// The continuous refractive-index recording on the emulated ZVK2: the stop after the total
// duration, a recalibration that fails on a bench whose illumination spot is out of the main
// mirror's reach (the recording goes on after the failure's white-light image, the failure is a BAD
// calibration quality), and an acquisition destroyed as soon as it finished while its timers are
// still pending. The test plays the owner.

#include "TableKind.h"

#include <acquisition/procedures/ZVAcquisitionRIContinuous.h>
#include <acquisition/testing/EmulatedAcquisition.h>

#include <hardware/testbench/OpticalBench.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QSignalSpy>
#include <QTimer>

#include <memory>

namespace zv::acquisition::procedure::test {
namespace {

using namespace std::chrono_literals;
using acquisition::test::runUntil;

class ContinuousRecordingTest : public acquisition::test::EmulatedAcquisitionTest
{
protected:
    /// At the stage's position, as the acquisition state builds it.
    std::unique_ptr<ZVAcquisitionRIContinuous> recording(std::chrono::duration<double> total,
                                                         std::chrono::duration<double> recalibration)
    {
        return std::make_unique<ZVAcquisitionRIContinuous>(WellPlate(), LocationList(), total, recalibration,
                                                           AutofocusState::NO_AUTOFOCUS, focusOf(LocationList()));
    }
};

TEST_F(ContinuousRecordingTest, ADurationShorterThanTheRecalibrationPeriodStopsTheHologramsAndFinishes)
{
    startMicroscope(ZvModel::ZVK2);
    ASSERT_FALSE(HasFatalFailure());
    auto kind = recording(1.5s, 1800s);
    kind->connectToDevice(*microscope);
    SignalRecorder requests(kind->actionSignals_);
    QSignalSpy holograms(&kind->dataEvents_, &DataEvents::newFrameDataHolo);
    QSignalSpy finished(&kind->dataEvents_, &DataEvents::acquisitionFinished);
    kind->start();
    ASSERT_TRUE(runUntil([&] { return finished.count() == 1; }, 30s));
    kind->disconnectFromDevice();
    EXPECT_GT(holograms.count(), 0);
    EXPECT_EQ(requests.spy("requestHologramsContinuous").count(), 1);
    EXPECT_EQ(requests.spy("requestStopHologramsContinuous").count(), 1);
    EXPECT_EQ(requests.spy("requestCalibration").count(), 0);
    EXPECT_TRUE(waitSignal("hologramContinuousStopped", 1, 20s));
}

TEST_F(ContinuousRecordingTest, AFailedRecalibrationIsABadQualityAndTheRecordingGoesOnAfterItsWhiteLight)
{
    startMicroscope(ZvModel::ZVK2);
    ASSERT_FALSE(HasFatalFailure());
    // The spot far from the main mirror's search, both ways, and off the frame: the calibration fails.
    auto truth = bench->truth();
    truth.tm1Constant = {-1.5, 1.5};
    bench->setTruth(truth);
    auto kind = recording(3600s, 0.5s);
    kind->connectToDevice(*microscope);
    SignalRecorder requests(kind->actionSignals_);
    QSignalSpy holograms(&kind->dataEvents_, &DataEvents::newFrameDataHolo);
    QSignalSpy whiteLight(&kind->dataEvents_, &DataEvents::newFrameDataWhiteLightImageToSave);
    QSignalSpy qualities(&kind->dataEvents_, &DataEvents::newCalibQuality);
    QSignalSpy finished(&kind->dataEvents_, &DataEvents::acquisitionFinished);
    QObject::connect(&kind->dataEvents_, &DataEvents::acquisitionFinished, kind.get(),
                     [&kind] { kind->disconnectFromDevice(); });
    kind->start();
    // The failed calibration stops the camera just before the white light starts it again: the
    // white light still sees its camera start and takes the image the runner waits for.
    ASSERT_TRUE(runUntil([&] { return whiteLight.count() >= 1 || finished.count() > 0; }, 50s));
    ASSERT_EQ(finished.count(), 0);
    EXPECT_EQ(requests.spy("requestCalibration").count(), 1);
    ASSERT_GE(qualities.count(), 1);
    EXPECT_EQ(qualities.at(0).at(2).value<CalibrationQuality>(), CalibrationQuality::Bad);
    // The next pass records again, with the calibration the microscope had.
    const qsizetype before = holograms.count();
    ASSERT_TRUE(runUntil([&] { return holograms.count() > before + 10; }, 30s));
    EXPECT_GE(requests.spy("requestHologramsContinuous").count(), 2);
    EXPECT_FALSE(log.contains("Unhandled error event"));
    EXPECT_EQ(finished.count(), 0);
    kind->stop();
    ASSERT_TRUE(runUntil([&] { return finished.count() == 1; }, 30s));
}

TEST_F(ContinuousRecordingTest, AnAcquisitionDestroyedAsSoonAsItFinishedLeavesNoTimerBehind)
{
    startMicroscope(ZvModel::ZVK2);
    ASSERT_FALSE(HasFatalFailure());
    // Both timers pending at the stop: the stop timer and the delayed recalibration event.
    auto* kind = recording(0.8s, 1.0s).release();
    QPointer<QObject> alive(kind);
    kind->connectToDevice(*microscope);
    QSignalSpy holograms(&kind->dataEvents_, &DataEvents::newFrameDataHolo);
    // As the acquisition state does: disconnected and destroyed once it has finished.
    QObject::connect(&kind->dataEvents_, &DataEvents::acquisitionFinished, kind, [kind] {
        kind->disconnectFromDevice();
        kind->deleteLater();
    });
    bool later = false;
    QTimer::singleShot(1200ms, Qt::PreciseTimer, [&later] { later = true; });
    kind->start();
    ASSERT_TRUE(runUntil([&] { return holograms.count() > 0; }, 30s));
    kind->stop();
    // Outside an event loop of its own, the deferred deletion is carried out here.
    ASSERT_TRUE(runUntil(
        [&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return alive.isNull();
        },
        10s));
    // Past both timers' time: neither reaches the destroyed acquisition (AddressSanitizer watches).
    ASSERT_TRUE(runUntil([&] { return later; }, 10s));
    EXPECT_TRUE(waitSignal("hologramContinuousStopped", 1, 20s));
}

} // namespace
} // namespace zv::acquisition::procedure::test
