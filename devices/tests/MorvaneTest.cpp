// The microscope facade: the order of its signals and slots, the signals it derives from the top
// machine's states, the connection check on entering "checkReady", the relay of lost devices, the
// outcome of the calibration procedures and the time-out error.

#include "FacadeFixture.h"
#include "LaserSpotImages.h"
#include "DevicelessCalibrationHelper.h"
#include "TestCalibrationHelper.h"

#include <devices/UserErrors.h>
#include <devices/support/DeviceActiveContext.h>
#include <devices/state/HardwareAutofocusSnapshotState.h>
#include <devices/state/HardwareAutofocusState.h>
#include <devices/state/WhiteLight.h>
#include <devices/state/calibration/CalibrationCheckingState.h>
#include <devices/state/calibration/CalibrationFromExisting.h>
#include <devices/state/calibration/FullCalibrationState.h>

#include <diagnostics/Diagnose.h>
#include <hardware/Disconnection.h>

#include <QFuture>
#include <QMetaMethod>

#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zv::devices::test {
namespace {

using namespace std::chrono_literals;

// Collects the signatures of one kind of method in index order, the order in which moc lists them.
// The text is Qt's normalised form, in which a `const T&` parameter reads as `T`; the expected
// lists must be written that way.
std::vector<std::string> ownMethods(const QMetaObject& meta, QMetaMethod::MethodType type)
{
    std::vector<std::string> result;
    // Starting at methodOffset() leaves out what is inherited. From index 0 the result would also
    // hold QObject's own methods, such as destroyed and deleteLater.
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        if (meta.method(i).methodType() == type) {
            result.push_back(meta.method(i).methodSignature().toStdString());
        }
    }
    return result;
}

// Pins the order as well as the set: swapping two declarations fails this test although no
// signature changes. Anyone who adds, moves or renames a signal or slot has to update the lists at
// the same position.
TEST(MorvaneMetaObject, SignalsThenSlotsInTheirDeclaredOrder)
{
    const QMetaObject& meta = Morvane::staticMetaObject;
    const std::vector<std::string> signalNames = {
        "capabilitiesChanged(zv::devices::CapabilitiesDescription)",
        "microscopeDescriptionChanged(zv::MicroscopeDescription)",
        "idleEntered()",
        "checkReadyExited()",
        "connectionLost(ZVError)",
        "unexpectedError(ZVError)",
        "configurationError(ZVError)",
        "dacTuningDone()",
        "autofocusDone()",
        "autofocusSuccess()",
        "autofocusError()",
        "newFocusQuality(zv::FocusQuality)",
        "fullHoloSet()",
        "progress(int,QString,QString,bool)",
        "exited()",
        "newHologram(zv::PlaneData<uchar>)",
        "newFluoImage(zv::FluoParameters,zv::PlaneData<uchar>)",
        "newWhiteLightImage(zv::PlaneData<uchar>)",
        "newHardwareAutofocusImage(zv::devices::AutofocusSensitivity,std::size_t,zv::PlaneData<uchar>)",
        "newHardwareAutofocusRawImage(zv::PlaneData<uchar>)",
        "newSensitivityCalibrationImage(zv::DistanceMicrometres,zv::PlaneData<uchar>)",
        "onDevelData(zv::devices::DevelData)",
        "whiteLightStarted()",
        "whiteLightStopped()",
        "fluoShotStarted()",
        "fluoShotStopped()",
        "fluoContinuousStarted()",
        "fluoContinuousStopped()",
        "hardwareAutofocusShotStarted()",
        "hardwareAutofocusShotStopped()",
        "sensitivityCalibrationStarted()",
        "sensitivityCalibrationStopped()",
        "sensitivityCalibrationSuccess(double,std::array<double,2>)",
        "hologramSingleSetStarted()",
        "hologramSingleSetStopped()",
        "hologramContinuousStarted()",
        "hologramContinuousStopped()",
        "updateMotorisedStagePresence(bool)",
        "motorisedStageDisconnected()",
        "stageMovementStarted()",
        "stageMovementStopped()",
        "stageMovementBlocked()",
        "stageMovementAllowed()",
        "movementNotAllowed()",
    };
    const std::vector<std::string> slotNames = {
        "resetDevices(bool)",
        "setFluoParameters(zv::FluoParameters)",
        "setFluoFilterConfiguration(std::string)",
        "capabilities()",
        "onExit()",
        "configure(zv::Configuration)",
        "onCalibrationFinished(zv::devices::calibration::CalibId,zv::CalibrationQuality)",
        "onCalibrationError(bool,ZVError)",
    };
    EXPECT_EQ(ownMethods(meta, QMetaMethod::Signal), signalNames);
    EXPECT_EQ(ownMethods(meta, QMetaMethod::Slot), slotNames);
    // Closes the gap left by the two filtered comparisons: an invokable method that is neither
    // signal nor slot would appear in neither list but would raise this total. With 44 signals and
    // 8 slots the class must own exactly 52 methods.
    EXPECT_EQ(meta.methodCount() - meta.methodOffset(), static_cast<int>(signalNames.size() + slotNames.size()));
    // Signals come first, then the slots.
    EXPECT_EQ(meta.method(meta.methodOffset()).methodType(), QMetaMethod::Signal);
    // Indices count from methodOffset(), so with 44 signals at offsets 0 to 43 the first slot sits
    // at offset 44.
    EXPECT_EQ(meta.method(meta.methodOffset() + static_cast<int>(signalNames.size())).methodType(), QMetaMethod::Slot);

    // indexOfSlot looks up by normalised signature, so the strings passed in must match the
    // entries of slotNames character for character.
    const auto access = [&meta](const char* signature) { return meta.method(meta.indexOfSlot(signature)).access(); };
    EXPECT_EQ(access("onExit()"), QMetaMethod::Public);
    EXPECT_EQ(access("configure(zv::Configuration)"), QMetaMethod::Protected);
    EXPECT_EQ(access("onCalibrationError(bool,ZVError)"), QMetaMethod::Private);
    // A count equal to the offset means that the class adds nothing of its own: whatever
    // properties or enumerators exist are inherited.
    EXPECT_EQ(meta.propertyCount(), meta.propertyOffset());
    EXPECT_EQ(meta.enumeratorCount(), meta.enumeratorOffset());
}

