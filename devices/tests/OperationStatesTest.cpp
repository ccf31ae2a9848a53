// The continuous-hologram, fluorescence and white-light operation states inside the top machine of
// the device-thread object, on the device thread: for each input sequence, the sub-states entered,
// the state's output signals in order and where the top machine rests afterwards.

#include "MachineProbe.h"
#include <devices/testing/TestMicroscope.h>

#include <devices/UserErrors.h>
#include "impls/Morvane_P.h"
#include <devices/state/FluoContinuous.h>
#include <devices/state/FluoOne.h>
#include <devices/state/HoloContinuous.h>
#include <devices/state/WhiteLight.h>
#include <devices/utils/WaitTimeout.h>

#include <foundation/ThreadUtils.h>
#include <hardware/DeviceEvents.h>
#include <hardware/factory/DeviceFactories.h>
#include <hardware/factory/EmulatedInstrument.h>
#include <hardware/factory/MockCameraController.h>
#include <hardware/control/IControlRotatingArm.h>
#include <hardware/control/ZVControl.h>
#include <hardware/serial/MockSerialPort.h>
#include <hardware/serial/MockSerialPortController.h>
#include <definitions/microscope/Configuration.h>
#include <hardware/testing/CameraMockData.h>
#include <testsupport/LogCapture.h>
#include <testsupport/ServerThread.h>
#include <testsupport/TemporaryDir.h>

#include <QMetaMethod>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace zv::devices::test {
namespace {

/// Records the output signals of an operation state, in order, as they are emitted on the device
/// thread. Lives on the device thread, so that it can ask which signal called it.
class SignalLog : public QObject
{
    Q_OBJECT
public:
    /// Connects every signal the state's own class declares, except its inputs.
    void watch(QObject* state, const std::set<std::string>& inputs)
    {
        // Starting at methodOffset() leaves out what QState and QObject bring along, such as
        // entered, exited and destroyed. Without that, the machine's own bookkeeping signals would
        // be mixed into the recorded outputs.
        const QMetaObject* meta = state->metaObject();
        // The signals are known only at run time, so both ends of the connection are given as
        // QMetaMethod. The lookup needs record() to stay a declared slot with exactly this
        // signature; having no parameters, it can be connected to a signal with any arguments.
        const QMetaMethod slot = metaObject()->method(metaObject()->indexOfSlot("record()"));
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
            const QMetaMethod method = meta->method(i);
            // Inputs are matched by bare name, without the parameter list. They are signals of the
            // state too, but the test or the camera emits them, so recording them would put the
            // stimulus among the expected outputs.
            if (method.methodType() == QMetaMethod::Signal && !inputs.contains(method.name().toStdString())) {
                // A direct connection runs record() inside the emission, which keeps the log in
                // emission order.
                connect(state, method, this, slot, Qt::DirectConnection);
            }
        }
    }

    // Returns a copy taken under the lock, so a test thread can compare or poll the list while the
    // device thread goes on appending to it.
    std::vector<std::string> names() const
    {
        std::lock_guard lock(m_mutex);
        return m_names;
    }

    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_names.clear();
    }

public slots:
    void record()
    {
        // Qt knows the sender and the signal index only while the slot is being run by a signal,
        // so the name is resolved here and not later. The name does not tell which state emitted
        // it: all four operations have an initialise, so the log is unambiguous only when one
        // operation has run since the last clear().
        const std::string name = sender()->metaObject()->method(senderSignalIndex()).name().toStdString();
        std::lock_guard lock(m_mutex);
        m_names.push_back(name);
    }

private:
    // Mutable so that the const names() can lock it.
    mutable std::mutex m_mutex;
    std::vector<std::string> m_names;
};

/// One input sequence and what it must lead to.
struct TransitionCase
{
    // Becomes the last part of the GoogleTest name through the lambda given to each
    // INSTANTIATE_TEST_SUITE_P, so it may hold only letters, digits and underscores and must be
    // unique within its suite. The same name in two suites is fine, as the suites have different
    // prefixes.
    const char* name;
    // Also the key into startSignals(). The start signal is sent by the test itself and is
    // therefore not listed in inputs.
    const char* operation;           // the operation state's object name
    std::vector<std::string> inputs; // "p.<signal>" of the device-thread object, "self.<signal>" of the state
    // Includes "initializing", which is entered by the start signal before the first listed input
    // is sent.
    std::vector<std::string> path;   // sub-states entered, in order
    std::vector<std::string> outputs;
    const char* after; // the top state active at the end: the operation itself, "checkReady" or "connecting"
};

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter; without
// it, a failure message would show the raw bytes of the struct.
void PrintTo(const TransitionCase& c, std::ostream* os)
{
    *os << c.name;
}

// Maps an operation's object name to the signal that starts it. Callers look names up with at(),
// which throws for an operation that has no entry, so a new operation state needs a line here
// before it can be used in a table.
const std::map<std::string, std::string>& startSignals()
{
    static const std::map<std::string, std::string> starts{{"holoContinuous", "startHoloContinuous"},
                                                           {"fluoContinuous", "startFluoContinuous"},
                                                           {"fluoShot", "startFluoShot"},
                                                           {"whiteLight", "startWhiteLight"}};
    return starts;
}

