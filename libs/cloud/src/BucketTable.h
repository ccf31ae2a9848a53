#pragma once

// The fixed table of buckets: name, region, retry count and time-outs of each.

#include "cloud/IS3Client.h"

#include <string>

namespace zv::cloud {

struct BucketInfo
{
    std::string name;
    std::string region;
    int maxRetries = 0;
    long connectTimeoutMs = 0;
    long requestTimeoutMs = 0;
};

/// The bucket's row; throws std::out_of_range for a value outside the table. Thread-safe.
const BucketInfo& bucketInfo(AwsS3Bucket bucket);

} // namespace zv::cloud