// The filter keeps signals alone, so slots or invokable methods added to these two classes would
// not fail this test.
TEST(MorvaneMetaObject, SignalObjectsDeclareTheirSignalsInOrder)
{
    EXPECT_EQ(ownMethods(CalibrationEvents::staticMetaObject, QMetaMethod::Signal),
              (std::vector<std::string>{
                  "calibrated(zv::devices::calibration::CalibId,zv::CalibrationQuality)", "calibrationError(ZVError)",
                  "badCalibration()", "calibrationAborted()", "unrecoverableBadCalibration()",
                  "preCheckResult(zv::devices::CalibCheckResult)", "postCheckResult(zv::devices::CalibCheckResult)"}));
    EXPECT_EQ(
        ownMethods(MorvaneInfo::staticMetaObject, QMetaMethod::Signal),
        (std::vector<std::string>{"firmwareUpdating(bool)", "firmwareUpdateFailed(ZVError)", "unsignedConfigFile()"}));
}

TEST(MorvaneTimeout, TheTimeoutErrorIsTheControlUnitsConnectionFailure)
{
    // The value is in milliseconds: the time-out test further down wraps it in
    // std::chrono::milliseconds, which makes it 40 seconds.
    EXPECT_EQ(Morvane::WAITREADYTIMEOUT, 40000);
    const ZVError error = Morvane::makeTimeoutError();
    // The literal fixes the user-visible text and the next check ties it to ControlTimeout.
    // Changing the text in one place alone therefore fails here.
    EXPECT_EQ(error.problem, "err.3.4 The connection to microscope failed");
    EXPECT_EQ(error.problem, ControlTimeout().problem);
    EXPECT_EQ(error.userAction, ControlTimeout().userAction);
}

// --- The facade over the running device thread -------------------------------------------------

class MorvaneTest : public FacadeTest
{
protected:
    // The connections are direct, so each lambda runs on whichever thread emits and has stored its
    // value before the emit returns. The test thread reads the same lists, which is why every
    // lambda takes m_mutex first.
    void beforeMachineStarts() override
    {
        QObject::connect(
            microscope.get(), &Morvane::connectionLost, microscope.get(),
            [this](const ZVError& error) {
                std::lock_guard lock(m_mutex);
                m_lost.push_back(error.problem);
            },
            Qt::DirectConnection);
        QObject::connect(
            microscope.get(), &Morvane::newFocusQuality, microscope.get(),
            [this](zv::FocusQuality quality) {
                std::lock_guard lock(m_mutex);
                m_qualities.push_back(quality);
            },
            Qt::DirectConnection);
        QObject::connect(
            &microscope->calibrationEvents, &CalibrationEvents::calibrated, &microscope->calibrationEvents,
            [this](calibration::CalibId id, zv::CalibrationQuality quality) {
                std::lock_guard lock(m_mutex);
                m_calibrated.emplace_back(id, quality);
            },
            Qt::DirectConnection);
        QObject::connect(
            &microscope->calibrationEvents, &CalibrationEvents::calibrationError, &microscope->calibrationEvents,
            [this](const ZVError& error) {
                std::lock_guard lock(m_mutex);
                m_calibrationErrors.push_back(error.problem);
            },
            Qt::DirectConnection);
        // Copies the reset history at the moment of the signal. Reading resets() later from the
        // test could not tell a reset made before idleEntered from one made just after it.
        QObject::connect(
            microscope.get(), &Morvane::idleEntered, microscope.get(),
            [this] {
                std::lock_guard lock(m_mutex);
                m_resetsAtIdle.push_back(microscope->resets());
            },
            Qt::DirectConnection);
    }

