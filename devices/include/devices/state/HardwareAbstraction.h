#pragma once

// What the full-turn and DAC-tuning procedures may do with the hardware: prepare it for a
// procedure and restore it afterwards, launch, stop and park the arm, send calibrations and tune
// the laser DAC. A lost device never reaches the caller as an exception: it is reported once
// through connectionLost (its user error record) and the operation returns its fallback.
//
// Threads: every operation and every signal but newImage runs on the device thread that owns the
// devices. newImage is emitted on the thread that delivers camera frames; connect accordingly.

#include "devices/support/CalibRoiParams.h"
#include "devices/utils/CalibGlobalParams.h"

#include <definitions/algorithm/ReconstructionData.h>
#include <planedata/PlaneData.h>
#include <zvtools/ZVError.h>

#include <QObject>

#include <atomic>
#include <chrono>
#include <memory>

namespace zv {
struct Configuration;
}

namespace zv::devices {
class ICameraDevice;
class IZVControlDevice;
} // namespace zv::devices

namespace zv::devices::state {

class HardwareAbstraction : public QObject
{
    Q_OBJECT

public:
    /// The procedure that prepares the hardware; the values are fixed.
    enum Caller : int
    {
        PreCalibrationCheck = 0,
        Tm1Global = 1,
        Opd3Global = 2,
        PostCalibrationCheck = 3,
        SoftwareAutofocus = 4,
        DacTuning = 5,
        SingleHologramSet = 6,
    };
    Q_ENUM(Caller)

    HardwareAbstraction() = default;
    ~HardwareAbstraction() override = default;

    /// The calibration hardware over camera and control, which must outlive it.
    static std::shared_ptr<HardwareAbstraction> create(ICameraDevice& camera, IZVControlDevice& control,
                                                       const Configuration& configuration);

signals:
    void fullTurn();
    void armStopped();
    void newImage(const zv::PlaneData<unsigned char>& image);
    void connectionLost(const ZVError& error);

public slots:
    /// Prepares the hardware for caller; false after a lost device. The calibration-check and OPD3
    /// callers read calibration, which they always give. Another caller value throws
    /// zv::LogicError "Not implemented" (after switching the object beam on).
    virtual bool initialise(zv::devices::state::HardwareAbstraction::Caller caller,
                            const zv::devices::CalibRoiParams* calibration,
                            const zv::devices::CalibGlobalParams* globalParams) = 0;
    /// Restores what the latest initialise saved; called with the same caller, also after a failure.
    virtual void finalise(zv::devices::state::HardwareAbstraction::Caller caller) = 0;
    virtual std::chrono::milliseconds fullTurnTimeout(float speed) = 0;
    virtual std::chrono::milliseconds armToPositionTimeout() = 0;
    virtual void sendArmToPreparationPos() = 0;
    virtual bool launchArm(float speed) = 0;
    virtual bool stopArm() = 0;
    /// Kind 1 sends the TM1 coefficients, kind 2 the OPD trajectory, each only when it differs
    /// from the one last sent. A lost device throws; another kind throws "Not implemented".
    virtual void updateCalibration(int kind, const zv::devices::CalibRoiParams& calibration,
                                   const zv::devices::CalibGlobalParams* globalParams) = 0;
    virtual bool supportsDynamicDacTuning() = 0;
    /// Tunes the laser DAC with grabbing and the laser restored afterwards, however it ends.
    /// Throws std::runtime_error "Aborted by user" when abort was raised.
    virtual bool tuneAndSetDAC(const zv::devices::CalibGlobalParams& globalParams, const std::atomic<bool>& abort) = 0;
    virtual zv::ReconstructionData::CameraPixelSize cameraPixelSize() = 0;
};

} // namespace zv::devices::state
