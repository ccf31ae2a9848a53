#pragma once

// What the tests of the full-turn calibration procedures share: a hardware abstraction that keeps
// the procedures' calls in order, a calibration helper over a given analyser and configuration,
// the "Devices" logger at debug level, and a diagnostics recording read back with the sqlite3
// shell.

#include "TestCalibrationHelper.h"

#include <definitions/microscope/Configuration.h>
#include <devices/impls/CalibrationsManager.h>
#include <devices/impls/HologramsAnalyser.h>
#include <diagnostics/Diagnose.h>
#include <testsupport/TemporaryDir.h>

#include <spdlog/common.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zv::devices::test {

/// Keeps every procedure call ("initialise 1", "update 1", "finalise 1") and the last calibration sent.
class RecordingHardware : public TestHardware
{
public:
    bool initialise(Caller caller, const CalibRoiParams* calibration, const CalibGlobalParams*) override;
    void finalise(Caller caller) override;
    void updateCalibration(int kind, const CalibRoiParams& calibration, const CalibGlobalParams*) override;

    std::vector<std::string> calls;
    std::optional<CalibRoiParams> initialised;
    std::optional<CalibRoiParams> sent;
    /// The next update throws the control unit's Disconnection.
    bool disconnectOnUpdate = false;
};

/// A helper that gives the procedures the analyser, the configuration and the calibration store.
class FullTurnHelper : public TestCalibrationHelper
{
public:
    FullTurnHelper(HologramsAnalyser& analyser, Configuration configuration)
        : m_analyser(analyser), m_configuration(std::move(configuration))
    {
    }

    const Configuration& config() override { return m_configuration; }
    std::shared_ptr<state::HardwareAbstraction> hardware() override { return m_hardware; }
    HologramsAnalyser& hologramAnalyser() override { return m_analyser; }
    CalibrationsManager& calibrations() override { return m_calibrations; }
    RecordingHardware& recording() { return *m_hardware; }

private:
    HologramsAnalyser& m_analyser;
    Configuration m_configuration;
    std::shared_ptr<RecordingHardware> m_hardware = std::make_shared<RecordingHardware>();
    CalibrationsManager m_calibrations;
};

/// The "Devices" logger at debug level while it lives.
class DevicesDebugLevel
{
public:
    DevicesDebugLevel();
    ~DevicesDebugLevel();

private:
    spdlog::level::level_enum m_level;
};

/// A diagnostics recording in a temporary folder; rows() ends it and reads its entries.
class DiagnosticsFile
{
public:
    DiagnosticsFile();
    /// "variable|message" per entry, in recording order.
    std::vector<std::string> rows();
    /// The message of the only entry named variable; fails the test otherwise.
    static std::string valueOf(const std::vector<std::string>& rows, const std::string& variable);
    static bool has(const std::vector<std::string>& rows, const std::string& variable);

private:
    zv::test::TemporaryDir m_folder;
    std::optional<diagnostics::Diagnostics> m_recording;
};

} // namespace zv::devices::test