    // Returns a copy made under the lock, so the caller can compare it while the device thread
    // goes on appending.
    std::vector<std::string> lost()
    {
        std::lock_guard lock(m_mutex);
        return m_lost;
    }

    // Reads the pending loss on the device thread, where it is changed, instead of racing with it.
    // The result has no element when nothing is pending and one otherwise, so a comparison with a
    // vector shows the text on failure. Capturing the local by reference relies on runAndWait
    // returning after the lambda has run.
    std::vector<std::string> pendingProblem()
    {
        std::vector<std::string> problem;
        microscope->runAndWait([this, &problem] {
            if (d->pendingError) {
                problem.push_back(d->pendingError->problem);
            }
        });
        return problem;
    }

    // Emits from the device thread, as a real loss would be signalled there, and returns once the
    // directly connected receivers have run.
    void emitDisconnected(const ZVError& error)
    {
        microscope->runAndWait([this, error] { emit d->disconnected(error); });
    }

    /// The facade's signals among the given ones, in the order recorded.
    std::vector<std::string> recorded(const std::vector<std::string>& among)
    {
        // Repeated names are kept, so a signal emitted twice shows up as two entries and fails a
        // comparison that expects one.
        std::vector<std::string> result;
        for (const std::string& name : recorder->names()) {
            if (std::find(among.begin(), among.end(), name) != among.end()) {
                result.push_back(name);
            }
        }
        return result;
    }

    // Guards the five lists below. It is not recursive: a test must release it before calling
    // lost(), and before waiting for a signal whose lambda needs it, or the two threads block each
    // other.
    std::mutex m_mutex;
    std::vector<std::string> m_lost;
    std::vector<zv::FocusQuality> m_qualities;
    std::vector<std::pair<calibration::CalibId, zv::CalibrationQuality>> m_calibrated;
    std::vector<std::string> m_calibrationErrors;
    // One entry for each idleEntered, holding all resets made up to then. The inner flags tell
    // whether the stage was to be parked.
    std::vector<std::vector<bool>> m_resetsAtIdle;
};

TEST_F(MorvaneTest, ConnectingResetsTheDevicesWithTheStageParkedAndWaitsForReadyDevices)
{
    // The empty call serves as a barrier: when it returns, the work queued earlier on the device
    // thread is done and the reset list can be checked.
    microscope->runAndWait([] {});
    EXPECT_EQ(microscope->resets(), std::vector<bool>{true});
    EXPECT_TRUE(d->isStateActive(d->connecting));
    EXPECT_EQ(recorder->count("idleEntered"), 0);
}

TEST_F(MorvaneTest, EnteringIdleResetsTheDevicesWithoutParkingBeforeIdleEntered)
{
    reachIdle();
    ASSERT_TRUE(recorder->waitCount("idleEntered", 1));
    std::lock_guard lock(m_mutex);
    ASSERT_EQ(m_resetsAtIdle.size(), 1u);
    // The first value comes from entering connecting, which parks the stage, the second from
    // entering idle, which does not. Seeing both in the snapshot proves that the second reset
    // precedes the signal.
    EXPECT_EQ(m_resetsAtIdle[0], (std::vector<bool>{true, false}));
}

