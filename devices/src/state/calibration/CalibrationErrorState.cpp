/*
 * Turns the exception that led to this state into one of the owning Calibration's outcome signals.
 * onEntry takes the exception out of the triggering event through exceptionOf, tests its type in a
 * fixed order and emits calibrationAborted or calibrationError. It then asks for white light,
 * whatever the outcome was.
 */
#include "devices/state/calibration/CalibrationErrorState.h"

#include "devices/DevicesMetaTypes.h"
#include "devices/LogAndThrow.h"
#include "devices/UserErrors.h"
#include "devices/support/ICalibrationError.h"
#include "devices/state/base/Calibration.h"

#include <hardware/camera/CameraErrors.h>
#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <QStateMachine>

#include <memory>

namespace zv::devices::state::calibstate {

namespace {

// Accepts a state machine signal with exactly one argument that is, or converts to, a shared
// QException pointer. The pointer returned may still be null, which the caller has to check.
std::shared_ptr<QException> exceptionOf(QEvent* event)
{
    if (event == nullptr || event->type() != QEvent::StateMachineSignal)
        logAndThrow<LogicError>(ZV_HERE, "Transition for this object should only be triggered by the state machine");
    // The cast relies on the event type tested above; on another kind of event it would be
    // undefined behaviour.
    const QList<QVariant> arguments = static_cast<QStateMachine::SignalEvent*>(event)->arguments();
    if (arguments.size() != 1)
        logAndThrow<LogicError>(ZV_HERE, "Transition signal expects one parameter");
    const QVariant& argument = arguments.front();
    const QMetaType type = QMetaType::fromType<std::shared_ptr<QException>>();
    if (argument.metaType() == type)
        return argument.value<std::shared_ptr<QException>>();
    // convert changes the variant in place, so it works on a copy. It succeeds for another pointer
    // type when a conversion is registered with Qt.
    QVariant converted = argument;
    if (!converted.convert(type))
        logAndThrow<LogicError>(ZV_HERE, "Transition signal expects an exception");
    return converted.value<std::shared_ptr<QException>>();
}

} // namespace

CalibrationErrorState::CalibrationErrorState(Calibration& calibration)
    : TraceableFinalState(QStringLiteral("error"), &calibration), m_calibration(calibration)
{
    // Done at construction, so the types are registered before the state can be entered.
    registerDevicesMetaTypes();
}

CalibrationErrorState::~CalibrationErrorState() = default;

void CalibrationErrorState::onEntry(QEvent* event)
{
    TraceableFinalState::onEntry(event);
    const auto log = logger::getLogger("Devices");
    // A wrong entry is a wiring fault: it is logged by the check and reported like any other
    // unexpected failure, since an exception must not cross the state machine's event handling.
    std::shared_ptr<QException> error;
    std::string entryFault;
    try {
        error = exceptionOf(event);
        // A null pointer would fail each cast below and be dereferenced in the last branch, so it
        // is treated as a wrong entry.
        if (error == nullptr)
            logAndThrow<LogicError>(ZV_HERE, "Transition signal carries no exception");
    } catch (const std::exception& fault) {
        entryFault = fault.what();
    }

    if (!entryFault.empty()) {
        // An entry fault is handled first because error may be null here. Interruption comes next,
        // so it is reported as an abort even if the exception also matches a later type.
        emit m_calibration.calibrationError(false, UnexpectedDeviceError(entryFault));
    } else if (const auto* interrupted = dynamic_cast<const CalibrationInterrupted*>(error.get())) {
        log->debug("{}:{} {}", ZV_HERE, interrupted->description());
        emit m_calibration.calibrationAborted();
    } else if (const auto* calibrationError = dynamic_cast<const ICalibrationError*>(error.get())) {
        log->error("{}:{} {}", ZV_HERE, calibrationError->description());
        emit m_calibration.calibrationError(calibrationError->isConnectionLoss(), calibrationError->userError());
    } else if (const auto* hardwareError = dynamic_cast<const IHardwareError*>(error.get())) {
        log->error("{}:{} {}", ZV_HERE, hardwareError->description());
        emit m_calibration.calibrationError(hardwareError->isConnectionLost(), hardwareError->userError());
    } else {
        log->error("{}:{} Exception caught: {}", ZV_HERE, error->what());
        emit m_calibration.calibrationError(false, UnexpectedDeviceError(error->what()));
    }
    // Asked for after the outcome signal, so directly connected receivers learn the outcome first.
    emit m_calibration.askForWhiteLight();
}

} // namespace zv::devices::state::calibstate
