#include "webpanel/bridges/QStateWrapper.h"

#include <acquisition/Api.h>
#include <acquisition/state/AcquisitionState.h>
#include <acquisition/state/FluoSetupState.h>
#include <acquisition/state/FluoShotState.h>
#include <acquisition/state/HardwareAutofocusShotState.h>
#include <acquisition/state/HardwareAutofocusState.h>
#include <acquisition/state/OfflineReconstructionState.h>
#include <acquisition/state/SensitivityCalibrationState.h>
#include <acquisition/state/WhiteLightState.h>
#include <zvtools/TState.h>

#include <QAbstractState>

#include <memory>

namespace zv::webpanel::widgets {

namespace {

using acquisition::Activity;
using acquisition::Api;
using acquisition::MachineRest;
using acquisition::RunPhase;

const QAbstractState* stateOf(const Api& api, MachineRest rest)
{
    switch (rest) {
    case MachineRest::WaitingForMicroscope:
        return api.waitForDeviceState();
    case MachineRest::Idle:
        return api.idleState();
    case MachineRest::CannotAcquire:
        return api.idleCantAcquireState();
    case MachineRest::Final:
        return api.finalState();
    }
    return nullptr;
}

const QAbstractState* stateOf(const Api& api, Activity activity)
{
    switch (activity) {
    case Activity::WhiteLight:
        return api.whiteLightState();
    case Activity::FluoSetup:
        return api.fluoSetupState();
    case Activity::FluoShot:
        return api.fluoShotState();
    case Activity::AutofocusShot:
        return api.hardwareAutofocusShotState();
    case Activity::HardwareAutofocus:
        return api.hardwareAutofocusState();
    case Activity::SensitivityCalibration:
        return api.sensitivityCalibrationState();
    }
    return nullptr;
}

const QAbstractState* stateOf(const Api& api, QStateWrapper::RunPart part)
{
    if (part == QStateWrapper::RunPart::Acquisition)
        return api.acquiringState();
    return api.offlineReconstructionState();
}

} // namespace

QStateWrapper::QStateWrapper(Api& api, MachineRest rest) : QObject(nullptr), m_state(stateOf(api, rest))
{
    connect(&api, &Api::restChanged, this, [this, rest](MachineRest told, bool reached) {
        if (told == rest)
            relay(reached);
    });
}

QStateWrapper::QStateWrapper(Api& api, Activity activity) : QObject(nullptr), m_state(stateOf(api, activity))
{
    connect(&api, &Api::activityChanged, this, [this, activity](Activity told, bool begun) {
        if (told == activity)
            relay(begun);
    });
}

QStateWrapper::QStateWrapper(Api& api, RunPart part) : QObject(nullptr), m_state(stateOf(api, part))
{
    // A part ends with the phase that follows its own beginning: a start refused before it began,
    // or the failed acquisition before a reconstruction, is none of its ends.
    const RunPhase beginning = part == RunPart::Acquisition ? RunPhase::Calibrating : RunPhase::Reconstructing;
    const RunPhase end = part == RunPart::Acquisition ? RunPhase::AcquisitionEnded : RunPhase::Done;
    connect(&api, &Api::runPhaseChanged, this,
            [this, beginning, end, begun = std::make_shared<bool>(false)](RunPhase phase) {
                if (phase == beginning) {
                    *begun = true;
                    relay(true);
                } else if (*begun && (phase == end || phase == RunPhase::Failed)) {
                    *begun = false;
                    relay(false);
                }
            });
}

QStateWrapper::~QStateWrapper() = default;

void QStateWrapper::relay(bool active)
{
    if (active)
        emit entered();
    else
        emit exited();
}

bool QStateWrapper::isActive()
{
    return m_state->active();
}

} // namespace zv::webpanel::widgets