// Runs the same autofocus twice, once to success and once to failure, and expects the same frame
// around both: the quality first, then the verdict, then autofocusDone.
TEST_F(MorvaneTest, LaserSpotAutofocusOutcomesAreReportedInOrder)
{
    // The spot of every image sits on the reference: the first image meets the criterion.
    constexpr double spotX = 300.0;
    constexpr double spotY = 200.0;
    struct Case
    {
        const char* name;
        std::function<void()> drive; // takes the running autofocus to its end
        zv::FocusQuality quality;
        const char* verdict;
    };
    wireAutofocus(AutofocusType::Hardware);
    reachIdle();
    microscope->setDevicesReady(true); // each run returns through checkReady to idle
    // Plays the camera's part step by step: readiness, two identical raw images, their reception,
    // the camera stop. The disc is centred on (300, 200), the same point that is passed to
    // startAutofocus, so the offset is zero and no further image is needed.
    const auto spotOnTheReference = [this] {
        state::HardwareAutofocusSnapshotState* snapshot = d->hardwareAutofocus->snapshotState();
        microscope->runAndWait([this] { emit d->hardwareAutofocusReady(); });
        microscope->runAndWait([snapshot] {
            const PlaneData<unsigned char> spot = disc(400, 600, spotX, spotY, 80);
            snapshot->acceptRawImages(sensitivityOf(2.0, 1.0, 0.0), {spot, spot});
        });
        microscope->runAndWait([this] { emit d->hardwareAutofocusImageReceived(); });
        microscope->runAndWait([snapshot] { emit snapshot->cameraStopped(); });
    };
    // Ends the operation without delivering an image, which must count as a failed focus.
    const auto captureTimeOut = [this] { finishOperation(d->hardwareAutofocus); };
    for (const Case& c : {Case{"success", spotOnTheReference, zv::FocusQuality::Passed, "autofocusSuccess"},
                          Case{"failure", captureTimeOut, zv::FocusQuality::Failed, "autofocusError"}}) {
        SCOPED_TRACE(c.name);
        // Drops the idleEntered left from reachIdle or from the previous case. Without this the
        // wait for one idleEntered below would be met at once, before the run has ended.
        recorder->clear();
        {
            // The inner scope releases the lock before the run starts, since the newFocusQuality
            // lambda takes it during the run.
            std::lock_guard lock(m_mutex);
            m_qualities.clear();
        }
        microscope->startAutofocus(std::array<double, 2>{spotX, spotY});
        ASSERT_TRUE(probe->waitActive(d->hardwareAutofocus));
        c.drive();
        // Idle is entered after the outcome has been reported, so from here on the recorded list
        // is complete.
        ASSERT_TRUE(recorder->waitCount("idleEntered", 1));
        // Both verdicts are in the filter, so a run that emitted the opposite one as well would
        // give an extra entry and fail.
        EXPECT_EQ(recorded({"newFocusQuality", "autofocusSuccess", "autofocusError", "autofocusDone"}),
                  (std::vector<std::string>{"newFocusQuality", c.verdict, "autofocusDone"}));
        std::lock_guard lock(m_mutex);
        EXPECT_EQ(m_qualities, std::vector<zv::FocusQuality>{c.quality});
    }
}

TEST_F(MorvaneTest, OperationStatesAreFollowedByStartedAndStoppedSignals)
{
    reachIdle();
    microscope->startWhiteLight();
    ASSERT_TRUE(recorder->waitCount("whiteLightStarted", 1));
    EXPECT_TRUE(microscope->isWhiteLightOn());
    microscope->stopWhiteLight();
    // The devices have not been declared ready, so the machine stays in checkReady instead of
    // passing through to idle, and this wait cannot miss the state.
    ASSERT_TRUE(probe->waitActive(d->checkReady));
    EXPECT_EQ(recorder->count("whiteLightStopped"), 1);
    EXPECT_FALSE(microscope->isWhiteLightOn());
}

// --- The connection check on entering "checkReady" and the relay of lost devices --------------

TEST_F(MorvaneTest, ALossInIdleIsReportedAtOnceAndConnectingParksTheStage)
{
    reachIdle();
    emitDisconnected(CameraDisconnection());
    EXPECT_EQ(lost(), std::vector<std::string>{CameraDisconnection().problem});
    // The first entry was made at start-up, so the second is the one caused by the loss.
    ASSERT_TRUE(probe->waitEntries("connecting", 2));
    microscope->runAndWait([] {});
    // Reads as connecting, idle, connecting again: the stage is parked on each entry into
    // connecting and left alone on entering idle.
    EXPECT_EQ(microscope->resets(), (std::vector<bool>{true, false, true}));
    // The device-thread object keeps the loss while connecting; leaving connecting discards it.
    EXPECT_EQ(pendingProblem(), std::vector<std::string>{CameraDisconnection().problem});
    emitOnDeviceThread(&Morvane_P::zvReady);
    ASSERT_TRUE(probe->waitEntries("idle", 2));
    EXPECT_TRUE(pendingProblem().empty());
    // The loss was reported when it happened; the way back to idle must not report it a second
    // time.
    EXPECT_EQ(lost().size(), 1u);
}

