#pragma once

// A protocol whose server was started outside the system and listens on a local port: it has no
// scripts, and its metadata and metric list come from the server over REST.

#include <kelvo_analytics/protocols/IProtocol.h>

#include <cstdint>
#include <memory>

namespace zv::kelvo_analytics::protocols {

/// Belongs to a thread that runs Qt events (the server is asked in a local event loop).
class LocalhostProtocol : public IProtocol
{
public:
    /// Asks the server for "/metadata" (time-out 2 s): zv::RuntimeError "Cannot get /metadata
    /// from port <port>" when it does not answer with an object.
    LocalhostProtocol(std::uint16_t port, InstallInfo installInfo);
    ~LocalhostProtocol() override;
    LocalhostProtocol(const LocalhostProtocol&) = delete;
    LocalhostProtocol& operator=(const LocalhostProtocol&) = delete;

    const ProtocolInfo& installInfo() const override;
    /// The server's "/metrics_db" (time-out 2 s), asked on every call.
    MetricDatabase loadMetrics() const override;
    /// Always zv::RuntimeError "LocalhostProtocol has no script", logged first.
    Script& script(Script::Step step) override;
    /// A LocalhostProtocolService for the port.
    ProtocolService& service() override;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace zv::kelvo_analytics::protocols
