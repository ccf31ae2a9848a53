// A custom acquisition on the emulated ZVK2: the program a caller writes in the custom-acquisition
// language ("do_start_holos", "do_send_after_delay", "do_wait_for", "do_stop_holos", "add_done")
// records holograms until its delayed event and finishes. The test plays the acquisition state.

#include "KindProgram.h"
#include "TableKind.h"

#include <acquisition/testing/EmulatedAcquisition.h>

#include <gtest/gtest.h>

#include <QSignalSpy>

namespace zv::acquisition::procedure::test {
namespace {

using namespace std::chrono_literals;
using acquisition::test::runUntil;
using E = AcquisitionEvent;

// Adds nothing to the emulated-microscope fixture and only gives the case its own suite name.
class CustomAcquisitionOnTheMicroscope : public acquisition::test::EmulatedAcquisitionTest
{
};

TEST_F(CustomAcquisitionOnTheMicroscope, HologramsUntilTheDelayedEventThenTheProgramsOwnEnd)
{
    startMicroscope(ZvModel::ZVK2);
    // A fatal assertion inside startMicroscope only returns from that function, so the test has to
    // stop itself here.
    ASSERT_FALSE(HasFatalFailure());
    CustomAcquisitionParameters parameters;
    parameters.actions.push_back(std::make_unique<StartHolosAction>());
    // Send and wait must name the same event: it marks the end of the 50 ms recording, and no
    // calibration action is in the program.
    parameters.actions.push_back(std::make_unique<SendEventAfterDelayAction>(E::RECALIBRATION_REQUIRED, 50ms));
    parameters.actions.push_back(std::make_unique<WaitForEventAction>(E::RECALIBRATION_REQUIRED));
    parameters.actions.push_back(std::make_unique<StopHolosAction>());
    parameters.actions.push_back(std::make_unique<FinishedAction>());
    auto kind = fromParameters(parameters, focusOf(LocationList()));
    // The program given for a stop holds the finishing step alone, not StopHolos.
    EXPECT_EQ(kind->stopProgram(), std::vector<std::string>{"Finished"});
    kind->connectToDevice(*microscope);
    // The recorder and the spy are attached before start(), so that the counts below include the
    // first request.
    SignalRecorder requests(kind->actionSignals_);
    QSignalSpy finished(&kind->dataEvents_, &DataEvents::acquisitionFinished);
    QObject::connect(&kind->dataEvents_, &DataEvents::acquisitionFinished, kind.get(),
                     [&kind] { kind->disconnectFromDevice(); });
    kind->start();
    ASSERT_TRUE(runUntil([&] { return finished.count() == 1; }, 30s));
    EXPECT_TRUE(kind->isFinished());
    EXPECT_EQ(requests.spy("requestHologramsContinuous").count(), 1);
    EXPECT_EQ(requests.spy("requestStopHologramsContinuous").count(), 1);
    // The counts above are requests made by the acquisition; these signals show the microscope
    // carried them out, which may come after the acquisition has finished and disconnected.
    ASSERT_TRUE(waitSignal("hologramContinuousStarted", 1, 20s));
    ASSERT_TRUE(waitSignal("hologramContinuousStopped", 1, 20s));
    // The record kept its own program.
    EXPECT_EQ(describe(parameters.actions),
              (std::vector<std::string>{"StartHolos",
                                        "Send(RECALIBRATION_REQUIRED, "
                                        "0.050000)",
                                        "Wait(RECALIBRATION_REQUIRED)", "StopHolos", "Finished"}));
    // Destroying the acquisition must not announce the end again; the spy keeps its count after
    // the object is gone.
    kind.reset();
    EXPECT_EQ(finished.count(), 1);
}

} // namespace
} // namespace zv::acquisition::procedure::test
