#include "kelvo_analytics/protocols/ProtocolClient.h"

#include "kelvo_analytics/LogAndThrow.h"

#include <logging/Logger.h>
#include <networking/RestClient.h>
#include <zvtools/Exception.h>

namespace zv::kelvo_analytics::protocols {

ProtocolClient::ProtocolClient(std::uint16_t port)
    : m_port(port), m_rest(std::make_unique<networking::RestClient>(port))
{
}

ProtocolClient::~ProtocolClient() = default;

QJsonObject ProtocolClient::get(const std::string& path, Seconds timeout) const
{
    // The REST client has logged why when it gives nothing back.
    const std::optional<QJsonObject> answer =
        m_rest->get(path, std::chrono::duration_cast<networking::RestClient::Milliseconds>(timeout));
    if (!answer)
        logAndThrow<zv::RuntimeError>(ZV_HERE, "Cannot get " + path + " from port " + std::to_string(m_port));
    return *answer;
}

QJsonObject ProtocolClient::getMetadata(Seconds timeout) const
{
    return get("/metadata", timeout);
}

QJsonObject ProtocolClient::getMetricsDb(Seconds timeout) const
{
    return get("/metrics_db", timeout);
}

} // namespace zv::kelvo_analytics::protocols
