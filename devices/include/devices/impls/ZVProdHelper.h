#pragma once

// Parts of the full calibration run one at a time for production: the whole calibration, the main
// mirror's optimisation and spot search, an OPD scan with a chosen fringe-quality estimator, and
// the laser DAC and camera gain of the DAC-to-gain table. Copies share the calibration helper.
//
// Threads: on the thread that owns the helper's devices (the device thread); every operation
// blocks it, the state machines running in a nested event loop of that thread.

#include <devices/support/ICalibrationHelper.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QState;

namespace zv::devices {

namespace state::calibstate {
class FullCalibrationSubState;
}

class ZVProdHelper
{
public:
    explicit ZVProdHelper(std::shared_ptr<ICalibrationHelper> helper);
    ZVProdHelper(const ZVProdHelper&) = default;
    ZVProdHelper& operator=(const ZVProdHelper&) = default;
    ~ZVProdHelper();

    ICalibrationHelper& calibHelper() { return *m_helper; }
    double armFullSpeed() const;
    const std::array<double, 3>& bandPass() const;
    void calibrated(calibration::CalibId id);
    bool optimizeTM4(std::array<int, 2> offset);
    int opdSearchPos() const;
    /// The OPD position of a stored calibration.
    int optimumOPD(calibration::CalibId id) const;
    /// The middle of the DAC range, rounded down.
    std::uint64_t centralDacFromLut();
    calibration::CalibId createEmptyRoiCalib();
    /// The laser at dac and the camera at its gain in the table; a value missing from the table sets
    /// the laser alone (with a warning).
    void setDacAndGainFromLut(std::uint64_t dac);
    bool tuneAndSetDac();
    /// Measures [first, last) within the OPD limits with an estimator of the given kind, which stays
    /// the helper's; appends to the three outputs.
    void opdScan(int first, int last, std::vector<int>& positions, std::vector<double>& intensities,
                 std::vector<double>& qualities, fringeQualityEstimator_t kind);
    /// The whole calibration; the id the steps made current. Throws zv::RuntimeError when a step fails.
    calibration::CalibId runFullCalib(bool fullTm1);
    void tm1Optimization(bool fullTm1);
    bool tm1WavySearchCheck();

private:
    using Steps = std::function<std::vector<state::calibstate::FullCalibrationSubState*>(QState*)>;

    /// Runs the chain of steps to "finished" (where atFinish runs) in a local event loop; throws
    /// zv::RuntimeError with failure when a step ends in error. Returns the loop's exit code.
    int runSteps(const QString& machineName, const Steps& steps, const std::function<void()>& atFinish,
                 const std::string& failure);
    void moveArmToOpdSearchPos();
    /// A helper without its device cannot move anything: a lost connection.
    IZVControlDevice& controlUnit();
    ICameraDevice& cameraDevice();

    std::shared_ptr<ICalibrationHelper> m_helper;
};

} // namespace zv::devices
