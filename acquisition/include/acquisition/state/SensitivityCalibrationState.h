#pragma once

// The hardware-autofocus sensitivity calibration: the connection check, the calibration on the
// microscope, then a wait until the microscope is ready again.
//
//   connection --finishSuccess--> "requesting" --sensitivityCalibrationStopped--> "finishing"
//                                              --connectionLost--> "errorFinish" (failed)
//                                              --no start within the answer limit--> "errorFinish"
//   "finishing" --ready--> "done", or "errorFinish" (failed) when the calibration stopped
//   without a result
//
// The microscope takes the calibration from idle only and drops it otherwise without a word: a
// calibration it has not begun within the answer limit fails with failure() telling so; one
// under way, however long, is waited for.
//
// "ready": at once when the microscope is ready on entering "finishing", else the end of its check
// of readiness that follows the calibration (never that of an earlier activity).
//
// The microscope's sensitivityCalibrationSuccess and newSensitivityCalibrationImage are re-emitted
// as success and newImage whatever the state's activity. Runs on the thread of its state machine;
// the microscope answers from its device thread.

#include <acquisition/state/DeviceState.h>

#include <planedata/PlaneData.h>
#include <properties/Quantity.h>

#include <devices/Morvane.h>

#include <QTimer>

#include <array>
#include <chrono>
#include <ratio>
#include <string>

namespace zv {
class Callbacks;
}

namespace zv::acquisition {

class CheckReadyAfterStop;

class SensitivityCalibrationState : public DeviceState
{
    Q_OBJECT
public:
    SensitivityCalibrationState(const zv::Callbacks& callbacks, zv::devices::Morvane& device, QState& parent);
    ~SensitivityCalibrationState() override;

    /// Why the last calibration failed when the state knows it (the microscope did not answer);
    /// empty otherwise. Reset on each entry.
    const std::string& failure() const;
    /// The longest wait for the microscope's start of the calibration (its ready time-out).
    std::chrono::milliseconds answerLimit{zv::devices::Morvane::WAITREADYTIMEOUT};

signals:
    void failed();
    /// Internal: the microscope did not begin the calibration within the answer limit.
    void unanswered();
    void exitState();
    void success(double sensitivity, const std::array<double, 2>& axis);
    void newImage(const zv::Quantity<zv::_distance, double, std::micro>& relativeZ,
                  const zv::PlaneData<unsigned char>& img);

private:
    void onFinishing();

    // Whether success came since the state was entered.
    bool m_succeeded = false;
    CheckReadyAfterStop* m_afterStop = nullptr;
    QTimer* m_answerWatchdog = nullptr;
    std::string m_failure;
};

} // namespace zv::acquisition
