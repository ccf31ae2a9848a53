#pragma once

// A calibration helper for the microscope tests: a configuration whose focus offsets are
// "WL" 0 um, "DAPI" 1.5 um and "Cy5" -2 um, and a hardware abstraction with 5.5 um camera pixels.

#include <devices/impls/ICalibrationHelper.h>
#include <devices/state/HardwareAbstraction.h>

#include <atomic>
#include <chrono>
#include <memory>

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

class TestCalibrationHelper : public ICalibrationHelper
{
public:
    TestCalibrationHelper() { m_config.focusFromRi = {{"WL", 0.0}, {"DAPI", 1.5}, {"Cy5", -2.0}}; }

    const zv::Configuration& config() override { return m_config; }
    std::shared_ptr<state::HardwareAbstraction> hardware() override { return m_hardware; }

private:
    zv::Configuration m_config;
    std::shared_ptr<state::HardwareAbstraction> m_hardware = std::make_shared<TestHardware>();
};

} // namespace zv::devices::test
