#include "kelvo_analytics/protocols/LocalProtocol.h"

#include "kelvo_analytics/Constants.h"
#include "kelvo_analytics/protocols/LocalProtocolService.h"
#include "kelvo_analytics/protocols/Requirement.h"

#include <storage/accessors/Accessor.h>

#include <map>

namespace zv::kelvo_analytics::protocols {

namespace {

std::unique_ptr<ProtocolInfo> makeInfo(const storage::Accessor& module, const InstallInfo& installInfo)
{
    const QJsonObject metadata = parseJsonData(module.readFile(names::METADATA_FILE, limits::PACKAGE_FILE_SIZE));
    const std::vector<Requirement> requirements = readRequirements(module, *installInfo.pyDistrib());
    return std::make_unique<ProtocolInfo>(installInfo, metadata, requirements);
}

} // namespace

// Members go in reverse order: each before what it uses (the service uses the server script,
// the scripts read the module).
struct LocalProtocol::Private
{
    explicit Private(std::unique_ptr<storage::Accessor> moduleIn)
        : module(std::move(moduleIn)), installInfo(loadMetadataJson(*module)),
          protocolInfo(makeInfo(*module, installInfo))
    {
        for (int step = static_cast<int>(Script::Step::DataPreparation); step <= static_cast<int>(Script::Step::Server);
             ++step) {
            const auto kind = static_cast<Script::Step>(step);
            scripts.emplace(kind, std::make_unique<Script>(*module, kind));
        }
        service = std::make_unique<LocalProtocolService>(*scripts.at(Script::Step::Server),
                                                         protocolInfo->pythonDistrib().exe());
    }

    std::unique_ptr<storage::Accessor> module;
    InstallInfo installInfo;
    std::unique_ptr<ProtocolInfo> protocolInfo;
    std::map<Script::Step, std::unique_ptr<Script>> scripts;
    std::unique_ptr<LocalProtocolService> service;
};

IProtocol::~IProtocol() = default;

LocalProtocol::LocalProtocol(std::unique_ptr<storage::Accessor> module)
    : d(std::make_unique<Private>(std::move(module)))
{
}

LocalProtocol::~LocalProtocol() = default;

const ProtocolInfo& LocalProtocol::installInfo() const
{
    return *d->protocolInfo;
}

MetricDatabase LocalProtocol::loadMetrics() const
{
    return MetricDatabase::loadMetricsDatabase(d->module->readFile("metrics.json", limits::PACKAGE_FILE_SIZE));
}

Script& LocalProtocol::script(Script::Step step)
{
    return *d->scripts.at(step);
}

ProtocolService& LocalProtocol::service()
{
    return *d->service;
}

} // namespace zv::kelvo_analytics::protocols