// Covers the two ways a loss can arrive during white light: an exception thrown by device work,
// which leaves the operation running, and the disconnected signal, which ends it. Both must give
// one report, made on the way through checkReady.
TEST_F(MorvaneTest, ALossDuringAnOperationIsReportedOnEnteringCheckReady)
{
    struct Case
    {
        const char* name;
        bool endsTheOperation; // the operation's own reaction to the loss, else a stop request ends it
        std::function<void()> lose;
    };
    reachIdle();
    for (const Case& c :
         {Case{"deviceWork", false,
               [this] {
                   // Posted from this thread: the catcher stops the exception on the device thread.
                   d->runOnDeviceThread([] { throw Disconnection(ModuleType::Control, "lost in the test"); });
               }},
          Case{"signal", true, [this] { emitDisconnected(ControlDisconnection()); }}}) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard lock(m_mutex);
            m_lost.clear();
        }
        // The counts are taken afresh for each case because the probe keeps its history: the
        // second case starts with the entries of the first already counted.
        const int connectingEntries = probe->entryCount("connecting");
        const int checkReadyEntries = probe->entryCount("checkReady");
        const int idleEntries = probe->entryCount("idle");
        microscope->startWhiteLight();
        ASSERT_TRUE(probe->waitActive(d->whiteLight));
        c.lose();
        if (!c.endsTheOperation) {
            // The operation goes on with the loss kept; nothing is reported before it ends.
            EXPECT_EQ(pendingProblem(), std::vector<std::string>{ControlDisconnection().problem});
            EXPECT_TRUE(lost().empty());
            EXPECT_TRUE(d->isStateActive(d->whiteLight));
            // Ending the operation leads to checkReady, whose entry finds the kept loss and
            // reports it.
            microscope->stopWhiteLight();
        }
        ASSERT_TRUE(probe->waitEntries("connecting", connectingEntries + 1));
        EXPECT_EQ(lost(), std::vector<std::string>{ControlDisconnection().problem});
        // Here checkReady has already consumed the loss when connecting is entered. A loss in idle
        // differs: it stays pending for as long as the machine is connecting.
        EXPECT_TRUE(pendingProblem().empty());
        EXPECT_EQ(probe->entryCount("checkReady"), checkReadyEntries + 1);
        // An unchanged count shows that checkReady went straight to connecting without touching
        // idle on the way.
        EXPECT_EQ(probe->entryCount("idle"), idleEntries);
        // Brings the machine back to idle, from which the next case starts its white light.
        reachIdle();
    }
}

TEST_F(MorvaneTest, CheckReadyWithReadyDevicesGoesOnToIdle)
{
    reachIdle();
    // Set after idle is reached, so it is the entry into checkReady that finds the devices ready.
    // No zvReady is emitted here: the state has to move on by its own check.
    microscope->setDevicesReady(true);
    microscope->startWhiteLight();
    ASSERT_TRUE(probe->waitActive(d->whiteLight));
    microscope->stopWhiteLight();
    ASSERT_TRUE(probe->waitEntries("idle", 2));
    EXPECT_EQ(recorder->count("checkReadyExited"), 1);
    EXPECT_FALSE(log.contains("ZV not ready but no error registered"));
}

// The queries are made directly from the test thread, not through runAndWait. The answer must be
// true in checkReady alone and false in idle and during the operation. Since the devices are not
// ready, checkReady holds long enough to be observed.
TEST_F(MorvaneTest, TheCheckOfReadinessIsToldFromAnyThreadUntilItsExit)
{
    reachIdle();
    EXPECT_FALSE(microscope->isCheckingReady());
    microscope->startWhiteLight();
    ASSERT_TRUE(probe->waitActive(d->whiteLight));
    EXPECT_FALSE(microscope->isCheckingReady());
    microscope->stopWhiteLight();
    ASSERT_TRUE(probe->waitActive(d->checkReady));
    EXPECT_TRUE(microscope->isCheckingReady());
    emitOnDeviceThread(&Morvane_P::zvReady);
    ASSERT_TRUE(probe->waitEntries("idle", 2));
    EXPECT_FALSE(microscope->isCheckingReady());
}

TEST_F(MorvaneTest, CheckReadyWithoutErrorOrReadyDevicesWaitsForALaterReady)
{
    reachIdle();
    microscope->startWhiteLight();
    ASSERT_TRUE(probe->waitActive(d->whiteLight));
    microscope->stopWhiteLight();
    ASSERT_TRUE(probe->waitActive(d->checkReady));
    // Lets the entry actions of checkReady finish, so that the log line and the absence of a loss
    // are checked after the decision was made.
    microscope->runAndWait([] {});
    EXPECT_TRUE(log.contains("ZV not ready but no error registered", spdlog::level::info));
    EXPECT_TRUE(d->isStateActive(d->checkReady));
    EXPECT_TRUE(lost().empty());

    // The state has no error to report and stays put, so a later zvReady is what releases it, with
    // a single checkReadyExited.
    emitOnDeviceThread(&Morvane_P::zvReady);
    ASSERT_TRUE(probe->waitEntries("idle", 2));
    EXPECT_EQ(recorder->count("checkReadyExited"), 1);
}

TEST_F(MorvaneTest, ReadyDevicesTakeConnectingOnToIdleByThemselves)
{
    microscope->setDevicesReady(true);
    reachIdle(); // the first entry into connecting found the devices not ready yet
    emitDisconnected(FluoDisconnection());
    // No zvReady is emitted after the loss. The second entry into connecting finds the devices
    // ready and goes on to idle by itself.
    ASSERT_TRUE(probe->waitEntries("idle", 2));
    EXPECT_EQ(lost(), std::vector<std::string>{FluoDisconnection().problem});
}

