#pragma once

// The private part of the microscope object: everything that lives on the device thread. It owns
// the device thread, the top state machine with all its states, the stage device, the holograms
// analyser and the disconnection catcher through which device work runs, and the settings that
// the operation states read.
//
// Threads: constructed on the creating thread, which starts the device thread at once; the
// implementation then moves its facade (and with it this object, the machine and every state) to
// the device thread. From then on the machine, the states and the devices are touched only there:
// other threads hand work over with runOnDeviceThread or runIfMotionless, which never wait.
// isStageMoving and isStateActive may be asked from any thread (atomic mirrors of the states).
// The members are the device layer's shared state: the implementation and the facade read and
// write them directly, on the device thread.

#include <devices/AutofocusLaserSettings.h>
#include <devices/AutofocusSensitivity.h>
#include <devices/support/HologramsAnalyser.h>
#include <devices/utils/DisconnectionCatcher.h>

#include <algochain/bestFocusFinder/VolumeGeneratorType.h>
#include <definitions/BandPass1024.h>
#include <definitions/acquisition/FocusInfo.h>
#include <definitions/algorithm/AlgorithmSettings.h>
#include <definitions/fluo/FluoParameters.h>
#include <foundation/CallOn.h>
#include <zvtools/TState.h>
#include <zvtools/ZVError.h>

#include <QFutureWatcher>
#include <QObject>
#include <QThread>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

class QAbstractState;
class QThread;

namespace zv::appConfig {
class AppConfig;
}

namespace zv::devices {

class ICalibrationHelper;
class IMotorisedStageDevice;

namespace state {
class AutofocusState2;
class DacTuningState;
class FluoContinuous;
class FluoOne;
class HardwareAutofocusSnapshotState;
class HardwareAutofocusState;
class HoloContinuous;
class HoloOneState;
class SensitivityCalibration;
class WhiteLight;
namespace calibstate {
class CalibrationCheckingState;
class CalibrationFromExisting;
class FullCalibrationState;
} // namespace calibstate
} // namespace state

/// The kinds of autofocus that initializeAutofocus wires.
enum class AutofocusType : int
{
    None = 0,     // a start request visits the autofocus state and returns to idle
    Software = 1, // hologram sets at several heights
    Hardware = 2, // the laser spot
};

class Morvane_P : public QObject
{
    Q_OBJECT
public:
    /// Builds the machine and its states, creates the stage device and starts the device thread.
    Morvane_P(QObject* parent, const zv::appConfig::AppConfig& config,
              const std::function<zv::BandPass1024()>& bandPassProvider);
    ~Morvane_P() override;

    /// Wires the transitions of the top machine; once, after the other devices exist.
    void setupStateMachine();
    /// Starts the machine from this object's event loop, two passes after the call.
    void startStateMachine();
    /// Hands the calibration helper to the states that need it and wires the autofocus of the type
    /// (AutofocusType's values; any other value wires none). On the device thread. Called again
    /// (another instrument was configured), it hands the new helper over; the machine keeps the
    /// transitions of the first type.
    void initializeAutofocus(const std::shared_ptr<ICalibrationHelper>& calibrationHelper, int type);

    /// On the device thread: runs the work before returning. From another thread while the device
    /// thread runs: posts it and returns at once. A lost device ends the work and is recorded; any
    /// other exception is logged and reported as the facade's unexpectedError, never thrown.
    void runOnDeviceThread(std::function<void()> work);
    /// How long a caller on another thread waits for the answer of work it handed over with
    /// runOnDeviceThread, and how long the implementation's destructor waits for the device thread
    /// to hand the objects back.
    static constexpr std::chrono::milliseconds ANSWER_WAIT{2000};
    /// Asks the device thread for query's value, waiting up to ANSWER_WAIT: run as the work of
    /// runOnDeviceThread (at once on the device thread or while it does not run; a lost device goes
    /// to the catcher, any other failure is logged and reported). std::nullopt when the query failed
    /// or was dropped, or when no answer came in time (a device thread that is stopping or held up:
    /// noAnswer, when given, is called then).
    template <typename T>
    std::optional<T> askDeviceThread(std::function<T()> query, const std::function<void()>& noAnswer = {});
    /// As runOnDeviceThread, but when the work comes to run while the stage moves it is dropped
    /// with the error log "Cannot send <name> signals while stage is moving".
    void runIfMotionless(std::function<void()> work, const std::string& name);
    void resetAutofocusVolGenerator();
    void setupAutofocusVolGenerator(const zv::AlgorithmSettings& settings, zv::VolumeGeneratorType type);

    /// Logs a failure that escaped device work or an operation state's handler and reports it as
    /// the facade's unexpectedError (UnexpectedDeviceError with the text). On the device thread.
    void reportUnexpected(const std::string& what);
    /// The unexpectedError half of reportUnexpected, for a failure a guard has logged already.
    void signalUnexpected(const std::string& what);

    /// work with every failure but a lost device logged and reported (reportUnexpected) instead of
    /// thrown; a lost device passes through to the catcher.
    std::function<void()> guarded(std::function<void()> work);

    /// Any thread.
    bool isStageMoving() const;
    /// Whether a state of the top machine is active, from any thread: mirrored on its entry and
    /// exit. False for a state that is not one of this object's.
    bool isStateActive(const QAbstractState* state) const;
    /// Whether the stage region's state, from any thread, is idle or moving. The region's state is
    /// the one it last entered, so that the moment between the exit of one of its states and the
    /// entry of the next (a movement ending, another starting) reads as the state left, never as
    /// none.
    bool stageRegionAllowsTranslation() const;

