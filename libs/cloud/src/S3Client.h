#pragma once

// The client of one bucket: builds each request's address (virtual-hosted or path style), signs it
// when the bucket has a credential pair, sends it with retries and maps the answer to the
// operation's result. One thread at a time.

#include "CloudSettings.h"
#include "RequestSigner.h"
#include "cloud/IS3Client.h"

#include <memory>

namespace zv {
class DelayProvider;
}

namespace zv::cloud {

class S3Client : public IS3Client
{
public:
    /// The pauses between the attempts of a request go to delays (the process-wide provider when
    /// none is given).
    S3Client(S3Server server, AwsS3Bucket bucket, const CloudSettings& settings, const DelayProvider* delays = nullptr);
    ~S3Client() override;

    bool copyObject(const std::string& sourceKey, const std::string& destinationKey) override;
    bool deleteObject(const std::string& key) override;
    bool putObject(const std::string& key, const std::string& content) override;
    std::string getText(const std::string& key) override;
    std::vector<std::string> listObjects() override;
    std::string objectUrl() override;
    bool downloadObject(const std::string& key, const boost::filesystem::path& destination) override;

    /// What the signer sees of a request on key (empty: the bucket); for the signing checks.
    SignedRequest describeRequest(const std::string& method, const std::string& key,
                                  const std::vector<std::pair<std::string, std::string>>& query,
                                  const std::vector<std::pair<std::string, std::string>>& headers) const;
    /// The copy-source header's value for a key of this bucket.
    std::string copySource(const std::string& sourceKey) const;

private:
    struct Private;
    std::unique_ptr<Private> m_d;
};

/// Sets AWS_EC2_METADATA_DISABLED and libcurl up, once per process; returns how many times the
/// set-up has run (1 after any number of calls).
int initialiseCloudOnce();

} // namespace zv::cloud
