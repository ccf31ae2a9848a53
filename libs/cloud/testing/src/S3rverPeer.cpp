#include "cloud/testing/S3rverPeer.h"

#include <cstdlib>
#include <filesystem>

namespace zv::cloud::test {

std::string s3rverDir()
{
    if (const char* dir = std::getenv("ZV_S3RVER_DIR"); dir && *dir)
        return dir;
    return ZV_S3RVER_DIR_DEFAULT;
}

std::string s3rverScript()
{
    return s3rverDir() + "/node_modules/s3rver/bin/s3rver.js";
}

S3rverPeer::S3rverPeer(const std::vector<std::string>& buckets)
{
    const auto script = s3rverScript();
    if (!std::filesystem::exists(script)) {
        m_error = "s3rver is not installed at " + script + ": run scripts/setup";
        return;
    }
    std::filesystem::create_directories(m_dir / "store");
    // The free port is chosen before s3rver binds it: a parallel test can take it in between,
    // and then s3rver ends with EADDRINUSE. Another port is tried then.
    std::string address;
    for (int attempt = 0;; ++attempt) {
        const int port = zv::test::freePort();
        address = "127.0.0.1:" + std::to_string(port);
        std::vector<std::string> argv{"node", script,      "-d", (m_dir / "store").string(),
                                      "-a",   "127.0.0.1", "-p", std::to_string(port)};
        for (const std::string& bucket : buckets) {
            argv.push_back("--configure-bucket");
            argv.push_back(bucket);
        }
        m_process = std::make_unique<zv::test::PeerProcess>(argv);
        if (m_process->waitFor("listening on " + address, std::chrono::seconds(60)))
            break;
        const bool portTaken = m_process->output().find("EADDRINUSE") != std::string::npos;
        if (!portTaken || attempt == 4) {
            m_error = "s3rver did not start; its output:\n" + m_process->output();
            return;
        }
        m_process->stop();
    }
    m_url = "http://" + address + "/";
}

std::vector<std::unique_ptr<zv::test::ScopedEnv>> S3rverPeer::useForClients() const
{
    using zv::test::ScopedEnv;
    std::vector<std::unique_ptr<ScopedEnv>> env;
    env.push_back(std::make_unique<ScopedEnv>("ZV_S3_ENDPOINT_URL", m_url));
    env.push_back(std::make_unique<ScopedEnv>("ZV_S3_SELF_HOSTED_URL", m_url));
    env.push_back(std::make_unique<ScopedEnv>("ZV_S3_PAIR_A_KEY", S3RVER_KEY));
    env.push_back(std::make_unique<ScopedEnv>("ZV_S3_PAIR_A_SECRET", S3RVER_SECRET));
    env.push_back(std::make_unique<ScopedEnv>("ZV_S3_SETTINGS_FILE", (m_dir / "absent" / "s3.conf").string()));
    return env;
}

void S3rverPeer::stop()
{
    if (m_process)
        m_process->stop();
}

} // namespace zv::cloud::test
