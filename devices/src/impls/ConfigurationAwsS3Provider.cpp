#include "devices/impls/ConfigurationAwsS3Provider.h"

#include "DevicesLog.h"
#include "devices/ConfigurationXml.h"
#include "devices/WorkerPool.h"
#include "devices/impls/LocalConfigurationFile.h"
#include "impls/ConfigurationEvents.h"

#include <logging/Logger.h>

#include <QCoreApplication>

#include <fmt/format.h>

#include <exception>
#include <future>
#include <utility>

namespace zv {

namespace {

using devices::devicesLog;

bool acceptedSerial(const std::string& serial)
{
    if (isValidConfigSerial(serial))
        return true;
    devicesLog()->warn("{}:{} Invalid serial number for an object key", ZV_HERE);
    return false;
}

} // namespace

std::string cloudConfigKey(const std::string& serial, ConfigFormat format)
{
    return fmt::format("{}/config_F{}.xml", serial, configFormatNumber(format));
}

std::string cloudConfigRevisionKey(const std::string& serial, ConfigFormat format, int revision)
{
    return fmt::format("{}/config-F{}-V{}.xml", serial, configFormatNumber(format), revision);
}

std::optional<Configuration> fetchCloudConfiguration(cloud::IS3Client& client, const std::string& serial,
                                                     ConfigFormat format)
{
    if (!acceptedSerial(serial))
        return std::nullopt;
    const auto log = devicesLog();
    const std::string key = cloudConfigKey(serial, format);
    log->info("{}:{} AWS configuration requested: {}", ZV_HERE, key);
    const std::string text = client.getText(key);
    if (text.empty()) {
        log->info("{}:{} AWS configuration not found", ZV_HERE);
        return std::nullopt;
    }
    log->info("{}:{} AWS configuration found", ZV_HERE);
    if (format == ConfigFormat::Format11)
        return configFromXml(text);
    Configuration configuration = configFromLegacyXml(text, format);
    configuration.format = configFormatNumber(ConfigFormat::Format11);
    return configuration;
}

std::optional<Configuration> fetchCloudConfiguration(cloud::S3Server server, cloud::AwsS3Bucket bucket,
                                                     const std::string& serial, ConfigFormat format)
{
    if (!acceptedSerial(serial))
        return std::nullopt;
    const auto client = cloud::createS3Client(server, bucket);
    return fetchCloudConfiguration(*client, serial, format);
}

bool pushConfigToAws(cloud::IS3Client& client, Configuration configuration, ConfigFormat format)
{
    const auto log = devicesLog();
    const std::string serial = configuration.serial;
    try {
        log->info("{}:{} Checking if config for SN {}{}", ZV_HERE, serial, " already exists.");
        if (!acceptedSerial(serial))
            return false;
        const std::optional<Configuration> stored = fetchCloudConfiguration(client, serial, format);
        const std::string key = cloudConfigKey(serial, format);
        if (stored) {
            log->info("{}:{} Config for SN {} already exists. Checking if different.", ZV_HERE, serial);
            if (configToXml(*stored) == configToXml(configuration)) {
                log->info("{}:{} This config file is already saved in cloud. No upload needed.", ZV_HERE);
                return true;
            }
            // The revision keeps the stored record under its own revision number, so it never
            // lands on (and replaces) another revision's key.
            const std::string revisionKey = cloudConfigRevisionKey(serial, format, stored->configVersion);
            log->info("{}:{} Config different, moving previous to backup location {} before uploading new revision.",
                      ZV_HERE, revisionKey);
            configuration.configVersion = stored->configVersion + 1;
            // Without the revision copy in place, deleting the current object would lose it.
            if (!client.copyObject(key, revisionKey)) {
                log->error("{}:{} Could not copy {} to {}: the stored configuration is kept", ZV_HERE, key,
                           revisionKey);
                return false;
            }
            if (!client.deleteObject(key)) {
                log->error("{}:{} Could not delete {}", ZV_HERE, key);
                return false;
            }
        }
        log->info("{}:{} Now uploading new config.", ZV_HERE);
        if (!client.putObject(key, configToLegacyXml(configuration, format))) {
            log->error("{}:{} Could not upload {}", ZV_HERE, key);
            return false;
        }
        return true;
    } catch (const std::exception& error) {
        log->error("{}:{} Configuration of SN {} not stored: {}", ZV_HERE, serial, error.what());
        return false;
    }
}

bool pushConfigToAws(cloud::S3Server server, cloud::AwsS3Bucket bucket, Configuration configuration,
                     ConfigFormat format)
{
    try {
        const auto client = cloud::createS3Client(server, bucket);
        return pushConfigToAws(*client, std::move(configuration), format);
    } catch (const std::exception& error) {
        devicesLog()->error("{}:{} No object-store client: {}", ZV_HERE, error.what());
        return false;
    }
}

struct ConfigurationAwsS3Provider::Private
{
    Private(cloud::S3Server server_, cloud::AwsS3Bucket bucket_) : server(server_), bucket(bucket_) {}

    const cloud::S3Server server;
    const cloud::AwsS3Bucket bucket;
    /// The latest fetch; touched only on the provider's thread.
    std::future<void> latest;
};

ConfigurationAwsS3Provider::ConfigurationAwsS3Provider(cloud::S3Server server, cloud::AwsS3Bucket bucket)
    : m_d(std::make_unique<Private>(server, bucket))
{
}

ConfigurationAwsS3Provider::~ConfigurationAwsS3Provider()
{
    // The running fetch posts to this object; its event is dropped with the object afterwards.
    if (m_d->latest.valid())
        m_d->latest.wait();
}

void ConfigurationAwsS3Provider::configurationRequested(QString deviceSerial)
{
    requestLegacyConfiguration(std::move(deviceSerial), ConfigFormat::Format11);
}

void ConfigurationAwsS3Provider::requestLegacyConfiguration(QString deviceSerial, ConfigFormat format)
{
    const cloud::S3Server server = m_d->server;
    const cloud::AwsS3Bucket bucket = m_d->bucket;
    std::future<void> fetch = devices::runOnWorkerPool([this, server, bucket, deviceSerial, format] {
        const std::string serial = deviceSerial.toStdString();
        std::optional<Configuration> found;
        try {
            found = fetchCloudConfiguration(server, bucket, serial, format);
        } catch (const std::exception& error) {
            // Every request is answered: an unusable document counts as none.
            devicesLog()->error("{}:{} AWS configuration of {} unusable: {}", ZV_HERE, serial, error.what());
            found.reset();
        }
        if (found && found->serial != serial) {
            devicesLog()->error("{}:{} AWS configuration stored for {} belongs to {}: not used", ZV_HERE, serial,
                                found->serial);
            found.reset();
        }
        if (found)
            QCoreApplication::postEvent(this, new ZVConfigurationFoundEvent(std::move(*found)));
        else
            QCoreApplication::postEvent(this, new ZVConfigurationNotFoundEvent(deviceSerial));
    });
    // Only the latest fetch is kept: the caller waits here while an earlier one still runs (its
    // answer is posted all the same).
    if (m_d->latest.valid())
        m_d->latest.wait();
    m_d->latest = std::move(fetch);
}

void ConfigurationAwsS3Provider::customEvent(QEvent* event)
{
    if (event->type() == ZVConfigurationFoundEvent::eventType())
        emit configurationFound(static_cast<ZVConfigurationFoundEvent*>(event)->configuration());
    else if (event->type() == ZVConfigurationNotFoundEvent::eventType())
        emit configurationNotFound(static_cast<ZVConfigurationNotFoundEvent*>(event)->deviceSerial());
}

} // namespace zv
