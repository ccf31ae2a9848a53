#pragma once

// A calibration helper without camera and control unit whose calibrations can be applied: a
// calibration step run through it reaches the point where it needs a device and reports the
// connection lost. The configuration has one search vector, so that the arm has a place.

#include "TestCalibrationHelper.h"

#include <definitions/microscope/Configuration.h>

#include <mutex>
#include <vector>

namespace zv::devices::test {

class DevicelessCalibrationHelper : public TestCalibrationHelper
{
public:
    DevicelessCalibrationHelper() { m_configuration.calibration.searchVectors.emplace_back(Vec2D{1.0, 0.0}, 1.0); }

    const zv::Configuration& config() override { return m_configuration; }
    void sendSetRoiCalib(const calibration::CalibId& id) override
    {
        std::lock_guard lock(m_mutex);
        m_sent.push_back(id);
    }
    void throwOnAbortOrDisconnection() override {}

    std::vector<calibration::CalibId> sent() const
    {
        std::lock_guard lock(m_mutex);
        return m_sent;
    }

private:
    zv::Configuration m_configuration;
    mutable std::mutex m_mutex;
    std::vector<calibration::CalibId> m_sent;
};

} // namespace zv::devices::test
