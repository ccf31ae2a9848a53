#pragma once

// The private part of the acquisition Api: the machine "acquisitionMachine" with one state per
// instrument activity (so that one activity runs at a time and every request is taken by the
// current state or ignored), the signals its transitions listen to, the checks of an acquisition
// request, and the well-plate catalogue that follows the motorised stage.
//
// Threads: the thread of the Api, like the machine and its states.

#include <acquisition/FocusMap.h>
#include <acquisition/procedures/CustomAcquisitionParameters.h>

#include <definitions/acquisition/FocusInfo.h>
#include <definitions/acquisition/ParametrizedArea.h>
#include <definitions/acquisition/SetupMetadata.h>
#include <definitions/fluo/FluoParameters.h>
#include <definitions/stage/LocationList.h>
#include <definitions/stage/WellPlate.h>
#include <definitions/stage/WellplateCatalogue.h>

#include <QObject>

#include <boost/filesystem/path.hpp>

#include <memory>

namespace zv {
class Callbacks;
class TraceableFinalState;
class TraceableState;
class TraceableStateMachine;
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

namespace zv::acquisition {

class AcquisitionState;
class FluoSetupState;
class FluoShotState;
class HardwareAutofocusShotState;
class HardwareAutofocusState;
class IReconstructionProvider;
class OfflineReconstructionState;
class SensitivityCalibrationState;
class WaitForReconnectionState;
class WhiteLightState;

class Api_P : public QObject
{
    Q_OBJECT
public:
    /// Builds every state; the Api sets the initial state, wires and starts the machine.
    Api_P(const zv::Callbacks& callbacks, const zv::appConfig::AppConfig& configuration,
          zv::devices::Morvane& microscope, zv::framedata::IImageDispatcher& dispatcher,
          std::unique_ptr<IReconstructionProvider> reconstructionProvider);
    ~Api_P() override;

    /// The checks of a request before the focus check, in their order; zv::ValidationError with the
    /// message of the first that fails.
    void checkRequest(const boost::filesystem::path& savePath, const ParametrizedAreaList& areas,
                      const zv::LocationList& locations, const zv::WellPlate& wellplate, bool autofocus) const;

    zv::devices::Morvane* microscope;
    zv::TraceableStateMachine* machine;
    zv::TraceableState* waitForDevice;
    zv::TraceableState* idle;
    zv::TraceableState* idleCantAcquire;
    WhiteLightState* whiteLight;
    FluoShotState* fluoShot;
    FluoSetupState* fluoSetup;
    HardwareAutofocusShotState* hardwareAutofocusShot;
    HardwareAutofocusState* hardwareAutofocus;
    SensitivityCalibrationState* sensitivityCalibration;
    AcquisitionState* acquiring;
    WaitForReconnectionState* waitForReconnection;
    OfflineReconstructionState* offlineReconstruction;
    zv::TraceableState* exiting;
    zv::TraceableFinalState* finalState;
    bool exitRequested = false;
    double gridscanOverlap;
    zv::WellPlate* wellplate = nullptr;
    zv::stage::WellplateCatalogue catalogue;

signals:
    void startWhiteLight();
    void takeFluoShot(const zv::FluoParameters& parameters);
    void startFluoSetup(const zv::FluoParameters& parameters);
    void stopFluoSetup();
    void takeHardwareAutofocusShot();
    void requestHardwareAutofocus(const zv::FocusInfo::Coordinates& spotReference);
    void requestSensitivityCalibration();
    void startAcquisition(const zv::SetupMetadata& setup, const zv::FocusMap& focus);
    void startCustomAcquisition(const zv::acquisition::procedure::CustomAcquisitionParameters& parameters,
                                const zv::FocusMap& focus);
    void offlineReconstructionRequested();
    void ZVNotReady();
    void ZVReady();
    void requestExit();
};

} // namespace zv::acquisition
