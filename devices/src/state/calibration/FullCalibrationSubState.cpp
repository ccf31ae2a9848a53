/*
 * Runs one calibration step when its state is entered and turns the result into a signal for the
 * state machine. The derived class supplies the step as runProcedure: true leads to finished, and
 * an exception leads through fail, which parks the hardware before it emits finishedWithError.
 * After a false return nothing is emitted here, so the state stays active until something else
 * signals the outcome. The accessors and the abort check dereference the helper without testing
 * it, so setup has to run before the state is entered.
 */
#include "devices/state/calibration/FullCalibrationSubState.h"

#include "devices/DevicesMetaTypes.h"
#include "devices/LogAndThrow.h"
#include "devices/support/HardwareConnectionErrors.h"
#include "devices/support/ICalibrationError.h"
#include "devices/support/ICalibrationHelper.h"

#include <hardware/Disconnection.h>
#include <hardware/camera/ICameraDevice.h>
#include <hardware/control/IControlLaser.h>
#include <hardware/control/IControlRotatingArm.h>
#include <hardware/control/IZVControlDevice.h>
#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <QAbstractState>
#include <QFutureInterface>
#include <QTimer>

namespace zv::devices::state::calibstate {

namespace {

// Gives null for a module without an error type of its own; onEntered then substitutes a
// RuntimeError that carries the module number.
std::shared_ptr<QException> connectionErrorOf(ModuleType module)
{
    switch (module) {
    case ModuleType::Control:
        return std::make_shared<ControlConnectionError>();
    case ModuleType::Fluo:
        return std::make_shared<FluoConnectionError>();
    case ModuleType::Camera:
        return std::make_shared<CameraConnectionError>("");
    case ModuleType::Stage:
        return std::make_shared<StageConnectionError>();
    }
    return nullptr;
}

} // namespace

FullCalibrationSubState::FullCalibrationSubState(const QString& name, QState* parent) : TraceableState(name, parent)
{
    registerDevicesMetaTypes();
    connect(this, &QState::entered, this, &FullCalibrationSubState::onEntered);
}

FullCalibrationSubState::~FullCalibrationSubState() = default;

// The next state is mandatory, the error state optional. Without an error state a failure still
// parks the hardware and emits finishedWithError, but no transition for it is added here.
void FullCalibrationSubState::setup(QAbstractState* next, const std::shared_ptr<ICalibrationHelper>& helper,
                                    QAbstractState* error)
{
    m_helper = helper;
    if (next == nullptr)
        logAndThrow<RuntimeError>(ZV_HERE, "Undefined next state");
    addTransition(this, &FullCalibrationSubState::finished, next);
    if (error != nullptr)
        addTransition(this, &FullCalibrationSubState::finishedWithError, error);
}

ICameraDevice* FullCalibrationSubState::camera() const
{
    return m_helper->camera();
}

IZVControlDevice* FullCalibrationSubState::control() const
{
    return m_helper->control();
}

const zv::Configuration& FullCalibrationSubState::config() const
{
    return m_helper->config();
}

// An abort can arrive in two ways: through the helper's atomic flag or by cancelling the future.
// The future may be absent, in which case the flag alone decides.
bool FullCalibrationSubState::abortRequested() const
{
    if (m_helper->hasAbortRequest().load())
        return true;
    const QFutureInterface<void>* future = m_helper->calibrationFutureInterface();
    return future != nullptr && future->isCanceled();
}

void FullCalibrationSubState::setProgress(int value)
{
    if (QFutureInterface<void>* future = m_helper->calibrationFutureInterface())
        future->setProgressValue(value);
}

void FullCalibrationSubState::onEntered()
{
    const auto log = logger::getLogger("Devices");
    // A slot must not let an exception escape into the state machine: every failure leaves
    // through finishedWithError, so the owner always reports an outcome.
    try {
        if (runProcedure()) {
            // The transition must follow the end of this entry's handling.
            QTimer::singleShot(0, this, [this] { emit finished(); });
        }
    } catch (const Disconnection& disconnection) {
        // This handler reduces the disconnection to a module number for the log and to a typed
        // error for the receiver.
        const int module = static_cast<int>(disconnection.moduleType());
        log->error("{}:{} Disconnection during calibration, wait parked. {}", ZV_HERE, module);
        std::shared_ptr<QException> error = connectionErrorOf(disconnection.moduleType());
        if (error == nullptr)
            error = std::make_shared<RuntimeError>("Disconnection of unknown module " + std::to_string(module));
        fail(error);
    } catch (const ICalibrationError& error) {
        log->error("{}:{} Exception during calibration, wait parked.", ZV_HERE);
        fail(std::shared_ptr<QException>(error.clone()));
    } catch (const QException& error) {
        // QException derives from std::exception, so this handler must stand before the
        // std::exception one, which would otherwise take the error and keep nothing but its text.
        // The clone outlives the handler and belongs to the shared pointer.
        log->error("{}:{} Exception during calibration, wait parked. {}", ZV_HERE, error.what());
        fail(std::shared_ptr<QException>(error.clone()));
    } catch (const std::exception& error) {
        log->error("{}:{} Exception during calibration, wait parked. {}", ZV_HERE, error.what());
        fail(std::make_shared<RuntimeError>(error.what()));
    } catch (...) {
        log->error("{}:{} Unknown exception during calibration, wait parked.", ZV_HERE);
        fail(std::make_shared<RuntimeError>("Unknown exception"));
    }
}

// Parking comes before the signal, so a receiver that reacts at once finds the parking sequence
// already carried out.
void FullCalibrationSubState::fail(const std::shared_ptr<QException>& error)
{
    parkHardware();
    emit finishedWithError(error);
}

// The control unit and the camera have separate try blocks, so a standard exception from the first
// does not keep the camera capturing. Before setup there is no helper and thus nothing to park.
void FullCalibrationSubState::parkHardware()
{
    if (m_helper == nullptr)
        return;
    // Parking is best effort: a device that fails here is already reported by the error itself.
    try {
        IZVControlDevice* unit = m_helper->control();
        if (unit != nullptr && unit->isReady()) {
            unit->arm().moveRelativeToPark(0);
            unit->laser().setReferenceBeam(true);
            unit->laser().setObjectBeam(true);
            unit->laser().setLaser(0);
            // The wait comes last because it may throw: the beams and the laser have been set by
            // then.
            unit->arm().waitParked(std::chrono::seconds(2));
        }
    } catch (const std::exception& error) {
        logger::getLogger("Devices")->warn("{}:{} Parking the control unit failed: {}", ZV_HERE, error.what());
    }
    try {
        ICameraDevice* cam = m_helper->camera();
        if (cam != nullptr && cam->isReady())
            cam->setCapture(false);
    } catch (const std::exception& error) {
        logger::getLogger("Devices")->warn("{}:{} Stopping the camera failed: {}", ZV_HERE, error.what());
    }
}

} // namespace zv::devices::state::calibstate