TEST_F(MorvaneTest, TheStagePresenceIsRelayed)
{
    // No stage port: the stage region reports the stage absent.
    ASSERT_TRUE(recorder->waitCount("updateMotorisedStagePresence", 1));
    EXPECT_EQ(recorder->count("stageMovementAllowed"), 0);
}

// --- Calibration outcomes -----------------------------------------------------------------------

enum class Procedure
{
    Full,
    Check,
    FromExisting,
};

// One row of the table for finished procedures. It names the procedure by an enumerator instead of
// a state pointer because gtest builds the parameters before a fixture, and with it the state
// machine, exists.
struct FinishCase
{
    const char* name;
    Procedure procedure;
    // Whether an abort is requested before the procedure says that it has finished.
    bool aborted;
    // The id sent with the finished signal; -1 stands for a calibration that is not valid.
    int id;
    const char* outcome;
    const char* logLine;
};

class CalibrationOutcomeTest : public MorvaneTest, public ::testing::WithParamInterface<FinishCase>
{
protected:
    // Turns the enumerator into the state object of the running fixture. The switch has no
    // default, so compilers that warn about unhandled enumerators point here when one is added.
    state::Calibration* procedure(Procedure which) const
    {
        switch (which) {
        case Procedure::Full:
            return d->fullCalibration;
        case Procedure::Check:
            return d->calibrationChecking;
        case Procedure::FromExisting:
            return d->calibrationFromExisting;
        }
        return nullptr;
    }
};

// Emits the finished signal straight from the state object without running a procedure, so it
// checks how the facade translates the signal and not the calibration itself.
TEST_P(CalibrationOutcomeTest, FinishedProceduresReportTheirOutcome)
{
    const FinishCase& c = GetParam();
    // The abort must come before the signal, since the facade decides on the outcome when the
    // signal arrives.
    if (c.aborted) {
        microscope->abortOperation();
    }
    state::Calibration* sender = procedure(c.procedure);
    microscope->runAndWait(
        [sender, &c] { emit sender->calibrationFinished(calibration::CalibId(c.id), zv::CalibrationQuality::Poor); });
    // All five possible outcomes are in the filter, so the expected one must come exactly once and
    // no other beside it.
    EXPECT_EQ(recorded({"calibrated", "badCalibration", "calibrationAborted", "calibrationError",
                        "unrecoverableBadCalibration"}),
              std::vector<std::string>{c.outcome});
    EXPECT_TRUE(log.contains(c.logLine, spdlog::level::debug));
    std::lock_guard lock(m_mutex);
    // Among these outcomes calibrated is the one that carries data: the id and the quality must
    // arrive unchanged.
    if (std::string(c.outcome) == "calibrated") {
        ASSERT_EQ(m_calibrated.size(), 1u);
        EXPECT_EQ(m_calibrated[0].first, calibration::CalibId(c.id));
        EXPECT_EQ(m_calibrated[0].second, zv::CalibrationQuality::Poor);
    }
}

// An abort outranks a valid id for the full calibration and the check: id 7 with an abort gives
// calibrationAborted. Calibration from an existing one ignores the abort: id 4 is still calibrated
// and -1 is still bad. The names become part of the test names, so they must be unique and free of
// spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Table, CalibrationOutcomeTest,
    ::testing::Values(
        FinishCase{"full", Procedure::Full, false, 7, "calibrated", "Calibrated"},
        FinishCase{"fullAborted", Procedure::Full, true, 7, "calibrationAborted", "Calibration aborted"},
        FinishCase{"fullInvalid", Procedure::Full, false, -1, "badCalibration", "Bad calibration"},
        FinishCase{"checkAborted", Procedure::Check, true, 3, "calibrationAborted", "Calibration aborted"},
        FinishCase{"checkInvalid", Procedure::Check, false, -1, "badCalibration", "Bad calibration"},
        FinishCase{"fromExisting", Procedure::FromExisting, false, 4, "calibrated", "Calibrated"},
        FinishCase{"fromExistingIgnoresAbort", Procedure::FromExisting, true, 4, "calibrated", "Calibrated"},
        FinishCase{"fromExistingAbortedInvalid", Procedure::FromExisting, true, -1, "badCalibration",
                   "Bad calibration"}),
    [](const auto& info) { return info.param.name; });

// One row of the table for failed procedures. It needs its own type and fixture because a
// parameterised gtest fixture takes a single parameter type.
struct ErrorCase
{
    const char* name;
    Procedure procedure;
    // Sent as the first argument of calibrationError; it decides whether the error is also kept as
    // the pending loss.
    bool lostConnection;
    const char* outcome;
    const char* logLine;
};

class CalibrationErrorTable : public MorvaneTest, public ::testing::WithParamInterface<ErrorCase>
{
};

