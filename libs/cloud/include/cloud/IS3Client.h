#pragma once

// The object store as the rest of the system sees it: one client bound to one bucket of either
// the public cloud service or the self-hosted S3-compatible store.
//
// Operations block the calling thread until the request (with its retries) has ended; a client
// holds no lock, so one client belongs to one thread at a time, while separate clients may be
// created and used from several threads at once. No operation throws: each reports failure by
// its result (false, an empty text or an empty list).

#include <boost/filesystem/path.hpp>

#include <memory>
#include <string>
#include <vector>

namespace zv::cloud {

enum class S3Server : int
{
    Aws = 0,        ///< the public service: HTTPS, virtual-hosted addressing, signed with the bucket's pair
    SelfHosted = 1, ///< the self-hosted store: address from the settings, path style, anonymous
};

enum class AwsS3Bucket : int
{
    Data = 0,
    LocalConfigData = 1,
    InternalTestRepository = 2,
    Installer = 3,
    SoftwareUpdates = 4,
    NotABucket = 5, ///< names no real bucket: its client is built normally and its requests fail
};

class IS3Client
{
public:
    virtual ~IS3Client() = default;

    /// Copies sourceKey to destinationKey inside the bucket; true when the service accepted it.
    virtual bool copyObject(const std::string& sourceKey, const std::string& destinationKey) = 0;
    virtual bool deleteObject(const std::string& key) = 0;
    virtual bool putObject(const std::string& key, const std::string& content) = 0;
    /// The whole object; "" when it is missing, unreadable or empty. For small texts only.
    virtual std::string getText(const std::string& key) = 0;
    /// Every key of the bucket, in the service's order (all pages); empty on failure.
    virtual std::vector<std::string> listObjects() = 0;
    /// The bucket's public host name (no scheme, no trailing "/").
    virtual std::string objectUrl() = 0;
    /// Streams the object into destination. True only when the whole body arrived; the file is
    /// then replaced at once. On failure an existing destination is left as it was and nothing
    /// else remains in its folder.
    virtual bool downloadObject(const std::string& key, const boost::filesystem::path& destination) = 0;
};

/// A client for the bucket on the server kind. Throws zv::LogicError("Unknown S3 server: <n>") for
/// a server kind that is neither Aws nor SelfHosted and std::out_of_range for a bucket outside the
/// table (the bucket is checked first). The first call sets AWS_EC2_METADATA_DISABLED=TRUE.
std::unique_ptr<IS3Client> createS3Client(S3Server server, AwsS3Bucket bucket);

} // namespace zv::cloud