    /// Stops the machine and asks the device thread to quit; with wait, waits for it at most
    /// 2000 ms, terminates it past that, and deletes it. Not from the device thread with wait.
    void shutdown(bool wait);

    HologramsAnalyser analyser;
    zv::TraceableStateMachine* machine = nullptr;
    zv::TraceableState* running = nullptr;
    zv::TraceableFinalState* finalState = nullptr;
    zv::TraceableState* motStage = nullptr;
    zv::TraceableState* zvRegion = nullptr;
    zv::TraceableState* stageConnecting = nullptr;
    zv::TraceableState* stageConnectionFailed = nullptr;
    zv::TraceableState* stageIdle = nullptr;
    zv::TraceableState* stageMovingTo = nullptr;
    zv::TraceableState* stageBlocked = nullptr;
    zv::TraceableState* connecting = nullptr;
    zv::TraceableState* checkReady = nullptr;
    zv::TraceableState* idle = nullptr;
    state::WhiteLight* whiteLight = nullptr;
    state::FluoContinuous* fluoContinuous = nullptr;
    state::calibstate::FullCalibrationState* fullCalibration = nullptr;
    state::calibstate::CalibrationCheckingState* calibrationChecking = nullptr;
    state::calibstate::CalibrationFromExisting* calibrationFromExisting = nullptr;
    state::DacTuningState* dacTuning = nullptr;
    state::AutofocusState2* autofocus = nullptr;
    state::HardwareAutofocusState* hardwareAutofocus = nullptr;
    state::HardwareAutofocusSnapshotState* hardwareAutofocusSnapshot = nullptr;
    state::SensitivityCalibration* sensitivityCalibration = nullptr;
    state::FluoOne* fluoShot = nullptr;
    state::HoloOneState* holoOne = nullptr;
    state::HoloContinuous* holoContinuous = nullptr;
    zv::TraceableFinalState* exiting = nullptr;
    QThread* thread = nullptr;
    utils::DisconnectionCatcher catcher;
    std::atomic<bool> abortRequested{false};
    QFutureWatcher<void> calibrationWatcher;
    std::unique_ptr<IMotorisedStageDevice> stage;
    zv::FluoParameters fluoParameters;
    std::map<std::string, double> focusOffsets;
    AutofocusLaserSettings laserSettings;
    AutofocusSensitivity sensitivity;
    AutofocusSensitivity sensitivityReference;
    bool autofocusEnabled = false;
    std::int64_t armTurnTimeMsec = 0;
    std::int32_t cameraCaptureTimeoutMs = 0;
    std::int64_t cameraMaxRetries = 0;
    std::unique_ptr<ZVError> pendingError;
    /// Atomic: shutdown may be called from another thread than the machine's.
    std::atomic<bool> exitRequested{false};
    /// The stage's start and stop reports numbered in the order the stage emits them (on its own
    /// thread): a stop emitted before the machine took the start before it finds no transition yet.
    std::atomic<std::uint64_t> stageReports{0};
    std::atomic<std::uint64_t> lastStageStart{0};
    std::atomic<std::uint64_t> lastStageStop{0};

signals:
    void calibrationParamsSet();
    void opdScanDone();
    void startWhiteLight();
    void stopWhiteLight();
    void startFluoContinuous();
    void stopFluoContinuous();
    void startCalibration();
    void startCalibrationCheck();
    void startCalibrationFromExisting();
    void startDacTuning();
    void startAutofocus(zv::FocusInfo::Coordinates spotReference);
    void startHoloOne();
    void startHoloContinuous();
    void stopHoloContinuous();
    void startFluoShot();
    void startHardwareAutofocusShot();
    void startSensitivityCalibration();
    /// The operation under way is to stop (an abort, the end of the acquisition that asked for
    /// it); emitted on the device thread. Taken by the operations that wait for events rather than
    /// read the abort flag (the hardware autofocus); ignored in idle.
    void operationAbortRequested();
    void armTurn();
    void armStopped();
    void cameraNumberOfReTryExceeded();
    void fluoContinuousReady();
    void fluoImageReceived();
    void hardwareAutofocusReady();
    void hardwareAutofocusImageReceived();
    void exit();
    void unexpectedTimeOut();
    void motorisedStagePresent(bool present);
    void zvReady();
    void disconnected(const ZVError& error) const;
    /// The moving stage state was entered after the move's stop had been reported.
    void stageStopAlreadyReported();

private:
    void createStates(const std::function<zv::BandPass1024()>& bandPassProvider);
    void mirrorActivity(QAbstractState* state);
    void wireStageRegion();
    void recordWhenOutside(const ZVError& error, const QAbstractState* skippedA, const QAbstractState* skippedB);

    // The autofocus type wired by the first initializeAutofocus; device thread.
    std::optional<int> m_autofocusType;
    // Written only while the constructor builds the states; read from any thread afterwards.
    std::map<const QAbstractState*, std::unique_ptr<std::atomic<bool>>> m_activity;
    // The stage region's state last entered; null outside the region.
    std::atomic<const QAbstractState*> m_stageRegionState{nullptr};
};

template <typename T>
std::optional<T> Morvane_P::askDeviceThread(std::function<T()> query, const std::function<void()>& noAnswer)
{
    std::function<std::optional<T>()> work = [this, query = std::move(query)] {
        std::optional<T> answer;
        catcher.run(guarded([&] { answer = query(); }));
        return answer;
    };
    if (QThread::currentThread() == thread || thread == nullptr || !thread->isRunning())
        return work();
    return zv::askThread<std::optional<T>>(this, std::move(work), ANSWER_WAIT, noAnswer).value_or(std::nullopt);
}

} // namespace zv::devices
