#include "CalibrationRunFixture.h"

#include <devices/UserErrors.h>
#include <devices/state/FullTurnRecordingState.h>
#include <hardware/Disconnection.h>
#include <logging/Logger.h>
#include <testsupport/ChildProcess.h>

#include <gtest/gtest.h>

#include <QAbstractState>
#include <QMetaObject>

#include <sstream>

namespace zv::devices::test {

bool RecordingHardware::initialise(Caller caller, const CalibRoiParams* calibration, const CalibGlobalParams*)
{
    calls.push_back("initialise " + std::to_string(caller));
    if (calibration)
        initialised = *calibration;
    return true;
}

void RecordingHardware::finalise(Caller caller)
{
    calls.push_back("finalise " + std::to_string(caller));
}

void RecordingHardware::updateCalibration(int kind, const CalibRoiParams& calibration, const CalibGlobalParams*)
{
    calls.push_back("update " + std::to_string(kind));
    if (disconnectOnUpdate)
        throw Disconnection(ModuleType::Control, "lost in the test");
    sent = calibration;
}

void ScriptedTurnHardware::attach(state::FullTurnRecordingState& recording)
{
    auto* acquiring = recording.findChild<QAbstractState*>(QStringLiteral("AcquiringFullTurn"));
    EXPECT_NE(acquiring, nullptr);
    if (acquiring) {
        // Queued: the recording connects to the images while it enters the acquisition.
        QObject::connect(acquiring, &QAbstractState::entered, this, &ScriptedTurnHardware::playTurn,
                         Qt::QueuedConnection);
    }
}

void ScriptedTurnHardware::sendArmToPreparationPos()
{
    calls.push_back("arm to preparation");
    QMetaObject::invokeMethod(
        this, [this] { emit armStopped(); }, Qt::QueuedConnection);
}

bool ScriptedTurnHardware::launchArm(float)
{
    calls.push_back("launch");
    QMetaObject::invokeMethod(
        this, [this] { emit fullTurn(); }, Qt::QueuedConnection);
    return true;
}

void ScriptedTurnHardware::updateCalibration(int kind, const CalibRoiParams& calibration,
                                             const CalibGlobalParams* globalParams)
{
    if (disconnectOnUpdate) {
        QMetaObject::invokeMethod(
            this, [this] { emit connectionLost(ControlDisconnection()); }, Qt::QueuedConnection);
    }
    RecordingHardware::updateCalibration(kind, calibration, globalParams);
}

void ScriptedTurnHardware::playTurn()
{
    if (turns.empty())
        return;
    const auto& turn = turns[std::min<std::size_t>(static_cast<std::size_t>(turnsPlayed), turns.size() - 1)];
    ++turnsPlayed;
    m_script->set(turn);
    for (std::size_t k = 0; k < turn.size(); ++k)
        emit newImage(scriptedHologram(k));
    emit fullTurn();
}

ProcedureMachine::ProcedureMachine()
    : m_machine(QStringLiteral("procedureMachine")),
      m_parent(new zv::TraceableState(QStringLiteral("procedure"), &m_machine))
{
    m_machine.setInitialState(m_parent);
}

ProcedureMachine::~ProcedureMachine()
{
    m_machine.stop();
}

void ProcedureMachine::start(QAbstractState& procedure)
{
    m_parent->setInitialState(&procedure);
    m_machine.start();
}

DiagnosticsFile::DiagnosticsFile()
{
    m_recording.emplace((m_folder.path() / "diagnostics.sqlite").string());
}

std::vector<std::string> DiagnosticsFile::rows()
{
    m_recording.reset();
    const auto outcome =
        zv::test::runProgram({"sqlite3", "-batch", "-readonly", (m_folder.path() / "diagnostics.sqlite").string(),
                              "SELECT variable, message FROM event ORDER BY rowid;"});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
    std::vector<std::string> rows;
    std::istringstream lines(outcome.output);
    for (std::string line; std::getline(lines, line);)
        rows.push_back(line);
    return rows;
}

std::string DiagnosticsFile::valueOf(const std::vector<std::string>& rows, const std::string& variable)
{
    std::vector<std::string> found;
    for (const auto& row : rows) {
        if (row.rfind(variable + "|", 0) == 0)
            found.push_back(row.substr(variable.size() + 1));
    }
    EXPECT_EQ(found.size(), 1u) << variable;
    return found.empty() ? std::string() : found.front();
}

std::vector<std::string> DiagnosticsFile::valuesOf(const std::vector<std::string>& rows, const std::string& variable)
{
    std::vector<std::string> found;
    for (const auto& row : rows) {
        if (row.rfind(variable + "|", 0) == 0)
            found.push_back(row.substr(variable.size() + 1));
    }
    return found;
}

bool DiagnosticsFile::has(const std::vector<std::string>& rows, const std::string& variable)
{
    for (const auto& row : rows) {
        if (row.rfind(variable + "|", 0) == 0)
            return true;
    }
    return false;
}

} // namespace zv::devices::test
