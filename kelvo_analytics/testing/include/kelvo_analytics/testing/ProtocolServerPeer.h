#pragma once

// The test package's protocol server ("server" step) as the tests meet it: started outside any
// protocol service, as a server that the system did not start is, or read back through the file
// in which it records what it received (KELVO_TEST_SERVER_LOG, see the package's server.py).

#include <foundation/TemporaryFolder.h>

#include <boost/filesystem/path.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zv::test {
class PeerProcess;
}

namespace zv::kelvo_analytics::testing {

/// What the server received so far: the request lines ("GET /metadata") in order, and the
/// arrival of each liveness byte in seconds since it started listening.
struct ServerRecord
{
    /// A request that carried a body, and the body as JSON text.
    struct Body
    {
        std::string request;
        std::string json;
    };

    std::vector<std::string> requests;
    std::vector<double> liveness;
    /// The requests with a body (POST, PUT), in order.
    std::vector<Body> bodies;
};

/// The record in file; empty while the server has written none.
ServerRecord readServerRecord(const boost::filesystem::path& file);

/// The server step extracted from the test package and run with the system's interpreter on a
/// free port of 127.0.0.1 that it picks itself; it records into a file of its own. Ended with
/// its process group when the object goes. Belongs to the test's thread.
class ProtocolServerPeer
{
public:
    /// environment: further variables of the server (its KELVO_TEST_SERVER_* switches). Waits
    /// until the server listens, up to timeout; port() is 0 when it did not.
    explicit ProtocolServerPeer(const std::map<std::string, std::string>& environment = {},
                                std::chrono::milliseconds timeout = std::chrono::seconds(30));
    ~ProtocolServerPeer();
    ProtocolServerPeer(const ProtocolServerPeer&) = delete;
    ProtocolServerPeer& operator=(const ProtocolServerPeer&) = delete;

    std::uint16_t port() const { return m_port; }
    ServerRecord record() const;
    /// Everything the server wrote on its standard output and error so far.
    std::string output() const;

private:
    TemporaryFolder m_folder;
    std::unique_ptr<zv::test::PeerProcess> m_process;
    std::uint16_t m_port = 0;
};

} // namespace zv::kelvo_analytics::testing
