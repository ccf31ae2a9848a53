#include "Instrument.h"

#include <devices/impls/LocalConfigurationFile.h>
#include <devices/testing/BenchInstrument.h>

#include <definitions/sarnik/appsettings.h>
#include <hardware/factory/EmulationZvModelArgument.h>
#include <hardware/factory/MockStagePortController.h>
#include <hardware/testbench/OpticalBench.h>
#include <zvtools/xmlconfig/XmlConfig.h>

#include <boost/filesystem/path.hpp>

#include <chrono>
#include <memory>
#include <string>

namespace zv::testsupport {

namespace {

std::unique_ptr<devices::test::BenchInstrument> installed;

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
    // Writes the default document first.
    appConfig::AppConfig config(file);
    devices::test::MicroscopeSetup setup;
    setup.model = devices::zvModelFromEmulationZvModel(static_cast<devices::EmulationZvModel>(model));
    auto instrument = std::make_unique<devices::test::BenchInstrument>();
    instrument->stageController =
        std::make_shared<devices::MockStagePortController>(devices::MockStagePortController::Speed(1000.0), 1ms);
    devices::test::prepareBenchInstrument(*instrument, setup.model, config);
    instrument->bench->followStage(instrument->stageController);
    devices::test::installBenchDevices(*instrument, setup);
    configToDisk(instrument->configuration, {});
    writeShortValues(file, config);
    installed = std::move(instrument);
    return file.string();
}

} // namespace

void defineInstrument(pybind11::module_& module)
{
    module.def("emulated_instrument", &emulatedInstrument);
}

} // namespace zv::testsupport
