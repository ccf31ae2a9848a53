#pragma once

// The refresh of a stored calibration: a pre-check over a full turn; when it is not good enough (or
// the calibration is marked BAD), the global TM1 correction, an OPD search done by the microscope
// around the stored position, the global OPD3 correction and a post-check whose mean coherence
// becomes the next pre-check's target for the identifier. With the pre-check-only flag the
// pre-check's result is all it produces. The microscope implementation answers the hardware
// requests (startCalibration, onMoveForOpdScan, onSearchOpdPos) and stores the refreshed
// calibration on finishedSuccesfully.
// Lives on the device thread with the rest of the top state machine.

#include <devices/support/CalibRoiParams.h>
#include <devices/state/base/Calibration.h>

#include <memory>

namespace zv::devices {
class HologramsAnalyser;
class Morvane_P;
} // namespace zv::devices

namespace zv::devices::state::calibstate {

class CalibCheckState;

class CalibrationFromExisting : public zv::devices::state::Calibration
{
    Q_OBJECT
public:
    class Pimpl;

    explicit CalibrationFromExisting(QState* parent, HologramsAnalyser& analyser);
    ~CalibrationFromExisting() override;

    /// Builds the states, transitions and connections; once. p sends the hardware answers.
    void setup(Morvane_P& p) override;
    /// Sets the four full-turn sub-states up for the helper; again for every new helper.
    void setupSubStates(const std::shared_ptr<ICalibrationHelper>& helper) override;

    /// The stored calibration to start from: copied, handed to the TM1 correction, and the target
    /// learnt for the current identifier handed to the pre-check.
    void setCalib(const CalibRoiParams& calib);
    /// The best OPD position found by the microscope's search and the trajectory shifted to it.
    void setOpdPosAndOpd3Calib(int opdPos, const CalibRoiParams::opdTraj_t& trajectory);
    /// The quality of the calibration to start from.
    void setCurrentQuality(zv::CalibrationQuality quality);
    /// True runs only the pre-check.
    void setPreCheckOnly(bool preCheckOnly);
    /// While the state is active: the failure to report is a lost connection with this error.
    void setDisconnected(const ZVError& error);
    /// While the state is active: the error to report on the failure exit.
    void setError(const ZVError& error);

    const CalibRoiParams& getCalibRoiParams() const;
    zv::CalibrationQuality getCalibrationQuality() const;
    zv::CalibrationQuality currentQuality() const { return getCalibrationQuality(); }
    bool preCheckOnly() const;
    CalibCheckState* preCheckState() const;
    CalibCheckState* postCheckState() const;

signals:
    void finishedSuccesfully();
    void onMoveForOpdScan();
    void onSearchOpdPos();
    void opdScanError(const ZVError& error);

private:
    bool wasConnectionLost() const;
    void report(bool connectionLost);

    std::unique_ptr<Pimpl> m_pimpl;
};

} // namespace zv::devices::state::calibstate
