#pragma once

// The one entry point of the acquisition library. The system assembly creates it once the
// microscope exists; user interfaces and scripting modules start and stop every instrument
// activity through it, ask for request validation and duration estimates, and follow the
// acquisition machine through read-only pointers to its states.
//
//   startAcquiring -> validateSettings (checks in order) -> Api_P::startAcquisition
//     -> machine "acquisitionMachine": idle -> "RiFluoAcquisition" -> offline reconstruction or
//        wait for reconnection -> idle
//   start/stop operations -> Api_P signals -> taken by the current state, or ignored
//   requestExit -> exiting (at once, or at the next idle) -> microscope onExit -> exited -> final
//
// Threads: the Api, its private part, the machine and its states live on the thread that built
// the Api (the applications' main thread); every operation is called there. The microscope lives
// on its device thread: its signals arrive queued, exit and fluorescence configuration changes
// are posted to it, the other queries are answered on the calling thread.

#include <acquisition/AcquisitionPlan.h>
#include <acquisition/MachineActivity.h>
#include <acquisition/RunPhase.h>
#include <acquisition/acquisition_utils.h>

#include <definitions/MicroscopeDescription.h>
#include <definitions/acquisition/FocusInfo.h>
#include <devices/CapabilitiesDescription.h>
#include <devices/AutofocusLaserSettings.h>

#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace zv {
class AcquisitionSettings;
class Callbacks;
class FluoParameters;
struct FocusMap;
class SetupMetadata;
class TraceableFinalState;
class TraceableState;
class WellPlate;
} // namespace zv

namespace zv::appConfig {
class AppConfig;
}

namespace zv::devices {
class Morvane;
}

namespace zv::framedata {
class IImageDispatcher;
}

namespace zv::stage {
class WellplateCatalogue;
}

namespace zv::acquisition {

class AcquisitionState;
class Api_P;
class FluoSetupState;
class FluoShotState;
class HardwareAutofocusShotState;
class HardwareAutofocusState;
class IReconstructionProvider;
class OfflineReconstructionState;
class SensitivityCalibrationState;
class StageControl;
class WaitForReconnectionState;
class WhiteLightState;

namespace procedure {
struct CustomAcquisitionParameters;
}

class Api : public QObject
{
    Q_OBJECT
public:
    /// callbacks and microscope must outlive the Api; the configuration is read here only. With
    /// enableAcquisition false (the microscope switched off) or in a secondary instance, the
    /// machine rests in "idleCantAcquire" until exit. The machine starts once the event loop runs.
    Api(const zv::Callbacks& callbacks, const zv::appConfig::AppConfig& configuration, zv::devices::Morvane& microscope,
        zv::framedata::IImageDispatcher& dispatcher, std::unique_ptr<IReconstructionProvider> reconstructionProvider,
        bool enableAcquisition, bool primaryInstance, QObject* parent = nullptr);
    ~Api() override;

    /// Validates, then starts in idle. zv::ValidationError with the reason of a refusal.
    void startAcquiring(const zv::SetupMetadata& setup, const zv::FocusMap& focus);
    /// The one call that starts a standard run from wherever the machine rests. In idle it is
    /// startAcquiring (a refusal throws zv::ValidationError). In a live mode (the white light, the
    /// fluorescence set-up) or while the machine waits for the microscope, it reports
    /// RunPhase::ReachingIdle, leaves the live mode and waits for idle within IDLE_WAIT_LIMIT, then
    /// starts; a refusal or a machine that did not come to idle is RunPhase::Failed with its text.
    /// While another activity runs it refuses as startAcquiring does ("Not in idle state").
    void run(const zv::SetupMetadata& setup, const zv::FocusMap& focus);
    /// A caller's program, validated with autofocus exactly when it holds an AutofocusAction; an
    /// empty program, or a call outside idle, is logged and starts nothing.
    void startAcquiring(const procedure::CustomAcquisitionParameters& parameters, const zv::FocusMap& focus);
    /// The checks of a request in their order; the first that fails throws zv::ValidationError
    /// with its message. Nothing is logged and nothing changes.
    void validateSettings(const zv::AcquisitionSettings& settings, const zv::FocusMap& focus) const;
    /// What a standard run of the settings does on this microscope (its autofocus decides the
    /// plan's); nothing is checked.
    AcquisitionPlan plan(const zv::AcquisitionSettings& settings) const;
    /// For the microscope's model; zero for a model without timing coefficients.
    EstimatedDuration estimatedDuration(const zv::AcquisitionSettings& settings);

