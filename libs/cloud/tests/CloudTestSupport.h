#pragma once

// What the object-store tests share beyond the s3rver peer: the scripted peers' location.

#include <string>

namespace zv::cloud::test {

inline std::string peerScript(const std::string& name)
{
    return std::string(CLOUD_TEST_PEERS_DIR) + "/" + name;
}

} // namespace zv::cloud::test
