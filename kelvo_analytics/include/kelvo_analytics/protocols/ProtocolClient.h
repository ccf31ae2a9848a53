#pragma once

// Reads the two descriptive resources of a protocol server on this computer, its metadata
// ("/metadata") and its metric list ("/metrics_db"): each is a JSON object answered to a GET on
// 127.0.0.1 at the server's port. Only for servers started outside the system, where no package
// holds these files; the requests that make a server compute go elsewhere.
//
// Thread: a client belongs to the thread that built it, which must run Qt events; each call
// blocks that thread (in a local event loop) for at most about its time-out. No state is kept
// between requests: a failed one may simply be repeated.

#include <QJsonObject>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace zv::networking {
class RestClient;
}

namespace zv::kelvo_analytics::protocols {

class ProtocolClient
{
public:
    using Seconds = std::chrono::duration<double>;

    /// Makes the REST client for 127.0.0.1 at port; sends nothing yet.
    explicit ProtocolClient(std::uint16_t port);
    ~ProtocolClient();
    ProtocolClient(const ProtocolClient&) = delete;
    ProtocolClient& operator=(const ProtocolClient&) = delete;

    /// The JSON object answered to a GET of path (beginning with "/"). zv::RuntimeError
    /// "Cannot get <path> from port <port>" (logged first) when nothing answered within timeout,
    /// the answer was an HTTP error or not a JSON object.
    QJsonObject get(const std::string& path, Seconds timeout) const;
    /// get of "/metadata": the keys of a package's "metadata.json".
    QJsonObject getMetadata(Seconds timeout) const;
    /// get of "/metrics_db": the object a package keeps in "metrics.json".
    QJsonObject getMetricsDb(Seconds timeout) const;

private:
    std::uint16_t m_port;
    std::unique_ptr<networking::RestClient> m_rest;
};

} // namespace zv::kelvo_analytics::protocols
