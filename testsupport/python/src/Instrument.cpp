#include "Instrument.h"

#include <devices/ConfigurationXml.h>
#include <devices/testing/BenchInstrument.h>
#include <devices/testing/ConfigurationSigning.h>
#include <devices/testing/FullCalibrationBench.h>

#include <definitions/sarnik/appsettings.h>
#include <definitions/sarnik/zv_paths.h>
#include <foundation/AtomicFile.h>
#include <hardware/factory/EmulationZvModelArgument.h>
#include <hardware/factory/MockStagePortController.h>
#include <hardware/testbench/OpticalBench.h>
#include <zvtools/xmlconfig/XmlConfig.h>

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

namespace zv::testsupport {

namespace {

std::unique_ptr<devices::test::BenchInstrument> installed;
/// The folder of the test public key, in force for the rest of the process.
std::shared_ptr<boost::filesystem::path> publicKeys;
/// The short application configuration, which getAppConfigPath gives from then on: the system
/// reads its application configuration there, whatever its command line names.
std::shared_ptr<boost::filesystem::path> appConfigFile;

/// The bench's configuration as the unit's local file, signed by the test key, whose public half
/// the configuration check then finds.
void writeSignedConfiguration(const Configuration& configuration, const boost::filesystem::path& folder)
{
    const std::filesystem::path work(folder.string());
    publicKeys = std::make_shared<boost::filesystem::path>(test::writeTestPublicKeys(work).string());
    tests::pushTestingPublicKeysPath(publicKeys);
    const std::string text = test::signConfigurationDocument(configToXml(configuration), work / "signing");
    const boost::filesystem::path file = getConfigPath(configuration.serial);
    boost::filesystem::create_directories(file.parent_path());
    const FileReplaceResult written = replaceFile(file, text);
    if (!written.ok())
        throw std::runtime_error("cannot write " + file.string() + ": " + written.reason);
}

/// The file's values replaced by the short ones of config (the rest stays as written).
void writeShortValues(const boost::filesystem::path& file, const appConfig::AppConfig& config)
{
    XmlConfig document(file);
    document.setBaseNode("SARNIK");
    document.reset().enterFirstNode("acquisition");
    document.setAttribute("holoDimX", std::to_string(config.acquisition.holoDimX));
    document.setAttribute("holoDimY", std::to_string(config.acquisition.holoDimY));
    document.setAttribute("cameraCaptureTimeoutMs", std::to_string(config.acquisition.cameraCaptureTimeoutMs));
    document.setAttribute("cameraMaxRetries", std::to_string(config.acquisition.cameraMaxRetries));
    document.setAttribute("armTurnTimeMsec", std::to_string(config.acquisition.armTurnTimeMsec));
    document.reset().enterFirstNode("waitForReconnection");
    document.setAttribute("maxWaitTime", std::to_string(config.waitForReconnection.maxWaitTime));
    document.reset();
    document.write(file);
}

std::string emulatedInstrument(int model, const std::string& folder)
{
    using namespace std::chrono_literals;
    const boost::filesystem::path file = boost::filesystem::path(folder) / "appconfig.xml";
    installed.reset();
    appConfigFile = std::make_shared<boost::filesystem::path>(file);
    tests::pushTestingAppConfigPath(appConfigFile);
    // Writes the default document first (where getAppConfigPath points).
    appConfig::AppConfig config(file);
    devices::test::MicroscopeSetup setup;
    setup.model = devices::zvModelFromEmulationZvModel(static_cast<devices::EmulationZvModel>(model));
    auto instrument = std::make_unique<devices::test::BenchInstrument>();
    instrument->stageController =
        std::make_shared<devices::MockStagePortController>(devices::MockStagePortController::Speed(1000.0), 1ms);
    // The full calibration's own bench: its camera (a turn as long as the host's analysis) and its
    // truth away from the defaults, not a bench of its own.
    instrument->cameraController = devices::test::fullCalibrationCameraController();
    devices::test::perturbFullCalibrationTruth(*instrument->bench);
    devices::test::prepareBenchInstrument(*instrument, setup.model, config);
    instrument->bench->followStage(instrument->stageController);
    devices::test::installBenchDevices(*instrument, setup);
    writeSignedConfiguration(instrument->configuration, folder);
    // The emulated unit reports a turn once the host has taken its frames: on a loaded machine a
    // turn lasts as long as the host's analysis, so the host's turn watchdogs get a slow arm's time.
    config.acquisition.armTurnTimeMsec = 5000;
    writeShortValues(file, config);
    installed = std::move(instrument);
    return file.string();
}

} // namespace

void defineInstrument(pybind11::module_& module)
{
    module.def("emulated_instrument", &emulatedInstrument);
    // The mock ports belong to process-wide registries that the exit of the process takes down
    // before this module's statics: the instrument goes at the interpreter's exit, after the exit
    // hooks of the modules imported later (the system's stop among them).
    pybind11::module_::import("atexit").attr("register")(pybind11::cpp_function([] {
        installed.reset();
        publicKeys.reset();
        appConfigFile.reset();
    }));
}

} // namespace zv::testsupport