// Brings a microscope's state machine to idle before the test body and takes it down afterwards.
// Three threads take part: the test's own, the creator thread that builds and destroys the
// microscope, and the device thread on which the machine runs. Work on states and devices goes
// through runAndWait(), and derived fixtures add devices through the two virtual hooks.
class OperationStateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_config = std::make_unique<zv::appConfig::AppConfig>((m_dir / "appConfig.xml").string());
        // Built on the creator thread because Qt lets an object be moved to another thread only
        // from the thread it lives in. The move below is run on that same thread for this reason.
        microscope.reset(creator.run([this] { return new TestMicroscope(*m_config); }));
        d = microscope->d;
        // As the test microscope's start, with a step on the device thread before the machine starts.
        creator.run([this] { zv::safeMoveToThread(microscope.get(), d->thread); });
        // At this point the device thread runs but the machine does not, so connections made in
        // the hook are in place before the first state is entered and no early signal is missed.
        microscope->runAndWait([this] { beforeMachineStarts(); });
        // Built before the machine starts, so it is already watching when "connecting" is entered.
        probe = std::make_unique<MachineProbe>(*d);
        d->startStateMachine();
        // A fatal failure here skips the test body, but GoogleTest still calls TearDown(), which
        // has to cope with a fixture that is only partly set up.
        ASSERT_TRUE(probe->waitActive(d->connecting));
        // A child of the device-thread object: it lives, and goes, with it.
        microscope->runAndWait([this] {
            // A QObject belongs to the thread that constructs it, and a parent and child must
            // share one thread. Creating the log on the device thread satisfies both.
            outputs = new SignalLog;
            outputs->setParent(d);
            for (QState* state :
                 std::initializer_list<QState*>{d->holoContinuous, d->fluoContinuous, d->fluoShot, d->whiteLight}) {
                // The same two input names are excluded for all four states. A state that lacks
                // one of them is unaffected, since the set is only a filter.
                outputs->watch(state, {"cameraStarted", "cameraStopped"});
            }
        });
        reachIdle();
    }

    void TearDown() override
    {
        // The hook runs first, while the device thread still executes work, so that devices can be
        // released on the thread they were created on. The pointer is null when SetUp() failed
        // before the microscope existed.
        if (microscope) {
            microscope->runAndWait([this] { beforeShutdown(); });
        }
        // The probe refers to the device-thread object, so it goes before the microscope that owns
        // that object.
        probe.reset();
        creator.run([this] { microscope.reset(); });
    }

    /// On the device thread, before the machine starts: devices attach their life cycles here.
    virtual void beforeMachineStarts() {}
    /// On the device thread, before the machine stops.
    virtual void beforeShutdown() {}

    // Works from "connecting", as in SetUp(), and from "checkReady", as between the runs of the
    // re-entry test. Both records are emptied only once idle is active, so the entries that led
    // there do not count towards the next operation.
    void reachIdle()
    {
        input("p.zvReady");
        ASSERT_TRUE(probe->waitActive(d->idle));
        probe->clear();
        outputs->clear();
    }

    // Gives null when no direct child of the region has that name. The search does not descend,
    // because sub-states reuse names across operations and a nested state must not be taken for a
    // top one.
    QState* operation(const std::string& name) const
    {
        return d->zvRegion->findChild<QState*>(QString::fromStdString(name), Qt::FindDirectChildrenOnly);
    }

    // Looks for any kind of state, not just QState, since the result is only waited for and
    // compared, whereas operation() must return a state that can have children.
    QAbstractState* topState(const std::string& name) const
    {
        return d->zvRegion->findChild<QAbstractState*>(QString::fromStdString(name), Qt::FindDirectChildrenOnly);
    }

    /// Emits one input on the device thread: "p.<signal>" on the device-thread object (disconnected
    /// carries a lost camera), "self.<signal>" on the operation state.
    void input(const std::string& step, QState* state = nullptr)
    {
        // "p.armStopped" splits at index 1 into the target "p" and the signal "armStopped". A step
        // without a dot fails here instead of being sent somewhere by accident.
        const auto dot = step.find('.');
        ASSERT_NE(dot, std::string::npos) << step;
        const std::string target = step.substr(0, dot);
        const std::string signal = step.substr(dot + 1);
        // Any target other than "p" means the given state. With the default null state, a "self."
        // step therefore stops at the next assertion.
        QObject* receiver = target == "p" ? static_cast<QObject*>(d) : state;
        ASSERT_NE(receiver, nullptr) << step;
        bool invoked = false;
        // Capturing locals by reference is possible because runAndWait() returns only after the
        // lambda has run.
        microscope->runAndWait([&] {
            // This signal is handled apart because it takes an argument: invokeMethod() matches
            // the argument types as well as the name, and without the ZVError it would find no
            // method to call.
            if (signal == "disconnected") {
                const ZVError lost = CameraDisconnection();
                invoked =
                    QMetaObject::invokeMethod(receiver, signal.c_str(), Qt::DirectConnection, Q_ARG(ZVError, lost));
            } else {
                // The call is already on the device thread, so a direct invocation emits the
                // signal before runAndWait() returns.
                invoked = QMetaObject::invokeMethod(receiver, signal.c_str(), Qt::DirectConnection);
            }
        });
        // invokeMethod() reports an unknown signal by returning false. Without this check, a
        // misspelt input would look like one that the machine ignored, and the cases that expect
        // no reaction would pass for the wrong reason.
        ASSERT_TRUE(invoked) << step;
        // Anything the machine queued for itself is handled before the next input.
        microscope->runAndWait([] {});
    }

    /// The entries recorded since the last clear that are sub-states of the operation, in order.
    std::vector<std::string> subStatePath(QState* state) const
    {
        // Entries are filtered by name, not by object. If the probe holds "initializing",
        // "armError" and "checkReady", the result is "initializing" and "armError", since
        // "checkReady" is not a child of the operation. Because operations share sub-state names,
        // the result is meaningful only when a single operation has run since the probe was
        // cleared.
        std::set<std::string> children;
        for (const QAbstractState* child : state->findChildren<QAbstractState*>(Qt::FindDirectChildrenOnly)) {
            children.insert(child->objectName().toStdString());
        }
        std::vector<std::string> path;
        for (const std::string& entry : probe->entries()) {
            if (children.contains(entry)) {
                path.push_back(entry);
            }
        }
        return path;
    }

    zv::test::TemporaryDir m_dir;
    zv::test::LogCapture log;
    // Has to keep running until the end of TearDown(), whose last step destroys the microscope on
    // this thread.
    zv::test::ServerThread creator;
    // Declared before the microscope that is constructed from it, so it is also destroyed after
    // it.
    std::unique_ptr<zv::appConfig::AppConfig> m_config;
    std::unique_ptr<TestMicroscope> microscope;
    // Borrowed from the microscope and valid only until TearDown() resets it.
    Morvane_P* d = nullptr;
    std::unique_ptr<MachineProbe> probe;
    // Owned by the device-thread object through the QObject parent, so it must not be deleted here
    // nor used after the microscope is gone.
    SignalLog* outputs = nullptr;
};

