#pragma once

// What the tests of the full-turn calibration procedures share: a hardware abstraction that keeps
// the procedures' calls in order, a calibration helper over a given analyser and configuration,
// the "Devices" logger at debug level, and a diagnostics recording read back with the sqlite3
// shell.

#include "ScriptedAnalyser.h"
#include "TestCalibrationHelper.h"

#include <definitions/microscope/Configuration.h>
#include <devices/support/CalibrationsManager.h>
#include <devices/support/HologramsAnalyser.h>
#include <diagnostics/Diagnose.h>
#include <testsupport/ScopedLogLevel.h>
#include <testsupport/TemporaryDir.h>
#include <zvtools/TState.h>

#include <spdlog/common.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zv::devices::state {
class FullTurnRecordingState;
}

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

/// Plays scripted turns through a recording state as the arm and the camera would: the arm stops at
/// its preparation position and passes its full-turn position on the next event, and on entering
/// the acquisition the next turn's holograms arrive, then the second pass. The last turn's script
/// repeats. An update with disconnectOnUpdate also reports the lost control unit, on the next event.
class ScriptedTurnHardware : public RecordingHardware
{
public:
    explicit ScriptedTurnHardware(std::shared_ptr<AnalyserScript> script) : m_script(std::move(script)) {}

    /// Follows the recording sub-states of recording; once, before the first turn.
    void attach(state::FullTurnRecordingState& recording);
    void sendArmToPreparationPos() override;
    bool launchArm(float speed) override;
    void updateCalibration(int kind, const CalibRoiParams& calibration, const CalibGlobalParams* globalParams) override;

    std::vector<std::vector<ScriptedHologram>> turns;
    int turnsPlayed = 0;

private:
    void playTurn();

    std::shared_ptr<AnalyserScript> m_script;
};

/// A helper that gives the procedures the analyser, the configuration and the calibration store.
class FullTurnHelper : public TestCalibrationHelper
{
public:
    FullTurnHelper(HologramsAnalyser& analyser, Configuration configuration,
                   std::shared_ptr<state::HardwareAbstraction> hardware = std::make_shared<RecordingHardware>())
        : m_analyser(analyser), m_configuration(std::move(configuration)), m_hardware(std::move(hardware))
    {
    }

    const Configuration& config() override { return m_configuration; }
    std::shared_ptr<state::HardwareAbstraction> hardware() override { return m_hardware; }
    HologramsAnalyser& hologramAnalyser() override { return m_analyser; }
    CalibrationsManager& calibrations() override { return m_calibrations; }
    /// The recording hardware it was given.
    RecordingHardware& recording() { return dynamic_cast<RecordingHardware&>(*m_hardware); }

private:
    HologramsAnalyser& m_analyser;
    Configuration m_configuration;
    std::shared_ptr<state::HardwareAbstraction> m_hardware;
    CalibrationsManager m_calibrations;
};

/// A machine whose only state holds the procedure under test, on this thread; started by start().
class ProcedureMachine
{
public:
    ProcedureMachine();
    ~ProcedureMachine();
    /// The parent of the procedure state.
    zv::TraceableState& parent() { return *m_parent; }
    /// Enters the procedure (the parent's initial state).
    void start(QAbstractState& procedure);

private:
    zv::TraceableStateMachine m_machine;
    zv::TraceableState* m_parent;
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
    /// The messages of every entry named variable, in order.
    static std::vector<std::string> valuesOf(const std::vector<std::string>& rows, const std::string& variable);
    static bool has(const std::vector<std::string>& rows, const std::string& variable);

private:
    zv::test::TemporaryDir m_folder;
    std::optional<diagnostics::Diagnostics> m_recording;
};

} // namespace zv::devices::test
