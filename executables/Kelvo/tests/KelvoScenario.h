#pragma once

// What the scripted runs of Kelvo share: the program as a real process, the front end of the
// scripted runs (tests/scenario) served on 127.0.0.1, its steps as the program's log tells them,
// and the stored set-ups they start.

#include "KelvoTesting.h"

#include <appentry/testing/AppProcess.h>

#include <acquisition/testing/BenchAcquisitionRequests.h>
#include <definitions/acquisition/AcquisitionSettings.h>
#include <definitions/acquisition/GridScan.h>
#include <definitions/acquisition/ParametrizedArea.h>
#include <definitions/acquisition/SetupMetadata.h>
#include <definitions/stage/CoordinateSystem.h>
#include <definitions/stage/WellAddress.h>
#include <definitions/stage/WellplateCatalogue.h>
#include <storage/definitions/SetupMetadataIo.h>

#include <testsupport/PeerProcess.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace zv::app::test {

namespace fs = std::filesystem;

class KelvoProcess : public AppProcess
{
public:
    KelvoProcess(const UserHome& home, const QStringList& arguments, const std::map<QString, QString>& environment = {})
        : AppProcess(QStringLiteral(ZV_KELVO), "Kelvo", home, arguments, environment)
    {
    }
};

/// Waits for the scripted page's step; false at once when the page failed.
inline bool waitForStep(AppProcess& program, const std::string& step, std::chrono::milliseconds timeout = START_TIMEOUT)
{
    const std::string line = "SCENARIO " + step;
    return program.waitForOutput(
               [&line](const std::string& output) {
                   return output.find(line) != std::string::npos || output.find("SCENARIO FAILED") != std::string::npos;
               },
               timeout)
           && program.output().find(line) != std::string::npos;
}

/// The front end of the scripted runs, served by Python's HTTP server on 127.0.0.1: one folder
/// per scenario ("acquire", "recover"), each with the page, its script, Qt's web-channel client
/// and the page's config.js, so that no start reads another's from the web engine's cache. With
/// focusMicrometres the page brings each focus point to that stage height before it sets the
/// focus there, as a user finds the cells by eye.
class ScenarioPage
{
public:
    ScenarioPage(const fs::path& root, const std::string& setupName,
                 std::optional<double> focusMicrometres = std::nullopt)
    {
        for (const char* mode : {"acquire", "recover"}) {
            const fs::path folder = root / mode;
            fs::create_directories(folder);
            fs::copy_file(fs::path(ZV_SCENARIO_PAGE) / "index.html", folder / "index.html");
            fs::copy_file(fs::path(ZV_SCENARIO_PAGE) / "scenario.js", folder / "scenario.js");
            fs::copy_file(fs::path(ZV_QWEBCHANNEL_JS), folder / "qwebchannel.js");
            std::ofstream(folder / "config.js")
                << "window.scenario = {mode: '" << mode << "', setup: '" << setupName << "'"
                << (focusMicrometres ? ", focusZ: " + std::to_string(*focusMicrometres) : std::string()) << "};\n";
        }
        // Its request lines go to the test's standard error; the port comes on its output.
        m_server = std::make_unique<zv::test::PeerProcess>(
            std::vector<std::string>{"/usr/bin/python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1",
                                     "--directory", root.string()},
            zv::test::EnvironmentChanges{}, zv::test::PeerProcess::Errors::Inherited);
        if (const auto rest = m_server->waitForLine("Serving HTTP on 127.0.0.1 port ", START_TIMEOUT))
            m_port = std::atoi(rest->c_str());
    }

    bool serving() const { return m_port > 0; }
    std::string output() const { return m_server->output(); }
    /// The front-end URL of the scenario: the page takes the application's route after the "#".
    QString url(const std::string& mode) const
    {
        return QStringLiteral("http://127.0.0.1:%1/%2/index.html#/").arg(m_port).arg(QString::fromStdString(mode));
    }

private:
    std::unique_ptr<zv::test::PeerProcess> m_server;
    int m_port = 0;
};

/// What a stored set-up takes at each visit.
enum class Shots
{
    /// DAPI images: no refractive-index shots, so no calibration.
    Dapi,
    /// One refractive-index shot in the emulated dish's medium (its calibration first).
    RefractiveIndex,
};

/// The stored set-up named name: shots of one field of A1 on the 96-well plate, cycles cycles
/// period apart, written into xvol.
inline bool storeSetUp(const UserHome& home, const std::string& name, const fs::path& xvol, int cycles,
                       std::chrono::seconds period, Shots shots = Shots::Dapi)
{
    const bool ri = shots == Shots::RefractiveIndex;
    const zv::FluoParametersList dapi =
        ri ? zv::FluoParametersList() : zv::FluoParametersList(zv::acquisition::test::dapiEveryVisit());
    zv::AcquisitionSettings settings(zv::AcquisitionSettings::Seconds(period), cycles, -1, ri ? 1 : 0,
                                     ri ? "No medium" : "water", zv::RIType(ri ? 1.337 : 1.33), false, dapi,
                                     boost::filesystem::path(xvol.string()));
    settings.wellplate() =
        zv::stage::WellplateCatalogue(zv::CoordinateSystem()).at(zv::stage::WellplateCatalogue::model96Wells6mm);
    const zv::acquisition::GridScan oneField(
        std::vector<zv::Size2DProperty>{zv::Size2DProperty(zv::Distance(0.0), zv::Distance(0.0), "pos_0", "")});
    settings.areas() = zv::acquisition::ParametrizedAreaList(zv::acquisition::ParametrizedArea(
        "A1", oneField, ri ? 1 : 0, dapi, zv::WellAddress(0, 0, ""), zv::WellAddress(0, 0, ""),
        zv::acquisition::ParametrizedArea::UserAnnotations()));
    const fs::path folder = home.dataFolder() / "acquisition_setups";
    fs::create_directories(folder);
    return zv::storage::saveSetupMetadata(zv::SetupMetadata(settings, name), folder.string());
}

} // namespace zv::app::test
