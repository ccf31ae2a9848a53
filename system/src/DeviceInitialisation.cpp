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
#include <devices/impls/Morvane_P.h>
#include <devices/mock/MockConfigurationProvider.h>
#include <devices/state/HwafLaserMock.h>
#include <devices/state/SensitivityCalibration.h>
#include <devices/utils/MorvaneDatabase.h>
#include <hardware/factory/EmulatedInstrument.h>
#include <hardware/factory/MockCameraController.h>
#include <hardware/serial/MockSerialPortController.h>
#include <zvtools/TestData.h>
#include <zvtools/ZVError.h>

#include <QTimer>

#include <optional>

namespace zv {

void ZVSystem::initialize_device(devices::EmulationZvModel emulationModel, bool reportConnectionErrors,
                                 const std::set<ZvModel>& acceptedModels,
                                 const boost::filesystem::path& configurationPath)
{
    const appConfig::AppConfig appConfig(getAppConfigPath());
    std::unique_ptr<ConfigurationProvider> provider =
        std::make_unique<ConfigurationManager>(cloud::S3Server(0), cloud::AwsS3Bucket(0));

    const bool emulated = emulationModel != devices::EmulationZvModel::ON;
    if (emulated) {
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

    if (emulated) {
        devices::state::HardwareAutofocusSnapshotState* snapshot =
            microscope.states().sensitivityCalibration->snapshotState();
        connect(&microscope, &devices::Morvane::sensitivityCalibrationStarted, this, [this, snapshot] {
            devices::MorvaneImpl& current = *m_d->morvane;
            const CalibrationConfiguration& calibration = current.config().calibration;
            tests::injectHwafLaserMock(&current.states(), current.camera(), snapshot, calibration.sensitivity,
                                       calibration.sensitivityAxis);
        });
    }
}

} // namespace zv
