#pragma once

// The service of a protocol whose server was started outside the system and listens on a known
// local port: the server is taken to run for as long as the protocol object exists, and the
// system never starts or stops it.

#include <kelvo_analytics/protocols/ProtocolService.h>

namespace zv::kelvo_analytics::protocols {

/// A constant value; any thread.
class LocalhostProtocolService : public ProtocolService
{
public:
    explicit LocalhostProtocolService(std::uint16_t port);
    ~LocalhostProtocolService() override;

    /// Always true.
    bool isRunning() const override;
    std::uint16_t port() const override;
    /// Does nothing and returns true.
    bool start(const boost::filesystem::path& segmentationPath, const std::map<QString, QString>& environment,
               const std::vector<QString>& removedVariables, Seconds connectionTimeout, Milliseconds heartbeatInterval,
               const Progress& progress) override;
    /// Does nothing.
    void stop() override;
    /// Does nothing.
    void setProgressCallback(const Progress& progress) override;

private:
    const std::uint16_t m_port;
};

} // namespace zv::kelvo_analytics::protocols
