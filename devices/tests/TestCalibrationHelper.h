#pragma once

// The calibration helper that the device-thread tests hand to initializeAutofocus: a default
// configuration with three focus offsets and a hardware abstraction that only knows the camera's
// pixel size.

#include <devices/impls/ICalibrationHelper.h>
#include <devices/state/HardwareAbstraction.h>

#include <definitions/microscope/Configuration.h>

#include <memory>

namespace zv::devices::test {

class TestHardware : public state::HardwareAbstraction
{
public:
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