TEST_P(CalibrationErrorTable, ErrorsAreReportedAndALostConnectionIsLeftPending)
{
    const ErrorCase& c = GetParam();
    // The casts give the branches of the conditional a common type; pointers to three different
    // state classes would not convert to one another.
    state::Calibration* sender = c.procedure == Procedure::Full ? static_cast<state::Calibration*>(d->fullCalibration)
                                 : c.procedure == Procedure::Check
                                     ? static_cast<state::Calibration*>(d->calibrationChecking)
                                     : static_cast<state::Calibration*>(d->calibrationFromExisting);
    // An ordinary calibration error is used even in the lost-connection rows. What becomes pending
    // must therefore be the error that was passed along, not a disconnection made up by the
    // facade.
    const ZVError error = Tm1GlobalConvergence();
    microscope->runAndWait([sender, &c, &error] { emit sender->calibrationError(c.lostConnection, error); });
    EXPECT_EQ(recorded({"calibrated", "badCalibration", "calibrationAborted", "calibrationError",
                        "unrecoverableBadCalibration"}),
              std::vector<std::string>{c.outcome});
    EXPECT_TRUE(log.contains(std::string(c.logLine) + ": " + error.problem, spdlog::level::warn));
    // With the flag set the error waits to be picked up by the connection check; without it
    // nothing may be left behind, or a later checkReady would report a loss that did not happen.
    EXPECT_EQ(pendingProblem(),
              c.lostConnection ? std::vector<std::string>{error.problem} : std::vector<std::string>{});
    if (std::string(c.outcome) == "calibrationError") {
        std::lock_guard lock(m_mutex);
        EXPECT_EQ(m_calibrationErrors, std::vector<std::string>{error.problem});
    }
    // The handler itself does not emit connectionLost. That report belongs to the entry into
    // checkReady, which this test does not reach.
    EXPECT_TRUE(lost().empty());
}

// The outcome depends on the procedure and not on the lost connection: a failed check gives
// unrecoverableBadCalibration, the other two give calibrationError. The flag changes the pending
// error alone.
INSTANTIATE_TEST_SUITE_P(
    Table, CalibrationErrorTable,
    ::testing::Values(
        ErrorCase{"full", Procedure::Full, false, "calibrationError", "Error during calibration"},
        ErrorCase{"fullLost", Procedure::Full, true, "calibrationError", "Error during calibration"},
        ErrorCase{"fromExisting", Procedure::FromExisting, false, "calibrationError", "Error during calibration"},
        ErrorCase{"check", Procedure::Check, false, "unrecoverableBadCalibration", "Unrecoverable calibration"},
        ErrorCase{"checkLost", Procedure::Check, true, "unrecoverableBadCalibration", "Unrecoverable calibration"}),
    [](const auto& info) { return info.param.name; });

// Two different states emit here: a start requested by the full calibration must reach the facade
// with its id, and an abort told by the check must come out as one calibrationAborted.
TEST_F(MorvaneTest, AProceduresAbortAndStartAreRelayed)
{
    microscope->runAndWait([this] {
        emit d->fullCalibration->startCalibration(calibration::CalibId(9));
        emit d->calibrationChecking->calibrationAborted();
    });
    EXPECT_EQ(microscope->calibrationStarts(), std::vector<calibration::CalibId>{calibration::CalibId(9)});
    EXPECT_EQ(recorder->count("calibrationAborted"), 1);
}

TEST_F(MorvaneTest, ACheckThatLostTheConnectionIsReportedWhenItEnds)
{
    // The check runs for real through a helper without devices: it applies the calibration, then
    // finds the control unit gone.
    auto helper = std::make_shared<DevicelessCalibrationHelper>();
    // The sub-states are built on the device thread, which runs the machine, and before idle is
    // reached, so they are in place when the check starts.
    microscope->runAndWait([this, helper] { d->calibrationChecking->setupSubStates(helper); });
    // Taken before the check starts, so that its end can be seen afterwards through this future.
    QFuture<void> check = helper->calibrationCheckFutureInterface()->future();
    reachIdle();
    microscope->startCheckCalibration(calibration::CalibId(5));
    // The second entry into connecting marks the end of the whole path: the check fails,
    // checkReady finds the loss it left pending, reports it and sends the machine back.
    ASSERT_TRUE(probe->waitEntries("connecting", 2));
    // Shows that id 5 was applied once before the loss, so the check did start and was not refused
    // beforehand.
    EXPECT_EQ(helper->sent(), std::vector<calibration::CalibId>{calibration::CalibId(5)});
    EXPECT_EQ(lost(), std::vector<std::string>{ControlDisconnection().problem});
    EXPECT_EQ(recorder->count("unrecoverableBadCalibration"), 1);
    EXPECT_EQ(recorder->count("calibrated"), 0);
    EXPECT_TRUE(check.isFinished());
}

