#pragma once

// s3rver (npm) as the independent S3 peer: started with node on 127.0.0.1 at a free port over a
// temporary folder, with signature checking on and the buckets the tests use; stopped by its
// process id. Shared by every test that needs a real object store.

#include <testsupport/PeerProcess.h>

#include <testsupport/ScopedEnv.h>
#include <testsupport/TemporaryDir.h>

#include <memory>
#include <string>
#include <vector>

namespace zv::cloud::test {

/// s3rver's own test credentials, which it checks signatures against.
inline const std::string S3RVER_KEY = "S3RVER";
inline const std::string S3RVER_SECRET = "S3RVER";

/// The folder scripts/setup installed s3rver into; ZV_S3RVER_DIR overrides it.
std::string s3rverDir();
std::string s3rverScript();

class S3rverPeer
{
public:
    /// The buckets most tests use.
    static std::vector<std::string> defaultBuckets() { return {"zvdata", "zvlocalconfigdata"}; }

    /// Starts the peer with the given buckets and waits until it listens; error() says why when
    /// it did not.
    explicit S3rverPeer(const std::vector<std::string>& buckets = defaultBuckets());

    bool running() const { return m_error.empty(); }
    const std::string& error() const { return m_error; }
    /// "http://127.0.0.1:<port>/"
    const std::string& url() const { return m_url; }

    /// Points the clients made by this process at the peer while the result lives: the public
    /// kind through the endpoint (signed with the peer's credentials as pair A), the self-hosted
    /// kind by its address, and no settings file.
    std::vector<std::unique_ptr<zv::test::ScopedEnv>> useForClients() const;

    /// Ends the peer: later requests find nothing listening at url().
    void stop();

private:
    zv::test::TemporaryDir m_dir;
    std::unique_ptr<zv::test::PeerProcess> m_process;
    std::string m_url;
    std::string m_error;
};

} // namespace zv::cloud::test
