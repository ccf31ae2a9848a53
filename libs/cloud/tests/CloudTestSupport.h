#pragma once

// What the object-store tests share: the peers' locations and the test credentials.

#include <cstdlib>
#include <string>

namespace zv::cloud::test {

/// s3rver's own test credentials, which it checks signatures against.
inline const std::string S3RVER_KEY = "S3RVER";
inline const std::string S3RVER_SECRET = "S3RVER";

inline std::string peerScript(const std::string& name)
{
    return std::string(CLOUD_TEST_PEERS_DIR) + "/" + name;
}

/// The folder scripts/setup installed s3rver into; ZV_S3RVER_DIR overrides it.
inline std::string s3rverDir()
{
    if (const char* dir = std::getenv("ZV_S3RVER_DIR"); dir && *dir)
        return dir;
    return ZV_S3RVER_DIR_DEFAULT;
}

inline std::string s3rverScript()
{
    return s3rverDir() + "/node_modules/s3rver/bin/s3rver.js";
}

} // namespace zv::cloud::test