class TransitionTableTest : public OperationStateTest, public ::testing::WithParamInterface<TransitionCase>
{
};

// Runs one table row: start the operation, send the inputs one at a time, wait for the resting
// state, then compare the sub-states and the signals. Both comparisons are exact, so an extra
// entry or a repeated signal fails as much as a missing one.
TEST_P(TransitionTableTest, InputsLeadToTheSubStatesAndSignals)
{
    const TransitionCase& c = GetParam();
    QState* state = operation(c.operation);
    ASSERT_NE(state, nullptr);
    input("p." + startSignals().at(c.operation));
    // Inputs may be sent only once the operation is active; a signal that arrives earlier would
    // find none of its transitions armed and be lost.
    ASSERT_TRUE(probe->waitActive(state));
    for (const std::string& step : c.inputs) {
        SCOPED_TRACE(step);
        input(step, state);
    }
    QAbstractState* after = topState(c.after);
    ASSERT_NE(after, nullptr) << c.after;
    // Waits instead of checking once, because leaving through a final sub-state such as "armError"
    // takes the machine further steps of its own after the last input.
    ASSERT_TRUE(probe->waitActive(after)) << c.after;
    EXPECT_EQ(subStatePath(state), c.path);
    EXPECT_EQ(outputs->names(), c.outputs);
    // For rows that end inside the operation, the wait above has already shown that it is active.
    // For the others, this makes sure the operation was really left.
    if (after != state) {
        EXPECT_FALSE(d->isStateActive(state));
    }
}

using S = std::vector<std::string>;

// The first turn of the arm is consumed as the proof that it rotates; later turns are passed on
// only while acquiring. In the first row, four armTurn inputs thus give three armTurn outputs. A
// time-out is an arm error before the arm turns, a camera error while the camera starts, and
// nothing once acquiring. stopAcquiring appears only if "acquiring" was entered, whether it is
// left by a stop or by a lost camera.
INSTANTIATE_TEST_SUITE_P(
    HoloContinuous, TransitionTableTest,
    ::testing::Values(
        TransitionCase{"acquiresUntilStopped",
                       "holoContinuous",
                       {"p.armStopped", "p.armTurn", "self.cameraStarted", "p.armTurn", "p.armTurn", "p.armTurn",
                        "p.stopHoloContinuous"},
                       {"initializing", "waitForArmLaunched", "startAcquiring", "acquiring"},
                       {"initialise", "waitForArmLaunched", "startAcquiring", "acquire", "armTurn", "armTurn",
                        "armTurn", "stopAcquiring"},
                       "checkReady"},
        TransitionCase{"armTurnWhileInitializingIsIgnored",
                       "holoContinuous",
                       {"p.armTurn", "self.cameraStarted"},
                       {"initializing"},
                       {"initialise"},
                       "holoContinuous"},
        TransitionCase{"armNotAtRestInTime",
                       "holoContinuous",
                       {"p.unexpectedTimeOut"},
                       {"initializing", "armError"},
                       {"initialise", "exitArmError"},
                       "checkReady"},
        TransitionCase{"armNotTurningInTime",
                       "holoContinuous",
                       {"p.armStopped", "p.unexpectedTimeOut"},
                       {"initializing", "waitForArmLaunched", "armError"},
                       {"initialise", "waitForArmLaunched", "exitArmError"},
                       "checkReady"},
        TransitionCase{"cameraNotStartedInTime",
                       "holoContinuous",
                       {"p.armStopped", "p.armTurn", "p.unexpectedTimeOut"},
                       {"initializing", "waitForArmLaunched", "startAcquiring", "cameraError"},
                       {"initialise", "waitForArmLaunched", "startAcquiring", "exitCameraError"},
                       "checkReady"},
        TransitionCase{"timeOutWhileAcquiringChangesNothing",
                       "holoContinuous",
                       {"p.armStopped", "p.armTurn", "self.cameraStarted", "p.unexpectedTimeOut", "p.armStopped"},
                       {"initializing", "waitForArmLaunched", "startAcquiring", "acquiring"},
                       {"initialise", "waitForArmLaunched", "startAcquiring", "acquire"},
                       "holoContinuous"},
        TransitionCase{"stopWhileStartingSaysNoStopAcquiring",
                       "holoContinuous",
                       {"p.armStopped", "p.armTurn", "p.stopHoloContinuous"},
                       {"initializing", "waitForArmLaunched", "startAcquiring"},
                       {"initialise", "waitForArmLaunched", "startAcquiring"},
                       "checkReady"},
        TransitionCase{"lostWhileAcquiringStopsAcquiring",
                       "holoContinuous",
                       {"p.armStopped", "p.armTurn", "self.cameraStarted", "p.disconnected"},
                       {"initializing", "waitForArmLaunched", "startAcquiring", "acquiring", "disconnected"},
                       {"initialise", "waitForArmLaunched", "startAcquiring", "acquire", "stopAcquiring"},
                       "connecting"},
        TransitionCase{"lostWhileWaitingForTheArm",
                       "holoContinuous",
                       {"p.armStopped", "p.disconnected"},
                       {"initializing", "waitForArmLaunched", "disconnected"},
                       {"initialise", "waitForArmLaunched"},
                       "connecting"}),
    [](const ::testing::TestParamInfo<TransitionCase>& info) { return std::string(info.param.name); });

