#include "FullTurnFixture.h"

#include <hardware/Disconnection.h>
#include <logging/Logger.h>
#include <testsupport/ChildProcess.h>

#include <gtest/gtest.h>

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
        throw Disconnection(ModuleType::Control);
    sent = calibration;
}

DevicesDebugLevel::DevicesDebugLevel() : m_level(logger::getLogger("Devices")->level())
{
    logger::getLogger("Devices")->set_level(spdlog::level::debug);
}

DevicesDebugLevel::~DevicesDebugLevel()
{
    logger::getLogger("Devices")->set_level(m_level);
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

bool DiagnosticsFile::has(const std::vector<std::string>& rows, const std::string& variable)
{
    for (const auto& row : rows) {
        if (row.rfind(variable + "|", 0) == 0)
            return true;
    }
    return false;
}

} // namespace zv::devices::test
