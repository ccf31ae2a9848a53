#include "S3rverPeer.h"

#include "CloudTestSupport.h"

#include <filesystem>

namespace zv::cloud::test {

S3rverPeer::S3rverPeer()
{
    const auto script = s3rverScript();
    if (!std::filesystem::exists(script)) {
        m_error = "s3rver is not installed at " + script + ": run scripts/setup";
        return;
    }
    const int port = freePort();
    const std::string address = "127.0.0.1:" + std::to_string(port);
    m_process = std::make_unique<PeerProcess>(std::vector<std::string>{
        "node", script, "-d", m_dir.path().string(), "-a", "127.0.0.1", "-p", std::to_string(port),
        "--configure-bucket", "zvdata", "--configure-bucket", "zvlocalconfigdata"});
    if (!m_process->waitFor("listening on " + address, std::chrono::seconds(60))) {
        m_error = "s3rver did not start; its output:\n" + m_process->output();
        return;
    }
    m_url = "http://" + address + "/";
}

} // namespace zv::cloud::test