// Here armStopped leads straight to starting the camera, with no wait for a turn. Time-outs count
// as errors only up to cameraStarted: while acquiring, two in a row add neither an entry nor a
// signal. Losing the camera or stopping the preview has no output of its own, so the output list
// simply ends with "acquire".
INSTANTIATE_TEST_SUITE_P(
    FluoContinuous, TransitionTableTest,
    ::testing::Values(TransitionCase{"previewsUntilStopped",
                                     "fluoContinuous",
                                     {"p.armStopped", "self.cameraStarted", "p.stopFluoContinuous"},
                                     {"initializing", "cameraInit", "acquiring"},
                                     {"initialise", "initialiseCamera", "acquire"},
                                     "checkReady"},
                      TransitionCase{
                          "timeOutWhileAcquiringChangesNothing",
                          "fluoContinuous",
                          {"p.armStopped", "self.cameraStarted", "p.unexpectedTimeOut", "p.unexpectedTimeOut"},
                          {"initializing", "cameraInit", "acquiring"},
                          {"initialise", "initialiseCamera", "acquire"},
                          "fluoContinuous"},
                      TransitionCase{"armNotAtRestInTime",
                                     "fluoContinuous",
                                     {"p.unexpectedTimeOut"},
                                     {"initializing", "armError"},
                                     {"initialise", "exitArmError"},
                                     "checkReady"},
                      TransitionCase{"cameraNotStartedInTime",
                                     "fluoContinuous",
                                     {"p.armStopped", "p.unexpectedTimeOut"},
                                     {"initializing", "cameraInit", "cameraError"},
                                     {"initialise", "initialiseCamera", "exitCameraError"},
                                     "checkReady"},
                      TransitionCase{"cameraStartedWhileInitializingIsIgnored",
                                     "fluoContinuous",
                                     {"self.cameraStarted"},
                                     {"initializing"},
                                     {"initialise"},
                                     "fluoContinuous"},
                      TransitionCase{"lostWhileAcquiring",
                                     "fluoContinuous",
                                     {"p.armStopped", "self.cameraStarted", "p.disconnected"},
                                     {"initializing", "cameraInit", "acquiring", "disconnected"},
                                     {"initialise", "initialiseCamera", "acquire"},
                                     "connecting"}),
    [](const ::testing::TestParamInfo<TransitionCase>& info) { return std::string(info.param.name); });

// A shot leaves "initializing" on fluoContinuousReady, and both a time-out and armStopped are
// ignored there. While acquiring, each time-out asks for a retry without leaving the sub-state, so
// two time-outs give two retry signals but no new path entry; cameraNumberOfReTryExceeded is what
// ends the retries. A time-out while starting or finishing leads to the same "cameraCaptureError".
// After the image, the shot still needs cameraStopped to finish.
INSTANTIATE_TEST_SUITE_P(
    FluoShot, TransitionTableTest,
    ::testing::Values(
        TransitionCase{"shotSucceeds",
                       "fluoShot",
                       {"p.fluoContinuousReady", "self.cameraStarted", "p.fluoImageReceived", "self.cameraStopped"},
                       {"initializing", "startAcquiring", "acquiring", "finishing", "finished"},
                       {"initialise", "startAcquiring", "acquire", "finishing", "hasFinished"},
                       "checkReady"},
        TransitionCase{"timeOutsWhileAcquiringAskForRetries",
                       "fluoShot",
                       {"p.fluoContinuousReady", "self.cameraStarted", "p.unexpectedTimeOut", "p.unexpectedTimeOut",
                        "p.fluoImageReceived", "self.cameraStopped"},
                       {"initializing", "startAcquiring", "acquiring", "finishing", "finished"},
                       {"initialise", "startAcquiring", "acquire", "retryTriggeringCameraAndFluo",
                        "retryTriggeringCameraAndFluo", "finishing", "hasFinished"},
                       "checkReady"},
        TransitionCase{
            "retriesUsedUp",
            "fluoShot",
            {"p.fluoContinuousReady", "self.cameraStarted", "p.unexpectedTimeOut", "p.cameraNumberOfReTryExceeded"},
            {"initializing", "startAcquiring", "acquiring", "cameraImageError"},
            {"initialise", "startAcquiring", "acquire", "retryTriggeringCameraAndFluo", "exitCameraImageError"},
            "checkReady"},
        TransitionCase{"timeOutWhileInitializingIsIgnored",
                       "fluoShot",
                       {"p.unexpectedTimeOut", "p.armStopped", "self.cameraStarted"},
                       {"initializing"},
                       {"initialise"},
                       "fluoShot"},
        TransitionCase{"cameraNotStartedInTime",
                       "fluoShot",
                       {"p.fluoContinuousReady", "p.unexpectedTimeOut"},
                       {"initializing", "startAcquiring", "cameraCaptureError"},
                       {"initialise", "startAcquiring", "exitCameraStartCaptureError"},
                       "checkReady"},
        TransitionCase{"cameraStoppedWhileAcquiringIsIgnored",
                       "fluoShot",
                       {"p.fluoContinuousReady", "self.cameraStarted", "self.cameraStopped"},
                       {"initializing", "startAcquiring", "acquiring"},
                       {"initialise", "startAcquiring", "acquire"},
                       "fluoShot"},
        TransitionCase{"cameraNotStoppedInTime",
                       "fluoShot",
                       {"p.fluoContinuousReady", "self.cameraStarted", "p.fluoImageReceived", "p.unexpectedTimeOut"},
                       {"initializing", "startAcquiring", "acquiring", "finishing", "cameraCaptureError"},
                       {"initialise", "startAcquiring", "acquire", "finishing", "exitCameraStartCaptureError"},
                       "checkReady"},
        TransitionCase{"lostWhileFinishing",
                       "fluoShot",
                       {"p.fluoContinuousReady", "self.cameraStarted", "p.fluoImageReceived", "p.disconnected"},
                       {"initializing", "startAcquiring", "acquiring", "finishing", "disconnected"},
                       {"initialise", "startAcquiring", "acquire", "finishing"},
                       "connecting"}),
    [](const ::testing::TestParamInfo<TransitionCase>& info) { return std::string(info.param.name); });