    void startWhiteLight();
    void stopWhiteLight();
    void startFluoSetup(const zv::FluoParameters& parameters);
    void stopFluoSetup();
    void updateFluoParameters(const zv::FluoParameters& parameters);
    void takeFluoShot(const zv::FluoParameters& parameters);
    /// On the microscope's thread; announces the new capabilities when the configuration changed.
    void changeFluoConfiguration(const QString& configurationName);
    void takeHardwareAutofocusShot();
    void requestHardwareAutofocus(const zv::FocusInfo::Coordinates& spotReference) const;
    void calibrateSensitivity();
    void startOfflineReconstruction(const std::vector<std::chrono::duration<double>>& frameTimes);
    void abortAcquisition();
    /// Stops offline reconstruction from starting more, aborts a running acquisition and takes the
    /// machine to exiting (from acquiring and offline reconstruction once they reach idle); the
    /// machine is final once the microscope reports exited.
    void requestExit();
    void printStateMachine() const;

    zv::MicroscopeDescription description();
    zv::devices::CapabilitiesDescription capabilities();
    zv::devices::AutofocusLaserSettings hwafSettings();
    bool hasHardwareAutofocus() const;
    double getWLGain() const;
    void updateAndSetWLGain(double gain);
    double gridscanOverlap() const;
    /// Not owned: the caller keeps the plate alive; null clears it.
    void setWellplate(zv::WellPlate* plate);
    zv::WellPlate* wellplate() const;
    /// Follows the presence of the motorised stage.
    const zv::stage::WellplateCatalogue& wellplateCatalogue() const;
    std::unique_ptr<StageControl> stageControl();

    // The machine's states, valid as long as the Api lives.
    const zv::TraceableState* waitForDeviceState() const;
    const zv::TraceableState* idleState() const;
    const zv::TraceableState* idleCantAcquireState() const;
    const zv::TraceableState* exitingState() const;
    const zv::TraceableFinalState* finalState() const;
    const WhiteLightState* whiteLightState() const;
    const FluoSetupState* fluoSetupState() const;
    const FluoShotState* fluoShotState() const;
    const HardwareAutofocusShotState* hardwareAutofocusShotState() const;
    const HardwareAutofocusState* hardwareAutofocusState() const;
    const SensitivityCalibrationState* sensitivityCalibrationState() const;
    AcquisitionState* acquiringState();
    const AcquisitionState* acquiringState() const;
    OfflineReconstructionState* offlineReconstructionState();
    const OfflineReconstructionState* offlineReconstructionState() const;
    WaitForReconnectionState* waitForReconnectionState();
    const WaitForReconnectionState* waitForReconnectionState() const;

signals:
    /// Each phase of a run as it begins (see RunPhase.h), from the machine's own states: reason is
    /// empty but for Failed (the storage failure, the refusal, "The acquisition was aborted", the
    /// reconstruction's error, or why idle was not reached). Emitted on the Api's thread.
    void runPhaseChanged(zv::acquisition::RunPhase phase, QString reason);
    /// The machine reached (true) or left (false) one of its rests (see MachineActivity.h), as it
    /// enters or leaves the rest's state; emitted on the Api's thread.
    void restChanged(zv::acquisition::MachineRest rest, bool reached);
    /// An activity other than a run began (true) or ended (false), as the machine enters or
    /// leaves the activity's state; emitted on the Api's thread.
    void activityChanged(zv::acquisition::Activity activity, bool begun);
    void morvaneDescriptionChanged(zv::MicroscopeDescription description);
    void morvaneCapabilitiesChanged(zv::devices::CapabilitiesDescription capabilities);

private:
    void wireMachine(const zv::Callbacks& callbacks, bool primaryInstance, const std::string& cantAcquireReason);
    void wireRunPhases();
    void wireRestsAndActivities();

    Api_P* d;
};

} // namespace zv::acquisition
