#include <system/ZVSystem.h>

#include "ZVSystem_P.h"

#include <system/LogAndThrow.h>
#include <system/SystemReconstructionProvider.h>

#include <acquisition/Api.h>
#include <definitions/sarnik/appsettings.h>
#include <definitions/sarnik/zv_paths.h>
#include <devices/ConfigurationProvider.h>
#include <devices/impls/ConfigurationFileProvider.h>
#include <devices/impls/ConfigurationManager.h>
#include <devices/mock/BenchConfiguration.h>
#include <devices/mock/MockConfigurationProvider.h>
#include <devices/state/HwafLaserMock.h>
#include <devices/utils/MorvaneDatabase.h>
#include <foundation/AtomicFile.h>
#include <hardware/factory/EmulatedInstrument.h>
#include <hardware/factory/HardwareArguments.h>
#include <hardware/factory/MockCameraController.h>
#include <hardware/serial/MockSerialPortController.h>
#include <hardware/testbench/BenchEmulation.h>
#include <zvtools/Exception.h>
#include <zvtools/TestData.h>
#include <zvtools/ZVError.h>

#include <QTimer>

#include <fstream>
#include <optional>
#include <sstream>

namespace zv {

namespace {

/// A copy of the user's application configuration (read first as every start reads it: one that
/// does not parse ends the set-up) with the bench instrument's short values, beside it.
std::shared_ptr<boost::filesystem::path> writeBenchAppConfig()
{
    const boost::filesystem::path user = getAppConfigPath();
    {
        const appConfig::AppConfig checked(user);
    }
    auto file = std::make_shared<boost::filesystem::path>(user.parent_path() / "appconfig_bench.xml");
    std::ifstream in(user.string(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    const FileReplaceResult written = replaceFile(*file, text.str());
    if (!written.ok())
        system::logAndThrow<RuntimeError>(ZV_HERE, "Cannot write " + file->string() + ": " + written.reason);
    devices::bench::writeRunAppConfig(*file);
    return file;
}

} // namespace

void ZVSystem::initialize_device(devices::EmulationZvModel emulationModel, bool reportConnectionErrors,
                                 const std::set<ZvModel>& acceptedModels,
                                 const boost::filesystem::path& configurationPath, EmulatedCamera camera)
{
    const bool emulated = emulationModel != devices::EmulationZvModel::ON;
    // The switched-off model (OFF) makes no acquisition: it keeps the recorded frames.
    const bool bench =
        emulated && emulationModel != devices::EmulationZvModel::OFF && camera == EmulatedCamera::OpticalBench;
    if (bench && !m_d->benchAppConfig) {
        m_d->benchAppConfig = writeBenchAppConfig();
        tests::pushTestingAppConfigPath(m_d->benchAppConfig);
        system::systemLog()->info("{}:{} The emulated instrument's application configuration: {}", ZV_HERE,
                                  m_d->benchAppConfig->string());
    }
    const appConfig::AppConfig appConfig(getAppConfigPath());
    std::unique_ptr<ConfigurationProvider> provider =
        std::make_unique<ConfigurationManager>(cloud::S3Server(0), cloud::AwsS3Bucket(0));

    if (bench) {
        const ZvModel model = devices::zvModelFromEmulationZvModel(emulationModel);
        // The LED source and the stage as their own options emulate them (the stage followed by
        // the bench); the unit and the camera are the bench's.
        const bool led = static_cast<devices::EmulationMode>(devices::HardwareArguments::instance().fluoEmulation())
                         == devices::EmulationMode::MOCK;
        devices::bench::installRunBench(model, led);
        // The bench's configuration, trusted as the built-in record is: by its source only.
        provider = std::make_unique<MockConfigurationProvider>(model, devices::bench::runConfiguration(model));
        system::systemLog()->info("{}:{} The emulated {} renders its camera from the optical bench", ZV_HERE,
                                  firmwareModelId(model));
    } else if (emulated) {
        const ZvModel model = devices::zvModelFromEmulationZvModel(emulationModel);
        const std::uint64_t stackSize = test_data::holostackSize();
        auto camera = std::make_shared<devices::MockCameraController>(stackSize == 0 ? 1 : stackSize);
        auto serial = std::make_shared<devices::MockSerialPortController>();
        devices::registerConnectedCameraControlMock(serial, camera, model);
        // The built-in configuration serves only an emulated control unit.
        provider = std::make_unique<MockConfigurationProvider>(model, std::nullopt);
    }
    if (!configurationPath.empty())
        provider = std::make_unique<ConfigurationFileProvider>(configurationPath);

    auto database = std::make_shared<devices::MorvaneDatabase>();
    // An exception of the construction leaves the earlier microscope object in place.
    auto created = std::make_unique<devices::MorvaneImpl>(std::move(provider), appConfig, acceptedModels, database);
    // The interface refers to the microscope it replaces, so it goes first.
    m_d->acquisitionApi.reset();
    m_d->morvane = std::move(created);
    devices::MorvaneImpl& microscope = *m_d->morvane;

    if (reportConnectionErrors) {
        for (const ZVError& error : microscope.popConnectionErrors()) {
            system::systemLog()->critical("{}:{} {}", ZV_HERE, error.problem);
            QTimer::singleShot(0, this, [this, error] {
                m_d->callbacksRegistry->demultiplexer().warn(error.problem, error.userAction, error.explanation,
                                                             Callbacks::Ok);
            });
        }
    }

    // The acquisition interface: the switched-off model (OFF) makes no acquisition.
    auto reconstruction = std::make_unique<SystemReconstructionProvider>(*m_d->openedFilesCoordinator);
    m_d->acquisitionApi = std::make_unique<acquisition::Api>(
        m_d->callbacksRegistry->demultiplexer(), appConfig, microscope, *m_d->imageForwarder, std::move(reconstruction),
        emulationModel != devices::EmulationZvModel::OFF, m_d->isPrimary, this);

    if (emulated)
        tests::emulateHwafLaserForCalibrations(microscope, this);
}

} // namespace zv