// Same sub-states as the continuous fluorescence preview with one difference to keep: a time-out
// while acquiring is a camera error here and ends the operation. The last rows lose the camera in
// each of the three working sub-states; all of them end in "connecting" with no error signal.
INSTANTIATE_TEST_SUITE_P(
    WhiteLight, TransitionTableTest,
    ::testing::Values(TransitionCase{"previewsUntilStopped",
                                     "whiteLight",
                                     {"p.armStopped", "self.cameraStarted", "p.stopWhiteLight"},
                                     {"initializing", "cameraInit", "acquiring"},
                                     {"initialise", "initialiseCamera", "acquire"},
                                     "checkReady"},
                      TransitionCase{"timeOutWhileAcquiringIsACameraError",
                                     "whiteLight",
                                     {"p.armStopped", "self.cameraStarted", "p.unexpectedTimeOut"},
                                     {"initializing", "cameraInit", "acquiring", "cameraError"},
                                     {"initialise", "initialiseCamera", "acquire", "exitCameraError"},
                                     "checkReady"},
                      TransitionCase{"armNotAtRestInTime",
                                     "whiteLight",
                                     {"p.unexpectedTimeOut"},
                                     {"initializing", "armError"},
                                     {"initialise", "exitArmError"},
                                     "checkReady"},
                      TransitionCase{"cameraNotStartedInTime",
                                     "whiteLight",
                                     {"p.armStopped", "p.unexpectedTimeOut"},
                                     {"initializing", "cameraInit", "cameraError"},
                                     {"initialise", "initialiseCamera", "exitCameraError"},
                                     "checkReady"},
                      TransitionCase{"cameraStartedWhileInitializingIsIgnored",
                                     "whiteLight",
                                     {"self.cameraStarted"},
                                     {"initializing"},
                                     {"initialise"},
                                     "whiteLight"},
                      TransitionCase{"stopWhileStartingTheCameraSaysNoError",
                                     "whiteLight",
                                     {"p.armStopped", "p.stopWhiteLight"},
                                     {"initializing", "cameraInit"},
                                     {"initialise", "initialiseCamera"},
                                     "checkReady"},
                      TransitionCase{"lostWhileInitializing",
                                     "whiteLight",
                                     {"p.disconnected"},
                                     {"initializing", "disconnected"},
                                     {"initialise"},
                                     "connecting"},
                      TransitionCase{"lostWhileStartingTheCamera",
                                     "whiteLight",
                                     {"p.armStopped", "p.disconnected"},
                                     {"initializing", "cameraInit", "disconnected"},
                                     {"initialise", "initialiseCamera"},
                                     "connecting"},
                      TransitionCase{"lostWhilePreviewing",
                                     "whiteLight",
                                     {"p.armStopped", "self.cameraStarted", "p.disconnected"},
                                     {"initializing", "cameraInit", "acquiring", "disconnected"},
                                     {"initialise", "initialiseCamera", "acquire"},
                                     "connecting"}),
    [](const ::testing::TestParamInfo<TransitionCase>& info) { return std::string(info.param.name); });

// The parameter is the object name of the operation, which must also be a key of startSignals().
class ReEntryTest : public OperationStateTest, public ::testing::WithParamInterface<const char*>
{
};

TEST_P(ReEntryTest, AnOperationStartsAgainFromInitializing)
{
    const std::string name = GetParam();
    QState* state = operation(name);
    ASSERT_NE(state, nullptr);
    // reachIdle() at the end of the loop empties both records, so the second pass sees only its
    // own entries. A machine that remembered its last sub-state would show something other than
    // "initializing" first in that pass.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        input("p." + startSignals().at(name));
        ASSERT_TRUE(probe->waitActive(state));
        // One step on, then out through an error: the next run must not resume where this one ended.
        input(name == "fluoShot" ? "p.fluoContinuousReady" : "p.armStopped");
        // The time-out hits a different sub-state in each operation: "waitForArmLaunched" for
        // holoContinuous, "cameraInit" for fluoContinuous and whiteLight, "startAcquiring" for
        // fluoShot. All of these end in an error sub-state and return to "checkReady".
        input("p.unexpectedTimeOut");
        ASSERT_TRUE(probe->waitActive(d->checkReady));
        const std::vector<std::string> path = subStatePath(state);
        // Guards the front() call below, which is undefined on an empty vector.
        ASSERT_FALSE(path.empty());
        EXPECT_EQ(path.front(), "initializing");
        EXPECT_EQ(outputs->names().front(), "initialise");
        reachIdle();
    }
}

// No name generator is given, so GoogleTest numbers these tests in the order of the list.
INSTANTIATE_TEST_SUITE_P(Operations, ReEntryTest,
                         ::testing::Values("holoContinuous", "fluoContinuous", "fluoShot", "whiteLight"));

