/*
 * Prepares the camera and the control unit for a calibration or tuning step, turns the arm, and
 * puts the hardware back afterwards. prepare saves the trigger and the arm positions before
 * changing them and restore writes them back, so initialise must come before finalise, with the
 * same caller. Calibration tables are sent only when they differ from the last ones sent.
 * Operations run through m_catcher report a lost device by connectionLost, those with a result
 * also by returning false, while the plain queries call the devices directly.
 */
#include "CalibrationHardware.h"

#include "devices/LogAndThrow.h"
#include "devices/UserErrors.h"
#include "devices/utils/DeviceUtils.h"

#include <definitions/microscope/Configuration.h>
#include <hardware/DeviceEvents.h>
#include <hardware/camera/ICameraDevice.h>
#include <hardware/control/IControlLaser.h>
#include <hardware/control/IControlOpd.h>
#include <hardware/control/IControlRotatingArm.h>
#include <hardware/control/IZVControlDevice.h>
#include <hardware/control/ZVControlInfo.h>
#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <stdexcept>

namespace zv::devices::state {
namespace {

// These values are the kind argument of updateCalibration: 1 sends the TM1 table, 2 the OPD
// trajectory, and another number throws a LogicError.
constexpr int TM1_KIND = 1;
constexpr int OPD3_KIND = 2;

/// Runs its action when left by an exception, unless dismissed; the action's own failure is
/// logged, never thrown from the unwinding.
template <class F>
class RestoreOnError
{
public:
    explicit RestoreOnError(F action) : m_action(std::move(action)) {}
    // A destructor that lets an exception out during unwinding ends the program, so a failing
    // action is caught and logged here.
    ~RestoreOnError()
    {
        if (m_dismissed)
            return;
        try {
            m_action();
        } catch (const std::exception& error) {
            logger::getLogger("Devices")->warn("{}:{} Restoring the hardware failed: {}", ZV_HERE, error.what());
        }
    }
    // A copy would run the action a second time.
    RestoreOnError(const RestoreOnError&) = delete;
    RestoreOnError& operator=(const RestoreOnError&) = delete;
    void dismiss() { m_dismissed = true; }

private:
    F m_action;
    bool m_dismissed = false;
};

} // namespace

// The base class's factory is defined here, so code that uses the abstraction need not know the
// concrete class. Only references to the devices are kept.
std::shared_ptr<HardwareAbstraction> HardwareAbstraction::create(ICameraDevice& camera, IZVControlDevice& control,
                                                                 const Configuration& configuration)
{
    return std::make_shared<CalibrationHardware>(camera, control, configuration);
}

CalibrationHardware::CalibrationHardware(ICameraDevice& camera, IZVControlDevice& control,
                                         const Configuration& configuration)
    : m_camera(camera), m_control(control), m_fps(configuration.calibration.opd3Global.fps),
      m_tm1ArmPrepPos(configuration.calibration.tm1Global.armPrepPos),
      m_opd3ArmPrepPos(configuration.calibration.opd3Global.armPrepPos),
      m_catcher([this](const ZVError& error) { emit connectionLost(error); })
{
    auto& controlEvents = m_control.events();
    connect(&controlEvents, &ZVControlDeviceEvents::fullTurn, this, &HardwareAbstraction::fullTurn);
    connect(&controlEvents, &ZVControlDeviceEvents::armStopped, this, &HardwareAbstraction::armStopped);
    connect(&controlEvents, &DeviceEvents::disconnected, this, [this] { emit connectionLost(ControlDisconnection()); });
    auto& cameraEvents = m_camera.events();
    // The direct connection relays newImage in the thread that emits it, without waiting for this
    // object's event loop. The other relays use Qt's default, which queues the signal when it
    // comes from another thread.
    connect(&cameraEvents, &CameraDeviceEvents::newImage, this, &HardwareAbstraction::newImage, Qt::DirectConnection);
    connect(&cameraEvents, &DeviceEvents::disconnected, this, [this] { emit connectionLost(CameraDisconnection()); });
}

// True once prepare has run to its end, false when the catcher reports a lost device. The pointers
// may be null for the callers that send no calibration, as DAC tuning does.
bool CalibrationHardware::initialise(Caller caller, const CalibRoiParams* calibration,
                                     const CalibGlobalParams* globalParams)
{
    return m_catcher.run<bool>(
        [&] {
            prepare(caller, calibration, globalParams);
            return true;
        },
        false);
}

void CalibrationHardware::prepare(Caller caller, const CalibRoiParams* calibration,
                                  const CalibGlobalParams* globalParams)
{
    auto& arm = m_control.arm();
    // These values must be read before anything below changes them, since restore has no other
    // source for them.
    m_savedTrigger = m_control.trigger();
    m_savedFullTurnPosition = arm.fullTurnPosition();
    m_savedPreparationPosition = arm.preparationPosition();
    // The calibration trigger is the current one with only its period replaced.
    m_calibrationTrigger = m_savedTrigger;
    // A frame rate that gives no whole period (0, negative, not a number, or a period beyond the
    // trigger's range) would make the conversion undefined: the period in force is kept instead.
    const double period = 1000000.0 / m_fps;
    // The period is in microseconds and its fraction is dropped: 30 frames per second give
    // 33333.3, stored as 33333. A rate of 2000000 gives 0.5 and is refused, as it would become 0.
    // Not-a-number fails the first comparison. The upper bound lies just below the largest 64-bit
    // signed value, about 9.22e18.
    if (m_fps > 0 && period >= 1 && period < 9.2e18)
        m_calibrationTrigger.periodUs = static_cast<std::int64_t>(period);
    else
        logger::getLogger("Devices")->warn("{}:{} Invalid calibration frame rate {}, trigger period {} us kept",
                                           ZV_HERE, m_fps, m_calibrationTrigger.periodUs);
    m_control.laser().setObjectBeam(true);
    switch (caller) {
    case Tm1Global:
        if (calibration == nullptr)
            logAndThrow<LogicError>(ZV_HERE, "No calibration given for the TM1 correction");
        updateCalibration(TM1_KIND, *calibration, globalParams);
        arm.setPreparationPosition(static_cast<std::uint64_t>(m_tm1ArmPrepPos));
        arm.setFullTurnPosition(static_cast<std::uint64_t>(m_fullTurnPosition));
        // TM1 is recorded with the object beam alone; restore switches the reference beam on again
        // for this caller.
        m_control.laser().setReferenceBeam(false);
        m_control.setTrigger(m_calibrationTrigger);
        m_camera.setMode(CameraMode::Calibration);
        break;
    case PreCalibrationCheck:
    case Opd3Global:
    case PostCalibrationCheck:
        if (calibration == nullptr)
            logAndThrow<LogicError>(ZV_HERE, "No calibration given for the OPD3 correction");
        // The OPD3 steps need both tables in the unit, so TM1 is brought up to date first; a table
        // already sent costs only a comparison.
        updateCalibration(TM1_KIND, *calibration, globalParams);
        updateCalibration(OPD3_KIND, *calibration, globalParams);
        arm.setPreparationPosition(static_cast<std::uint64_t>(m_opd3ArmPrepPos));
        arm.setFullTurnPosition(static_cast<std::uint64_t>(m_fullTurnPosition));
        // The OPD is brought to the trajectory's value at the arm's preparation position, and the
        // call waits for the move before the beam, trigger and camera mode are set.
        m_control.opd().moveToWithMirrorsAndWait(
            calibration->opdTraj.opdValueAtArmPosition(m_opd3ArmPrepPos, calibration->opdPos));
        m_control.laser().setReferenceBeam(true);
        m_control.setTrigger(m_calibrationTrigger);
        m_camera.setMode(CameraMode::Acquisition);
        break;
    case SoftwareAutofocus:
    case DacTuning:
    case SingleHologramSet:
        // These callers use the acquisition trigger instead of the calibration one and never read
        // calibration, so it may be null. The arm positions stay as they were.
        m_control.setAcquisitionTrigger();
        m_control.laser().setReferenceBeam(true);
        m_camera.setMode(CameraMode::Acquisition);
        break;
    default:
        logAndThrow<LogicError>(ZV_HERE, "Not implemented");
    }
}

void CalibrationHardware::finalise(Caller caller)
{
    m_catcher.run([&] { restore(caller); });
}

// Writes back what prepare saved, then undoes what depends on the caller. Without an earlier
// prepare it would send the members' initial values, zero for both arm positions.
void CalibrationHardware::restore(Caller caller)
{
    auto& arm = m_control.arm();
    arm.setPreparationPosition(static_cast<std::uint64_t>(m_savedPreparationPosition));
    arm.setFullTurnPosition(static_cast<std::uint64_t>(m_savedFullTurnPosition));
    m_control.setTrigger(m_savedTrigger);
    if (caller == Tm1Global) {
        m_control.laser().setReferenceBeam(true);
    } else if (caller == SingleHologramSet) {
        // A single hologram set ends with the laser and grabbing off; for the arm recordings
        // stopArm does this.
        m_control.laser().setLaser(0);
        m_camera.setCapture(false);
    }
}

// Not run through the catcher, so an exception reaches the caller. FullTurnRecordingStateImpl adds
// its own margin for a slow host to this value.
std::chrono::milliseconds CalibrationHardware::fullTurnTimeout(float speed)
{
    return m_control.arm().fullTurnTimeout(speed);
}

std::chrono::milliseconds CalibrationHardware::armToPositionTimeout()
{
    return m_control.arm().armToPositionTimeout();
}

// Returns nothing, so a lost device shows only through connectionLost. The full-turn recording
// repeats this call from a timer and must be able to issue it more than once.
void CalibrationHardware::sendArmToPreparationPos()
{
    m_catcher.run([&] { m_control.arm().moveToPreparationPosition(true); });
}

bool CalibrationHardware::launchArm(float speed)
{
    return m_catcher.run<bool>(
        [&] {
            // Light and grabbing come before the rotation, so the camera is already running when
            // the arm starts to move.
            m_control.laser().setLaser(1);
            m_camera.setCapture(true);
            m_control.arm().rotate(speed);
            return true;
        },
        false);
}

// Reverses launchArm, starting with the arm. A recording that fails calls it twice, on leaving its
// running state and again when reporting the error, so it has to bear repetition.
bool CalibrationHardware::stopArm()
{
    return m_catcher.run<bool>(
        [&] {
            m_control.arm().moveToPreparationPosition(false);
            m_control.laser().setLaser(0);
            m_camera.setCapture(false);
            return true;
        },
        false);
}

// Within prepare a lost device is handled by the catcher around initialise; a direct call lets the
// exception through to its caller.
void CalibrationHardware::updateCalibration(int kind, const CalibRoiParams& calibration,
                                            const CalibGlobalParams* globalParams)
{
    auto log = logger::getLogger("Devices");
    if (kind == TM1_KIND) {
        if (calibration.tm1Calib != m_sentTm1) {
            log->trace("{}:{} Updating TM1 calib", ZV_HERE);
            utils::sendTm1Calib(m_control, calibration.tm1Calib);
            // Remembered only after the send has returned: if it throws, the old value stays and
            // the next call sends the table again.
            m_sentTm1 = calibration.tm1Calib;
        }
    } else if (kind == OPD3_KIND) {
        if (calibration.opdTraj != m_sentTrajectory) {
            log->trace("{}:{} Updating OPD3 calib", ZV_HERE);
            // Without global parameters every row comes from the configuration's linear tables.
            const CalibGlobalParams none;
            utils::sendOpdTrajectory(m_control, calibration.opdTraj, globalParams ? *globalParams : none);
            m_sentTrajectory = calibration.opdTraj;
        }
    } else {
        logAndThrow<LogicError>(ZV_HERE, "Not implemented");
    }
}

bool CalibrationHardware::supportsDynamicDacTuning()
{
    // Revision 1 gives false, revision 2 and above true.
    return m_control.info().electronicsRevision > 1;
}

// False stands for a lost device. A user's abort is thrown by tune instead, so the two can be told
// apart.
bool CalibrationHardware::tuneAndSetDAC(const CalibGlobalParams& globalParams, const std::atomic<bool>& abort)
{
    return m_catcher.run<bool>([&] { return tune(globalParams, abort); }, false);
}

bool CalibrationHardware::tune(const CalibGlobalParams& globalParams, const std::atomic<bool>& abort)
{
    auto log = logger::getLogger("Devices");
    // Both states are read before anything is switched, because putBack returns to them. With the
    // camera and laser off, tuning runs with grabbing on and the laser at 1, then both go off
    // again.
    const bool wasGrabbing = m_camera.isCapturing();
    const int laserValue = m_control.laser().laser();
    if (wasGrabbing)
        log->warn("{}:{} Camera should be off before starting Dynamic DAC Tuning", ZV_HERE);
    else
        m_camera.setCapture(true);
    if (laserValue != 0)
        log->warn("{}:{} Laser should be off before starting Dynamic DAC Tuning", ZV_HERE);
    const auto putBack = [&] {
        m_camera.setCapture(wasGrabbing);
        m_control.laser().setLaser(laserValue);
    };
    // Grabbing and the laser go back as they were however the tuning ends (a missing gain, a
    // lost device); on the normal path a lost unit still reaches the catcher.
    RestoreOnError guard(putBack);
    m_control.laser().setLaser(1);
    const bool tuned = utils::tuneAndSetDac(m_control, m_camera, globalParams, abort);
    // Dismissed before the explicit putBack, so a failure there is thrown to the catcher rather
    // than only logged, and the guard does not run the action a second time.
    guard.dismiss();
    putBack();
    // Thrown after putBack, so an aborted tuning also leaves grabbing and the laser as they were
    // found.
    if (!tuned)
        throw std::runtime_error("Aborted by user");
    return true;
}

ReconstructionData::CameraPixelSize CalibrationHardware::cameraPixelSize()
{
    return m_camera.pixelSize();
}

} // namespace zv::devices::state
