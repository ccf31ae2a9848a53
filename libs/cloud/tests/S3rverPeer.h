#pragma once

// s3rver (npm) as the independent S3 peer: started with node on 127.0.0.1 at a free port over a
// temporary folder, with signature checking on and the buckets the tests use; stopped by its
// process id.

#include "PeerProcess.h"

#include <testsupport/TemporaryDir.h>

#include <memory>
#include <string>

namespace zv::cloud::test {

class S3rverPeer
{
public:
    /// Starts the peer and waits until it listens; error() says why when it did not.
    S3rverPeer();

    bool running() const { return m_error.empty(); }
    const std::string& error() const { return m_error; }
    /// "http://127.0.0.1:<port>/"
    const std::string& url() const { return m_url; }

private:
    zv::test::TemporaryDir m_dir;
    std::unique_ptr<PeerProcess> m_process;
    std::string m_url;
    std::string m_error;
};

} // namespace zv::cloud::test