// Inspects the state tree without starting any operation. The names matter because the other tests
// find states and build paths by object name, so renaming a sub-state has to be followed in this
// table and in the transition tables.
TEST_F(OperationStateTest, OperationsHaveTheirNamedSubStatesStartingFromInitializing)
{
    const std::map<std::string, std::set<std::string>> expected{
        {"holoContinuous",
         {"initializing", "waitForArmLaunched", "startAcquiring", "acquiring", "armError", "cameraError",
          "disconnected"}},
        {"fluoContinuous", {"initializing", "cameraInit", "acquiring", "armError", "cameraError", "disconnected"}},
        {"fluoShot",
         {"initializing", "startAcquiring", "acquiring", "finishing", "finished", "cameraImageError",
          "cameraCaptureError", "disconnected"}},
        {"whiteLight", {"initializing", "cameraInit", "acquiring", "armError", "cameraError", "disconnected"}}};
    for (const auto& [name, children] : expected) {
        SCOPED_TRACE(name);
        QState* state = operation(name);
        ASSERT_NE(state, nullptr);
        std::set<std::string> finals;
        std::set<std::string> all;
        for (const QAbstractState* child : state->findChildren<QAbstractState*>(Qt::FindDirectChildrenOnly)) {
            all.insert(child->objectName().toStdString());
            // The kind is read from the object's type, as only entering a QFinalState makes the
            // parent state report that it has finished. An error sub-state turned into a plain
            // QState would leave the operation stuck in it.
            if (qobject_cast<const QFinalState*>(child) != nullptr) {
                finals.insert(child->objectName().toStdString());
            }
        }
        // Comparing whole sets catches a missing sub-state as well as an added one; a child
        // without an object name shows up as an empty string and fails too.
        EXPECT_EQ(all, children);
        ASSERT_NE(state->initialState(), nullptr);
        EXPECT_EQ(state->initialState()->objectName(), "initializing");
        for (const std::string& child : children) {
            // "armError", "disconnected" and "finished" must be final, while "finishing" must not
            // be, as the shot still waits there for the camera to stop.
            const bool isFinal = child.ends_with("Error") || child == "disconnected" || child == "finished";
            EXPECT_EQ(finals.contains(child), isFinal) << child;
        }
    }
}

// --- With the emulated camera --------------------------------------------------------------------

/// The camera part of the microscope implementation's answers, over the emulated camera: the
/// steps start and stop its capture, and its grab reports are the states' camera inputs. The arm
/// and the light sources are answered at once.
class EmulatedCameraTest : public OperationStateTest
{
protected:
    /// Installs the emulated camera steered by the controller.
    virtual void registerEmulation(const std::shared_ptr<MockCameraController>& controller)
    {
        registerCameraDeviceMock(controller);
    }
    /// On the device thread, once the camera exists and before the machine starts.
    virtual void createOtherDevices() {}
    /// After the machine started and before the camera is configured.
    virtual void bringUpOtherDevices() {}

    void beforeMachineStarts() override
    {
        // The mock data and the emulation are set up before the camera is created, so that the
        // factory call below already meets them.
        zv::devices::testing::useCameraMockData();
        registerEmulation(std::make_shared<MockCameraController>(hologramCount));
        camera = createCameraDevice(*d->running, zv::appConfig::AcquisitionConfig{});
        CameraDeviceEvents* events = &camera->events();
        // Single shot because a promise can be fulfilled once: a second ready event would make
        // set_value() throw on the device thread.
        QObject::connect(
            events, &DeviceEvents::ready, d, [this] { cameraReady.set_value(); }, Qt::SingleShotConnection);
        // With d as context the counter is advanced on the device thread, while waitForFrames()
        // reads it from the test thread; hence the lock around it.
        QObject::connect(events, &CameraDeviceEvents::newImage, d, [this] {
            std::lock_guard lock(m_framesMutex);
            ++m_frames;
            m_framesChanged.notify_all();
        });
        wireWhiteLight(*events);
        wireShot(*events);
        createOtherDevices();
    }

    void beforeShutdown() override
    {
        // Released here, on the device thread that created it, and before the mocks it works with
        // are unregistered.
        camera.reset();
        unregisterAllSerialMocks();
    }

