#pragma once

// Microscope configurations in the object store, one object per instrument: the current
// configuration under "<serial>/config_F<format>.xml", earlier revisions under
// "<serial>/config-F<format>-V<revision>.xml". The provider fetches on the devices worker pool and
// answers on its own thread; pushConfigToAws stores a configuration and keeps the one it replaces
// as a revision.
//
// Security: a serial number names an object only when it is 1 to 64 of [A-Za-z0-9_-]; anything
// else is answered as not found (and refused by the push) before a key is built. A fetched
// document that names another instrument than the one asked for is not delivered. Endpoints and
// credentials are the object-store client's settings.

#include "devices/ConfigurationProvider.h"

#include <cloud/IS3Client.h>
#include <definitions/microscope/Configuration.h>

#include <QString>

#include <memory>
#include <optional>
#include <string>

class QEvent;

namespace zv {

/// "<serial>/config_F<n>.xml", n the format number of format (7, 10 or 11).
std::string cloudConfigKey(const std::string& serial, ConfigFormat format);
/// "<serial>/config-F<n>-V<revision>.xml".
std::string cloudConfigRevisionKey(const std::string& serial, ConfigFormat format, int revision);

/// Reads the current configuration of serial through client. Nothing when the serial may not name
/// an object or the store has no (or an empty, or unreachable) object. The text is read with the
/// format-11 reader for Format11, else with the legacy reader of that variant, and the record's
/// format is then 11. The readers' exceptions pass through.
std::optional<Configuration> fetchCloudConfiguration(cloud::IS3Client& client, const std::string& serial,
                                                     ConfigFormat format);
/// The same with a client of its own for (server, bucket), made and destroyed by this call.
std::optional<Configuration> fetchCloudConfiguration(cloud::S3Server server, cloud::AwsS3Bucket bucket,
                                                     const std::string& serial, ConfigFormat format);

/// Stores configuration as the current object of its serial, written in format. An identical
/// stored configuration (same XML text) is left alone. A different one is first copied to the
/// revision key of its own configVersion and deleted; the new record is uploaded with that
/// configVersion plus one. Returns false, after logging the reason, when the serial may not name an
/// object, when a step fails (a failed copy stops before the delete) or throws; true otherwise.
/// Blocks the calling thread for the object-store calls.
bool pushConfigToAws(cloud::IS3Client& client, Configuration configuration, ConfigFormat format);
/// The same with a client of its own for (server, bucket).
bool pushConfigToAws(cloud::S3Server server, cloud::AwsS3Bucket bucket, Configuration configuration,
                     ConfigFormat format);

/// Lives on the thread that created it, whose event loop must run: answers are posted there and
/// emitted from customEvent, exactly once per request, never before configurationRequested
/// returns. A request made while an earlier fetch still runs blocks the caller until that fetch
/// has ended; both are answered, in either order. Destruction waits for the running fetch.
class ConfigurationAwsS3Provider : public ConfigurationProvider
{
    Q_OBJECT

public:
    explicit ConfigurationAwsS3Provider(cloud::S3Server server = cloud::S3Server(0),
                                        cloud::AwsS3Bucket bucket = cloud::AwsS3Bucket(0));
    ~ConfigurationAwsS3Provider() override;

    /// Starts one fetch of the current object of serial in format; the answer comes later.
    void requestLegacyConfiguration(QString deviceSerial, ConfigFormat format);

public slots:
    /// A request in format 11.
    void configurationRequested(QString deviceSerial) override;

protected:
    void customEvent(QEvent* event) override;

private:
    struct Private;
    std::unique_ptr<Private> m_d;
};

} // namespace zv
