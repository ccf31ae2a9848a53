#include "kelvo_analytics/protocols/LocalhostProtocolService.h"

namespace zv::kelvo_analytics::protocols {

LocalhostProtocolService::LocalhostProtocolService(std::uint16_t port) : m_port(port) {}

LocalhostProtocolService::~LocalhostProtocolService() = default;

bool LocalhostProtocolService::isRunning() const
{
    return true;
}

std::uint16_t LocalhostProtocolService::port() const
{
    return m_port;
}

bool LocalhostProtocolService::start(const boost::filesystem::path&, const std::map<QString, QString>&,
                                     const std::vector<QString>&, Seconds, Milliseconds, const Progress&)
{
    return true;
}

void LocalhostProtocolService::stop() {}

void LocalhostProtocolService::setProgressCallback(const Progress&) {}

} // namespace zv::kelvo_analytics::protocols
