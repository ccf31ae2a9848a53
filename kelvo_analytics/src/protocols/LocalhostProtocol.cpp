#include "kelvo_analytics/protocols/LocalhostProtocol.h"

#include "kelvo_analytics/LogAndThrow.h"
#include "kelvo_analytics/protocols/LocalhostProtocolService.h"
#include "kelvo_analytics/protocols/ProtocolClient.h"

#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <QJsonDocument>

namespace zv::kelvo_analytics::protocols {

namespace {

constexpr ProtocolClient::Seconds SERVER_TIMEOUT{2.0};

} // namespace

struct LocalhostProtocol::Private
{
    Private(std::uint16_t port, InstallInfo record)
        : installInfo(std::move(record)), client(std::make_unique<ProtocolClient>(port)),
          metadata(client->getMetadata(SERVER_TIMEOUT)),
          protocolInfo(std::make_unique<ProtocolInfo>(installInfo, metadata, requirements)),
          service(std::make_unique<LocalhostProtocolService>(port))
    {
    }

    InstallInfo installInfo;
    std::unique_ptr<ProtocolClient> client;
    QJsonObject metadata;
    // An outside server brings its own Python packages.
    const std::vector<Requirement> requirements;
    std::unique_ptr<ProtocolInfo> protocolInfo;
    std::unique_ptr<LocalhostProtocolService> service;
};

LocalhostProtocol::LocalhostProtocol(std::uint16_t port, InstallInfo installInfo)
    : d(std::make_unique<Private>(port, std::move(installInfo)))
{
}

LocalhostProtocol::~LocalhostProtocol() = default;

const ProtocolInfo& LocalhostProtocol::installInfo() const
{
    return *d->protocolInfo;
}

MetricDatabase LocalhostProtocol::loadMetrics() const
{
    const QJsonObject metrics = d->client->getMetricsDb(SERVER_TIMEOUT);
    return MetricDatabase::loadMetricsDatabase(QJsonDocument(metrics).toJson(QJsonDocument::Indented));
}

Script& LocalhostProtocol::script(Script::Step)
{
    logAndThrow<zv::RuntimeError>(ZV_HERE, "LocalhostProtocol has no script");
}

ProtocolService& LocalhostProtocol::service()
{
    return *d->service;
}

} // namespace zv::kelvo_analytics::protocols
