#include "BucketTable.h"

#include <map>

namespace zv::cloud {

const BucketInfo& bucketInfo(AwsS3Bucket bucket)
{
    static const std::map<AwsS3Bucket, BucketInfo> table{
        {AwsS3Bucket::Data, {"zvdata", "us-east-1", 3, 2000, 4000}},
        {AwsS3Bucket::LocalConfigData, {"zvlocalconfigdata", "us-east-1", 3, 2000, 4000}},
        {AwsS3Bucket::InternalTestRepository, {"internaltestquorbelrepository", "eu-central-1", 3, 2000, 4000}},
        {AwsS3Bucket::Installer, {"quorbelinstaller", "us-east-1", 3, 2000, 4000}},
        {AwsS3Bucket::SoftwareUpdates, {"quorbel.software-updates", "us-east-1", 3, 2000, 4000}},
        {AwsS3Bucket::NotABucket, {"ThisIsNotABucket", "ThisIsNotARegion", 3, 2000, 4000}},
    };
    return table.at(bucket);
}

} // namespace zv::cloud