    void SetUp() override
    {
        // Runs beforeMachineStarts() on the way, so the camera exists afterwards. A fatal failure
        // in the base only returns from the base function, which is why the camera is checked
        // before it is used.
        OperationStateTest::SetUp();
        ASSERT_NE(camera, nullptr);
        // Comes before the camera's configuration, so a fixture with a control unit has that unit
        // ready first.
        bringUpOtherDevices();
        microscope->runAndWait([this] {
            const CameraSettings settings;
            camera->configure(settings, settings, settings, settings);
        });
        // The event may come before or after this call; the promise keeps the result either way.
        // get_future() may be called only once per promise, so nothing else should take it.
        auto ready = cameraReady.get_future();
        ASSERT_EQ(ready.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    }

    /// Waits until count more frames than now have arrived on the device thread.
    bool waitForFrames(int count)
    {
        std::unique_lock lock(m_framesMutex);
        // The target is relative to the frames already counted: with 5 so far and a count of 3, it
        // waits for the total to reach 8. Frames from before the call therefore never satisfy it.
        const int target = m_frames + count;
        // The predicate is checked before sleeping and after each wake-up, so neither a frame that
        // has just arrived nor a spurious wake-up matters. The result is false if the frames do
        // not come in time.
        return m_framesChanged.wait_for(lock, std::chrono::seconds(10), [&] { return m_frames >= target; });
    }

    // Asks on the device thread, after whatever that thread is executing at the moment, so the
    // answer is not taken in the middle of a step.
    bool capturing()
    {
        bool on = false;
        microscope->runAndWait([this, &on] { on = camera->isCapturing(); });
        return on;
    }

    // Handed to the mock controller and used by the hologram test to turn a number of sets into a
    // number of frames.
    static constexpr std::size_t hologramCount = 3;
    std::unique_ptr<ICameraDevice> camera;
    std::promise<void> cameraReady;
    // Written before fluoImageReceived is posted, so a test that has waited for the end of the
    // shot may read it without a lock.
    std::pair<int, int> shotImageSize; // (height, width), written on the device thread

    // Takes a signal without arguments by member pointer, so a wrong name fails to compile, unlike
    // the string steps of input().
    void postToDevice(void (Morvane_P::*signal)())
    {
        // Queued, as the devices answer: the step that asked is finished first.
        QMetaObject::invokeMethod(
            d, [p = d, signal] { (p->*signal)(); }, Qt::QueuedConnection);
    }

private:
    // Closes the loop that the table tests drive by hand: initialise is answered with armStopped,
    // initialiseCamera starts the capture, and the camera's grabStarted comes back as
    // cameraStarted, which moves the state on to "acquiring".
    void wireWhiteLight(CameraDeviceEvents& events)
    {
        state::WhiteLight* state = d->whiteLight;
        QObject::connect(state, &state::WhiteLight::initialise, d, [this] { postToDevice(&Morvane_P::armStopped); });
        QObject::connect(state, &state::WhiteLight::initialiseCamera, d, [this] {
            // The mode is set before the capture is switched on, so the first frames already
            // belong to the white-light preview.
            camera->setMode(CameraMode::WhiteLight);
            camera->setCapture(true);
        });
        // Tied to leaving the state rather than to the stop input, so the capture also ends after
        // an error or a lost camera, for which the state has no common output signal.
        QObject::connect(state, &QState::exited, d, [this] { camera->setCapture(false); });
        QObject::connect(&events, &CameraDeviceEvents::grabStarted, state, &state::WhiteLight::cameraStarted);
    }

    // Answers the steps of a shot: initialise with fluoContinuousReady, startAcquiring by starting
    // the capture, acquire with the next image, and finishing by stopping the capture. The
    // camera's own grab reports supply cameraStarted and cameraStopped.
    void wireShot(CameraDeviceEvents& events)
    {
        state::FluoOne* state = d->fluoShot;
        QObject::connect(state, &state::FluoOne::initialise, d,
                         [this] { postToDevice(&Morvane_P::fluoContinuousReady); });
        QObject::connect(state, &state::FluoOne::startAcquiring, d, [this] {
            camera->setFluoParameters(
                FluoParameters(FluoChannel::GFP, 1, FluoParameters::Seconds(0.001), 0, 0, DistanceMicrometres(0.0)));
            camera->setMode(CameraMode::Fluorescence);
            camera->setCapture(true);
        });
        // Frames that arrive before the state is acquiring are ignored, as the flag is still false
        // then.
        QObject::connect(state, &state::FluoOne::acquire, d, [this] { m_shotWaitsForImage = true; });
        QObject::connect(&events, &CameraDeviceEvents::newImage, d, [this](const PlaneData<unsigned char>& image) {
            if (m_shotWaitsForImage) {
                // Cleared on the first image, so a camera that keeps delivering frames yields one
                // fluoImageReceived and one recorded size for each acquire.
                m_shotWaitsForImage = false;
                shotImageSize = {image.height(), image.width()};
                postToDevice(&Morvane_P::fluoImageReceived);
            }
        });
        QObject::connect(state, &state::FluoOne::finishing, d, [this] { camera->setCapture(false); });
        QObject::connect(&events, &CameraDeviceEvents::grabStarted, state, &state::FluoOne::cameraStarted);
        // The state stays in "finishing" until this report arrives; without the connection, the
        // shot could leave it only through a time-out or a lost camera.
        QObject::connect(&events, &CameraDeviceEvents::grabStopped, state, &state::FluoOne::cameraStopped);
    }

    std::mutex m_framesMutex;
    std::condition_variable m_framesChanged;
    int m_frames = 0;
    bool m_shotWaitsForImage = false; // device thread only
};

TEST_F(EmulatedCameraTest, WhiteLightPreviewsTheCameraFramesUntilStopped)
{
    input("p.startWhiteLight");
    // From here on the test sends nothing but the stop: the fixture's wiring has supplied
    // armStopped and cameraStarted.
    ASSERT_TRUE(probe->waitEntries("acquiring", 1));
    EXPECT_TRUE(waitForFrames(3));
    EXPECT_TRUE(capturing());
    input("p.stopWhiteLight");
    ASSERT_TRUE(probe->waitActive(d->checkReady));
    // The state's exited signal, which stops the capture, is emitted before the machine enters
    // "checkReady", so no further wait is needed.
    EXPECT_FALSE(capturing());
    EXPECT_EQ(subStatePath(d->whiteLight), (S{"initializing", "cameraInit", "acquiring"}));
    EXPECT_EQ(outputs->names(), (S{"initialise", "initialiseCamera", "acquire"}));
}

TEST_F(EmulatedCameraTest, AShotEndsWhenTheCameraReportsItsCaptureStopped)
{
    // The single input of this test. Every later step, up to the return to "checkReady", comes
    // from the camera and the answers in wireShot().
    input("p.startFluoShot");
    ASSERT_TRUE(probe->waitActive(d->checkReady));
    EXPECT_FALSE(capturing());
    EXPECT_EQ(subStatePath(d->fluoShot), (S{"initializing", "startAcquiring", "acquiring", "finishing", "finished"}));
    EXPECT_EQ(outputs->names(), (S{"initialise", "startAcquiring", "acquire", "finishing", "hasFinished"}));
    // The image that ended the wait is a fluorescence frame of the mock data, not a white-light one.
    EXPECT_EQ(shotImageSize, std::make_pair(512, 512));
    EXPECT_FALSE(log.contains("not supported"));
}

/// The camera coupled with the emulated control unit as the real pair behaves: while the arm
/// rotates and the camera grabs holograms, the unit reports a full turn after every set of
/// holograms; before that, the free arm's own turns. The arm steps are answered through the
/// control unit, the camera steps through the camera.
class EmulatedInstrumentTest : public EmulatedCameraTest
{
protected:
    void registerEmulation(const std::shared_ptr<MockCameraController>& controller) override
    {
        // The same controller is given to both halves, which is what couples the unit's turns to
        // the camera's holograms.
        registerConnectedCameraControlMock(std::make_shared<MockSerialPortController>(), controller, ZvModel::ZVK2);
    }

