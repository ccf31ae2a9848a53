/*
 * Holds, besides the two device references, the state that must last between calls: the settings
 * to put back after a step and the calibration tables last sent to the unit.
 */
#pragma once

// The hardware abstraction over the control unit and the camera: each operation maps onto their
// calls, run through one disconnection catcher whose handler emits connectionLost.

#include "devices/state/HardwareAbstraction.h"
#include "devices/utils/DisconnectionCatcher.h"

#include <hardware/control/ControlCommands.h>

#include <cstdint>

namespace zv::devices::state {

class CalibrationHardware : public HardwareAbstraction
{
    Q_OBJECT

public:
    /// camera and control must outlive the object.
    CalibrationHardware(ICameraDevice& camera, IZVControlDevice& control, const Configuration& configuration);

    bool initialise(Caller caller, const CalibRoiParams* calibration, const CalibGlobalParams* globalParams) override;
    void finalise(Caller caller) override;
    std::chrono::milliseconds fullTurnTimeout(float speed) override;
    std::chrono::milliseconds armToPositionTimeout() override;
    void sendArmToPreparationPos() override;
    bool launchArm(float speed) override;
    bool stopArm() override;
    void updateCalibration(int kind, const CalibRoiParams& calibration, const CalibGlobalParams* globalParams) override;
    bool supportsDynamicDacTuning() override;
    bool tuneAndSetDAC(const CalibGlobalParams& globalParams, const std::atomic<bool>& abort) override;
    ReconstructionData::CameraPixelSize cameraPixelSize() override;

private:
    // prepare, restore and tune do the work and may throw; the public methods wrap them in
    // m_catcher.
    void prepare(Caller caller, const CalibRoiParams* calibration, const CalibGlobalParams* globalParams);
    void restore(Caller caller);
    bool tune(const CalibGlobalParams& globalParams, const std::atomic<bool>& abort);

    ICameraDevice& m_camera;
    IZVControlDevice& m_control;
    // Frames per second from the OPD3 configuration, used for the TM1 trigger period as well.
    double m_fps;
    // Full-turn position that prepare sets for the TM1 and OPD3 steps.
    int m_fullTurnPosition = 0;
    int m_tm1ArmPrepPos;
    int m_opd3ArmPrepPos;
    // Filled by prepare and read by restore; meaningful only between the two.
    std::int64_t m_savedPreparationPosition = 0;
    std::int64_t m_savedFullTurnPosition = 0;
    TriggerParams m_savedTrigger;
    TriggerParams m_calibrationTrigger;
    // Last tables sent, compared by value to skip a repeated transfer.
    CalibRoiParams::tm1Calib_t m_sentTm1;
    CalibRoiParams::opdTraj_t m_sentTrajectory;
    // Its handler captures this and emits connectionLost, so it must not outlive the object.
    utils::DisconnectionCatcher m_catcher;
};

} // namespace zv::devices::state
