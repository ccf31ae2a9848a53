#pragma once

// A calibration helper for the microscope tests: a configuration whose focus offsets are
// "WL" 0 um, "DAPI" 1.5 um and "Cy5" -2 um, and a hardware abstraction with 5.5 um camera pixels.

#include <devices/support/ICalibrationHelper.h>
#include <devices/state/HardwareAbstraction.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

namespace zv::devices::test {

// The machine only asks the hardware for the camera pixel size; the procedures' operations are
// not reached here.
class TestHardware : public state::HardwareAbstraction
{
public:
    bool initialise(Caller, const CalibRoiParams*, const CalibGlobalParams*) override { return true; }
    void finalise(Caller) override {}
    std::chrono::milliseconds fullTurnTimeout(float) override { return std::chrono::seconds(1); }
    std::chrono::milliseconds armToPositionTimeout() override { return std::chrono::seconds(1); }
    void sendArmToPreparationPos() override {}
    bool launchArm(float) override { return true; }
    bool stopArm() override { return true; }
    void updateCalibration(int, const CalibRoiParams&, const CalibGlobalParams*) override {}
    bool supportsDynamicDacTuning() override { return false; }
    bool tuneAndSetDAC(const CalibGlobalParams&, const std::atomic<bool>&) override { return true; }
    ReconstructionData::CameraPixelSize cameraPixelSize() override
    {
        return ReconstructionData::CameraPixelSize(Distance(5.5e-6), Distance(5.5e-6));
    }
};

// Only the configuration, the hardware and the well plate are asked for; the instrument and the
// calibration operations are not reached by these tests and refuse to be.
class TestCalibrationHelper : public ICalibrationHelper
{
public:
    TestCalibrationHelper() { m_config.focusFromRi = {{"WL", 0.0}, {"DAPI", 1.5}, {"Cy5", -2.0}}; }

    /// The configuration config() answers, for a test to change before the procedures read it.
    zv::Configuration& configuration() { return m_config; }

    ICameraDevice* camera() override { return nullptr; }
    IZVControlDevice* control() override { return nullptr; }
    const zv::Configuration& config() override { return m_config; }
    std::atomic<bool>& hasAbortRequest() override { return m_abort; }
    std::shared_ptr<state::HardwareAbstraction> hardware() override { return m_hardware; }
    HologramsAnalyser& hologramAnalyser() override { unreachable("hologramAnalyser"); }
    std::array<double, 3>& bandPass() override { return m_bandPass; }
    void calibrated(calibration::CalibId) override { unreachable("calibrated"); }
    int opdExhaustiveSearchAroundOpd(int, int) override { unreachable("opdExhaustiveSearchAroundOpd"); }
    void sendSetRoiCalib(const calibration::CalibId&) override { unreachable("sendSetRoiCalib"); }
    bool optimizeTM4(std::array<int, 2>) override { unreachable("optimizeTM4"); }
    void fillFineOpdLutFromOpdTrajectory(const CalibRoiParams::opdTraj_t&, int, bool) override
    {
        unreachable("fillFineOpdLutFromOpdTrajectory");
    }
    void throwOnAbortOrDisconnection() override { unreachable("throwOnAbortOrDisconnection"); }
    bool isReady() const override { return false; }
    FringeQualityEstimator& fringeQualityEstimator() override { unreachable("fringeQualityEstimator"); }
    void makeFringeQuality(fringeQualityEstimator_t, const ICameraDevice&) override
    {
        unreachable("makeFringeQuality");
    }
    double getBandpassCenter(const std::vector<double>&, const std::vector<double>&) override
    {
        unreachable("getBandpassCenter");
    }
    /// The hardware handed to the procedures; a TestHardware until set.
    void setHardware(std::shared_ptr<state::HardwareAbstraction> hardware) { m_hardware = std::move(hardware); }
    std::string wellplateUuid() const override { return m_wellplateUuid; }
    void setWellplateUuid(const std::string& uuid) override { m_wellplateUuid = uuid; }
    CalibrationsManager& calibrations() override { unreachable("calibrations"); }
    std::optional<int>& carrierWaveMaxPos() override { return m_carrierWaveMaxPos; }
    double armFullSpeed() const override { return 0.5; }
    QFutureInterface<void>* calibrationFutureInterface() override { return &m_calibrationFuture; }
    void resetCalibrationFuture() override { m_calibrationFuture = QFutureInterface<void>(); }
    QFutureInterface<void>* calibrationCheckFutureInterface() override { return &m_checkFuture; }
    void resetCalibrationCheckFuture() override { m_checkFuture = QFutureInterface<void>(); }

private:
    [[noreturn]] static void unreachable(const std::string& operation)
    {
        throw std::logic_error("the test calibration helper has no " + operation);
    }

    zv::Configuration m_config;
    std::shared_ptr<state::HardwareAbstraction> m_hardware = std::make_shared<TestHardware>();
    std::atomic<bool> m_abort{false};
    std::array<double, 3> m_bandPass{0.0, 0.0, 0.0};
    std::string m_wellplateUuid;
    std::optional<int> m_carrierWaveMaxPos{0};
    QFutureInterface<void> m_calibrationFuture;
    QFutureInterface<void> m_checkFuture;
};

} // namespace zv::devices::test