    void createOtherDevices() override
    {
        control = createZVControlDevice(*d->running, zv::appConfig::AcquisitionConfig{}, acceptAllZvModels,
                                        std::chrono::seconds(1), std::chrono::milliseconds(100));
        ASSERT_NE(control, nullptr);
        ZVControlDeviceEvents* events = &control->events();
        // Single shot for the same reason as the camera's ready event: each promise accepts one
        // value only.
        QObject::connect(
            events, &ZVControlDeviceEvents::connectedToDevice, d,
            [this](const QString&, bool) { controlIdentified.set_value(); }, Qt::SingleShotConnection);
        QObject::connect(
            events, &DeviceEvents::ready, d, [this] { controlReady.set_value(); }, Qt::SingleShotConnection);
        QObject::connect(events, &ZVControlDeviceEvents::armStopped, d, [this] { emit d->armStopped(); });
        // The arm's free turns and its turns during the acquisition arrive as the same input. The
        // state tells them apart by its sub-state: the first one ends "waitForArmLaunched", and
        // those seen while acquiring are repeated as outputs.
        QObject::connect(events, &ZVControlDeviceEvents::fullTurn, d, [this] { emit d->armTurn(); });

        state::HoloContinuous* state = d->holoContinuous;
        // Asking for a position brings the arm to rest; the armStopped report that follows lets
        // the state leave "initializing".
        QObject::connect(state, &state::HoloContinuous::initialise, d, [this] { control->arm().moveTo(0); });
        QObject::connect(state, &state::HoloContinuous::waitForArmLaunched, d, [this] { control->arm().rotate(1.0); });
        QObject::connect(state, &state::HoloContinuous::startAcquiring, d, [this] {
            camera->setMode(CameraMode::Acquisition);
            camera->setCapture(true);
        });
        // Undoes both things the earlier steps began: the camera's capture and the arm's rotation.
        QObject::connect(state, &state::HoloContinuous::stopAcquiring, d, [this] {
            camera->setCapture(false);
            control->arm().rotate(0.0);
        });
        QObject::connect(&camera->events(), &CameraDeviceEvents::grabStarted, state,
                         &state::HoloContinuous::cameraStarted);
    }

    void bringUpOtherDevices() override
    {
        // The order is fixed: the unit is identified, then it is given its configuration, and only
        // then does it report ready. The device was created back in the base SetUp(), so it may
        // have been identified already; the promise holds that result.
        auto identified = controlIdentified.get_future();
        ASSERT_EQ(identified.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        microscope->runAndWait([this] {
            Configuration configuration;
            configuration.serial = mockSerialNumber();
            control->applyConfiguration(configuration);
        });
        // Configured once the unit said READY and echoed the synchronisation that follows.
        auto ready = controlReady.get_future();
        ASSERT_EQ(ready.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    }

    void beforeShutdown() override
    {
        // The control unit goes before the base hook, which releases the camera and then
        // unregisters the serial mocks, so both devices are gone when the mocks are removed.
        control.reset();
        EmulatedCameraTest::beforeShutdown();
    }

    std::unique_ptr<IZVControlDevice> control;
    std::promise<void> controlIdentified;
    std::promise<void> controlReady;
};

TEST_F(EmulatedInstrumentTest, HologramsAreAcquiredTurnAfterTurnUntilStopped)
{
    input("p.startHoloContinuous");
    ASSERT_TRUE(probe->waitEntries("acquiring", 1));
    // Each turn while acquiring is a set of holograms grabbed by the camera.
    EXPECT_TRUE(waitForFrames(3 * static_cast<int>(hologramCount)));
    // The unit reports its turns on its own line, which may trail the camera's frames.
    const auto turnsSeen = [this] {
        // Works on a fresh copy for each poll, since the device thread is still adding names.
        const S names = outputs->names();
        return std::count(names.begin(), names.end(), "armTurn") >= 2;
    };
    EXPECT_TRUE(zv::waitTimeout(turnsSeen, 10000, 5));
    input("p.stopHoloContinuous");
    ASSERT_TRUE(probe->waitActive(d->checkReady));
    EXPECT_FALSE(capturing());
    EXPECT_EQ(subStatePath(d->holoContinuous),
              (S{"initializing", "waitForArmLaunched", "startAcquiring", "acquiring"}));
    // How many turns fit in before the stop depends on timing, so the list cannot be compared as a
    // whole. The fixed start, the last signal and the stretch between them are checked separately.
    const S names = outputs->names();
    // Keeps the iterator arithmetic below within the list: even with just six names, begin() + 4
    // lies before end() - 1.
    ASSERT_GE(names.size(), 6u);
    EXPECT_EQ(S(names.begin(), names.begin() + 4),
              (S{"initialise", "waitForArmLaunched", "startAcquiring", "acquire"}));
    EXPECT_EQ(names.back(), "stopAcquiring");
    // With two turns the list has seven names: four from the start, the turns at indices 4 and 5,
    // and stopAcquiring at 6. The range then holds exactly the two turns.
    const S turns(names.begin() + 4, names.end() - 1);
    EXPECT_GE(turns.size(), 2u);
    // Every name in the middle must be a turn, so an error or a second start between them would
    // fail. The cast is there because std::count returns a signed number and size() an unsigned
    // one.
    EXPECT_EQ(std::count(turns.begin(), turns.end(), "armTurn"), static_cast<long>(turns.size()));
}

} // namespace
} // namespace zv::devices::test

#include "OperationStatesTest.moc"
