// What the interface tells every front end of its machine: a run's phases, the rests it reaches
// and the activities it begins and ends, each told once from the states.

#include "acquisition/Api.h"
#include "impl/Api_P.h"
#include "acquisition/state/AcquisitionState.h"
#include "acquisition/state/FluoSetupState.h"
#include "acquisition/state/FluoShotState.h"
#include "acquisition/state/HardwareAutofocusShotState.h"
#include "acquisition/state/HardwareAutofocusState.h"
#include "acquisition/state/OfflineReconstructionState.h"
#include "acquisition/state/SensitivityCalibrationState.h"
#include "acquisition/state/WaitForReconnectionState.h"
#include "acquisition/state/WhiteLightState.h"

#include <QAbstractState>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace zv::acquisition {

void Api::wireRunPhases()
{
    Api_P* p = d;
    // What ends a run without its archive is known before the state is left, told once it is.
    struct Ending
    {
        QString failure;
        QString reconstructionError;
    };
    const auto ending = std::make_shared<Ending>();
    const auto tell = [this](RunPhase phase, const QString& reason = QString()) {
        emit runPhaseChanged(phase, reason);
    };
    connect(p->acquiring, &QAbstractState::entered, this, [ending, tell] {
        ending->failure.clear();
        tell(RunPhase::Calibrating);
    });
    connect(p->acquiring, &AcquisitionState::acquisitionAcquiring, this, [tell] { tell(RunPhase::Acquiring); });
    connect(p->acquiring, &AcquisitionState::acquisitionFinishing, this, [tell] { tell(RunPhase::Finishing); });
    connect(p->acquiring, &AcquisitionState::acquisitionAbortedSkipOfflineReconstruction, this, [p, ending] {
        const std::string storage = p->acquiring->storageFailure();
        const std::string refusal = p->acquiring->refusal();
        ending->failure = QString::fromStdString(!storage.empty()   ? storage
                                                 : !refusal.empty() ? refusal
                                                                    : std::string("The acquisition was aborted"));
    });
    connect(p->acquiring, &QAbstractState::exited, this, [ending, tell] {
        tell(ending->failure.isEmpty() ? RunPhase::AcquisitionEnded : RunPhase::Failed, ending->failure);
    });
    connect(p->waitForReconnection, &QAbstractState::entered, this, [tell] { tell(RunPhase::WaitingForReconnection); });
    connect(p->offlineReconstruction, &QAbstractState::entered, this, [ending, tell] {
        ending->reconstructionError.clear();
        tell(RunPhase::Reconstructing);
    });
    connect(p->offlineReconstruction, &OfflineReconstructionState::reconstructionError, this,
            [ending](const QString& error) { ending->reconstructionError = error; });
    connect(p->offlineReconstruction, &QAbstractState::exited, this, [ending, tell] {
        if (ending->reconstructionError.isEmpty())
            tell(RunPhase::Done);
        else
            tell(RunPhase::Failed, ending->reconstructionError);
    });
}

void Api::wireRestsAndActivities()
{
    Api_P* p = d;
    const std::pair<const QAbstractState*, MachineRest> rests[] = {
        {p->waitForDevice, MachineRest::WaitingForMicroscope},
        {p->idle, MachineRest::Idle},
        {p->idleCantAcquire, MachineRest::CannotAcquire},
        {p->finalState, MachineRest::Final}};
    // Each is told as its state is entered (true) and left (false).
    const auto follow = [this](const QAbstractState* state, const std::function<void(bool)>& tell) {
        connect(state, &QAbstractState::entered, this, [tell] { tell(true); });
        connect(state, &QAbstractState::exited, this, [tell] { tell(false); });
    };
    for (const auto& [state, rest] : rests)
        follow(state, [this, told = rest](bool reached) { emit restChanged(told, reached); });
    const std::pair<const QAbstractState*, Activity> activities[] = {
        {p->whiteLight, Activity::WhiteLight},
        {p->fluoSetup, Activity::FluoSetup},
        {p->fluoShot, Activity::FluoShot},
        {p->hardwareAutofocusShot, Activity::AutofocusShot},
        {p->hardwareAutofocus, Activity::HardwareAutofocus},
        {p->sensitivityCalibration, Activity::SensitivityCalibration}};
    for (const auto& [state, activity] : activities)
        follow(state, [this, told = activity](bool begun) { emit activityChanged(told, begun); });
}

} // namespace zv::acquisition
