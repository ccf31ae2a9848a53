#include "devices/impls/ConfigurationManager.h"

#include "devices/impls/LocalConfigurationFile.h"

#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <exception>
#include <optional>
#include <utility>

namespace zv {

namespace {

/// The local file of serial, or nothing when it is missing or unusable (the reason is logged).
std::optional<Configuration> localConfiguration(const std::string& serial)
{
    try {
        return configFromDisk(serial);
    } catch (const RuntimeError&) {
        return std::nullopt;
    } catch (const std::exception& error) {
        // An unparsable file counts as no file too: the request must still be answered, and a
        // broken local file is no reason to refuse the cloud's configuration.
        logger::getLogger("Devices")->error("{}:{} Local config of {} unreadable: {}", ZV_HERE, serial, error.what());
        return std::nullopt;
    }
}

} // namespace

ConfigurationManager::ConfigurationManager(std::unique_ptr<ConfigurationAwsS3Provider> cloudProvider)
    : m_cloudProvider(std::move(cloudProvider))
{
    ConfigurationAwsS3Provider* const cloud = m_cloudProvider.get();
    connect(
        cloud, &ConfigurationProvider::configurationFound, cloud,
        [this](const Configuration& configuration) { onCloudFound(configuration); }, Qt::DirectConnection);
    connect(
        cloud, &ConfigurationProvider::configurationNotFound, cloud,
        [this](const QString& serial) { onCloudNotFound(serial.toStdString()); }, Qt::DirectConnection);
}

ConfigurationManager::ConfigurationManager(cloud::S3Server server, cloud::AwsS3Bucket bucket)
    : ConfigurationManager(std::make_unique<ConfigurationAwsS3Provider>(server, bucket))
{
}

ConfigurationManager::~ConfigurationManager() = default;

void ConfigurationManager::configurationRequested(QString deviceSerial)
{
    m_cloudProvider->configurationRequested(std::move(deviceSerial));
}

void ConfigurationManager::onCloudFound(const Configuration& cloudConfiguration)
{
    const auto log = logger::getLogger("Devices");
    const std::optional<Configuration> local = localConfiguration(cloudConfiguration.serial);
    if (!local) {
        log->info("{}:{} Local config not found", ZV_HERE);
    } else {
        log->info("{}:{} Local config found with revision {} (cloud has {})", ZV_HERE, local->configVersion,
                  cloudConfiguration.configVersion);
        if (local->configVersion >= cloudConfiguration.configVersion) {
            log->info("{}:{} Local config in use", ZV_HERE);
            emit configurationFound(*local);
            return;
        }
    }
    log->info("{}:{} Writing cloud configuration to disk and using it.", ZV_HERE);
    try {
        configToDisk(cloudConfiguration, {});
    } catch (const std::exception& error) {
        // Only a configuration that is also on disk is used; the request is still answered.
        log->error("{}:{} Cloud configuration not stored locally, not used: {}", ZV_HERE, error.what());
        if (local)
            emit configurationFound(*local);
        else
            emit configurationNotFound(QString::fromStdString(cloudConfiguration.serial));
        return;
    }
    emit configurationFound(cloudConfiguration);
}

void ConfigurationManager::onCloudNotFound(const std::string& deviceSerial)
{
    const auto log = logger::getLogger("Devices");
    if (const std::optional<Configuration> local = localConfiguration(deviceSerial)) {
        log->info("{}:{} Local config found, no cloud config available", ZV_HERE);
        emit configurationFound(*local);
        return;
    }
    log->info("{}:{} Neither cloud nor local config available, failing", ZV_HERE);
    emit configurationNotFound(QString::fromStdString(deviceSerial));
}

} // namespace zv
