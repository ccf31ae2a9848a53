// The white-light and fluorescence live views on the emulated microscope: the light stays on and
// the images stream to the owner until the owner stops the acquisition, which switches the light
// off and finishes. The test plays the owner.

#include <acquisition/procedures/ZVAcquisitionFluoContinuous.h>
#include <acquisition/procedures/ZVAcquisitionWhiteLight.h>
#include <acquisition/testing/EmulatedAcquisition.h>

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <memory>
#include <vector>

namespace zv::acquisition::procedure::test {
namespace {

using namespace std::chrono_literals;
using acquisition::test::runUntil;

class LiveViewsTest : public acquisition::test::EmulatedAcquisitionTest
{
};

TEST_F(LiveViewsTest, WhiteLightImagesStreamUntilTheStopSwitchesTheLightOffAndFinishes)
{
    startMicroscope(ZvModel::ZVK2);
    // A fatal assertion inside startMicroscope returns only from that function, so the test checks
    // for it here before it dereferences microscope.
    ASSERT_FALSE(HasFatalFailure());
    auto kind = std::make_unique<ZVAcquisitionWhiteLight>();
    kind->connectToDevice(*microscope);
    // Both spies exist before start(), so no image or early finish goes uncounted.
    QSignalSpy images(&kind->dataEvents_, &DataEvents::newFrameDataWhiteLightImage);
    QSignalSpy finished(&kind->dataEvents_, &DataEvents::acquisitionFinished);
    // The owner's part: the kind is unwired from within its own finished signal. The lambda holds
    // the unique_ptr by reference, so kind must stay set until stop() has returned.
    QObject::connect(&kind->dataEvents_, &DataEvents::acquisitionFinished, kind.get(),
                     [&kind] { kind->disconnectFromDevice(); });
    kind->start();
    ASSERT_TRUE(waitSignal("whiteLightStarted", 1, 20s));
    // A live view: image after image while the light is on.
    ASSERT_TRUE(runUntil([&] { return images.count() >= 3; }, 30s));
    EXPECT_EQ(finished.count(), 0);
    // The recorder's counts add up over the whole test, so the count before the stop is the
    // baseline: with 2 idle entries so far, the wait below needs a third.
    const int idle = recorder->count("idleEntered");
    kind->stop();
    // No events are processed between stop() and this check, so the finish has to be signalled
    // within the call itself; the light going off is waited for afterwards.
    EXPECT_EQ(finished.count(), 1);
    ASSERT_TRUE(waitSignal("whiteLightStopped", 1, 20s));
    ASSERT_TRUE(waitSignal("idleEntered", idle + 1, 20s));
    kind.reset();
    // Destroying the kind must not signal a second finish; the spy keeps its count after the
    // sender is gone.
    EXPECT_EQ(finished.count(), 1);
}

TEST_F(LiveViewsTest, FluorescenceImagesOfTheChannelStreamUntilTheStopSwitchesTheLightOffAndFinishes)
{
    startMicroscope(ZvModel::ZVK2);
    ASSERT_FALSE(HasFatalFailure());
    const FluoParameters gfp(FluoChannel::GFP, 1, FluoParameters::Seconds(0.02), 1, 50, DistanceMicrometres(0.0));
    auto kind = std::make_unique<ZVAcquisitionFluoContinuous>(gfp);
    // Continuous fluorescence is wired by its owner, in place of connectToDevice.
    std::vector<QMetaObject::Connection> wiring;
    devices::Morvane* m = microscope.get();
    wiring.push_back(
        QObject::connect(&kind->actionSignals_, &Actions::requestStartFluoContinuous, m, &devices::Morvane::startFluo));
    wiring.push_back(
        QObject::connect(&kind->actionSignals_, &Actions::requestStopFluoContinuous, m, &devices::Morvane::stopFluo));
    // Images reach the kind only through this connection; without it the wait for three images
    // would time out.
    wiring.push_back(QObject::connect(m, &devices::Morvane::newFluoImage, kind.get(), &ZVAcquisition::onNewFluoImage));
    QSignalSpy images(&kind->dataEvents_, &DataEvents::newFrameDataFluoImage);
    QSignalSpy finished(&kind->dataEvents_, &DataEvents::acquisitionFinished);
    kind->start();
    ASSERT_TRUE(waitSignal("fluoContinuousStarted", 1, 20s));
    ASSERT_TRUE(runUntil([&] { return images.count() >= 3; }, 30s));
    EXPECT_EQ(finished.count(), 0);
    // Checks every image received so far, which may be more than the three waited for.
    for (qsizetype i = 0; i < images.count(); ++i) {
        const auto frame = images.at(i).at(0).value<framedata::FluoImage>();
        EXPECT_EQ(frame.annotations().params().fluoChannel(), FluoChannel::GFP);
    }
    const int idle = recorder->count("idleEntered");
    kind->stop();
    EXPECT_EQ(finished.count(), 1);
    ASSERT_TRUE(waitSignal("fluoContinuousStopped", 1, 20s));
    ASSERT_TRUE(waitSignal("idleEntered", idle + 1, 20s));
    // The counterpart of disconnectFromDevice for connections made by hand, done while both ends
    // still exist.
    for (const QMetaObject::Connection& connection : wiring)
        QObject::disconnect(connection);
    kind.reset();
}

} // namespace
} // namespace zv::acquisition::procedure::test
