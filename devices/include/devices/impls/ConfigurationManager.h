#pragma once

// The default configuration provider: asks the object store (through its own object-store
// provider) and decides between the cloud configuration and the local file of the same serial
// number by their configVersion. The newer one is delivered, the local one on a tie; a cloud
// configuration that wins is first written as the local file (the previous file becomes its
// ".backup"). Without a cloud configuration, also when the store cannot be reached, the local file
// is delivered when there is a usable one, else configurationNotFound.
//
// Lives on the thread that created it (which owns the object-store provider, whose event loop
// must run): each request is answered once, from that thread, after configurationRequested has
// returned. Holds no state between requests.

#include "devices/ConfigurationProvider.h"
#include "devices/impls/ConfigurationAwsS3Provider.h"

#include <memory>
#include <string>

namespace zv {

class ConfigurationManager : public ConfigurationProvider
{
    Q_OBJECT

public:
    explicit ConfigurationManager(std::unique_ptr<ConfigurationAwsS3Provider> cloudProvider);
    explicit ConfigurationManager(cloud::S3Server server = cloud::S3Server(0),
                                  cloud::AwsS3Bucket bucket = cloud::AwsS3Bucket(0));
    ~ConfigurationManager() override;

public slots:
    void configurationRequested(QString deviceSerial) override;

private:
    void onCloudFound(const Configuration& cloudConfiguration);
    void onCloudNotFound(const std::string& deviceSerial);

    std::unique_ptr<ConfigurationAwsS3Provider> m_cloudProvider;
};

} // namespace zv
