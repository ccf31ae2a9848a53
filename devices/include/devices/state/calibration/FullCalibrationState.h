#pragma once

// The full calibration of the instrument from scratch: "running" chains the steps Initialize,
// Setup, FloatingOrigin, TM1, OPD, DynDac and Finalize; "checking" runs the calibrated check on the
// calibration just stored; "finished" reports it (always as quality BAD, the check decides the
// outcome). Any step's failure leads to the error state, which parks the instrument and reports.
// The calibration future is completed on both ends, once per run, so that a waiting acquisition
// always resumes. Without a calibration helper the calibration fails at once. After a failure the microscope may hand
// in a white-light image, kept as a diagnostic entry. Lives on the device thread with the rest of the top state
// machine.

#include <devices/state/base/Calibration.h>

#include <planedata/PlaneData.h>

#include <QException>

#include <memory>

namespace zv::devices {
class Morvane_P;
} // namespace zv::devices

namespace zv::devices::state::calibstate {

class FullCalibrationState : public zv::devices::state::Calibration
{
    Q_OBJECT
public:
    struct States;

    explicit FullCalibrationState(QState* parent);
    ~FullCalibrationState() override;

    /// Wires the outer transitions and their actions; once. p is not used.
    void setup(Morvane_P& p) override;
    /// Keeps the helper and sets every step up for it along the chain; again for every new helper.
    void setupSubStates(const std::shared_ptr<ICalibrationHelper>& helper) override;

    const States& states() const { return *m_states; }

signals:
    void calibrationTuningFinished();
    void calibrationCheckingFinished();
    /// The calibration cannot run: no calibration helper was set up.
    void refused(std::shared_ptr<QException> error);

public slots:
    /// Stores a white-light image taken after a failed calibration as a diagnostic entry
    /// "whitelight_calib_failure_<n>": TIFF, zlib, then Base64.
    void newWhiteLight(const PlaneData<unsigned char>& image);

private:
    void completeCalibrationFuture();

    std::unique_ptr<States> m_states;
};

} // namespace zv::devices::state::calibstate