TEST_F(MorvaneTest, AFullCalibrationFinishingAfterAnAbortRequestIsReportedAborted)
{
    reachIdle();
    microscope->startCalibration();
    // Without a calibration helper the calibration fails as soon as it is entered.
    ASSERT_TRUE(probe->waitEntries("fullCalibration", 1));
    // Requested once the calibration has been entered. A finish that arrives afterwards must come
    // out as aborted even though it carries a valid id and a high quality.
    microscope->abortOperation();
    EXPECT_TRUE(log.contains("Abort Operation requested", spdlog::level::debug));
    microscope->runAndWait([this] {
        emit d->fullCalibration->calibrationFinished(calibration::CalibId(2), zv::CalibrationQuality::High);
    });
    EXPECT_EQ(recorder->count("calibrationAborted"), 1);
    EXPECT_EQ(recorder->count("calibrated"), 0);
}

// --- A caller's wait for the microscope, with its time-out error -------------------------------

/// What the acquisition layer does: waits for the microscope to reach idle, and reports the
/// microscope's time-out error when it does not in time.
std::optional<ZVError> waitForMicroscope(Morvane& microscope, std::chrono::milliseconds timeout)
{
    // Shared with the lambda, so the promise stays alive if the slot is still running on the
    // device thread when this function returns.
    auto reached = std::make_shared<std::promise<void>>();
    // Idle may be entered more than once during the wait, and a second set_value on the same
    // promise throws std::future_error.
    auto once = std::make_shared<std::once_flag>();
    const QMetaObject::Connection connection = QObject::connect(
        &microscope, &Morvane::idleEntered, &microscope,
        [reached, once] { std::call_once(*once, [&] { reached->set_value(); }); }, Qt::DirectConnection);
    // The connection is made before isIdle is asked. The other way round, an entry into idle
    // between the two steps would be missed and the wait would run into its time-out. If the
    // microscope is already idle there is no wait at all.
    const bool ready = microscope.isIdle() || reached->get_future().wait_for(timeout) == std::future_status::ready;
    // Runs on both paths, so repeated waits do not pile up slots on the microscope.
    QObject::disconnect(connection);
    if (ready) {
        return std::nullopt;
    }
    return Morvane::makeTimeoutError();
}

TEST_F(MorvaneTest, AMicroscopeThatDoesNotBecomeReadyInTimeGivesTheTimeoutError)
{
    // The devices are not ready, so the machine stays in connecting and the full 100 ms pass.
    const std::optional<ZVError> error = waitForMicroscope(*microscope, 100ms);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->problem, "err.3.4 The connection to microscope failed");

    microscope->setDevicesReady(true);
    emitOnDeviceThread(&Morvane_P::zvReady);
    // The 40 seconds are an upper bound: the wait ends as soon as idle is entered. It also shows
    // that an earlier time-out does not spoil a later wait.
    EXPECT_FALSE(waitForMicroscope(*microscope, std::chrono::milliseconds(Morvane::WAITREADYTIMEOUT)).has_value());
}

// --- Smaller services ---------------------------------------------------------------------------

TEST_F(MorvaneTest, PrintStateMachineLogsTheMachinesGraph)
{
    microscope->printStateMachine();
    // The graph is checked by its heading and one state name, which leaves its layout free to
    // change.
    EXPECT_TRUE(log.contains("state machine:", spdlog::level::info));
    EXPECT_TRUE(log.contains("checkReady", spdlog::level::info));
}

TEST_F(MorvaneTest, TheActiveContextIsTheLibrarysCursor)
{
    const auto previous = microscope->activeContext();
    EXPECT_EQ(previous, deviceActiveContext().active());
    microscope->setActiveContext(nullptr);
    EXPECT_EQ(microscope->activeContext(), nullptr);
    // Puts the former context back, since the cursor belongs to the library and not to this
    // microscope.
    microscope->setActiveContext(previous);
    EXPECT_EQ(deviceActiveContext().active(), previous);
}

TEST_F(MorvaneTest, FreshFacadeFlagsAndSignalObjects)
{
    EXPECT_FALSE(microscope->isConfigured());
    EXPECT_TRUE(microscope->serialNumber().empty());
    // The two signal objects have no parent, so Qt neither deletes them with the facade nor moves
    // them to another thread along with it. The device-thread object is a child of the facade and
    // gets both.
    EXPECT_EQ(microscope->calibrationEvents.parent(), nullptr);
    EXPECT_EQ(microscope->info().parent(), nullptr);
    EXPECT_EQ(d->parent(), microscope.get());
    // The facade lives on the device thread, so a queued call to one of its slots runs there and
    // not on the thread that created it.
    EXPECT_EQ(microscope->thread(), d->thread);
}

} // namespace
} // namespace zv::devices::test
