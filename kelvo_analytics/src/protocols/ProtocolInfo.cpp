#include "kelvo_analytics/protocols/ProtocolInfo.h"

#include "kelvo_analytics/Constants.h"
#include "kelvo_analytics/LogAndThrow.h"

#include <foundation/JsonValue.h>
#include <logging/Logger.h>

#include <QJsonValue>

namespace zv::kelvo_analytics::protocols {

struct ProtocolInfo::Private
{
    InstallInfo installInfo;
    QJsonObject metadata;
    int fixedStride = -1;
    bool skipPreview = false;
    std::unique_ptr<PythonDistrib> distrib;
    std::vector<Population> populations;
    std::vector<Requirement> requirements;
};

ProtocolInfo::ProtocolInfo(const InstallInfo& installInfo, const QJsonObject& metadata,
                           const std::vector<Requirement>& requirements)
    : d(std::make_unique<Private>(
        Private{installInfo, metadata, -1, false, std::make_unique<EmbeddedPython>(), {}, requirements}))
{
    const int apiVersion = metadata.value(names::API_VERSION).toInt();
    if (apiVersion > 4 && metadata.contains(names::PYTHON_VERSION)) {
        const std::string version = metadata.value(names::PYTHON_VERSION).toString().toStdString();
        analyticsLog()->info("{}:{} Found specific python version {}", ZV_HERE, version);
        d->distrib = PythonDistrib::fromFullString(version);
    }
    d->skipPreview = !metadata.contains(names::SEGMENTATION_GROUP_PARAMETER);
    const QJsonObject setup =
        getJsonValue<QJsonObject>(metadata, names::SETUP_PARAMETERS, false, QJsonObject(), LOGGER_NAME);
    if (!setup.isEmpty())
        d->fixedStride = getJsonValue<int>(setup, names::FIXED_STRIDE, false, -1, LOGGER_NAME);
    d->populations = parsePopulations(metadata, apiVersion);
}

ProtocolInfo::~ProtocolInfo() = default;

const PythonDistrib& ProtocolInfo::pythonDistrib() const
{
    return *d->distrib;
}

const InstallInfo& ProtocolInfo::installInfo() const
{
    return d->installInfo;
}

QJsonObject ProtocolInfo::metadata() const
{
    return d->metadata;
}

const std::vector<Requirement>& ProtocolInfo::requirements() const
{
    return d->requirements;
}

const std::vector<Population>& ProtocolInfo::populations() const
{
    return d->populations;
}

int ProtocolInfo::fixedStride() const
{
    return d->fixedStride;
}

bool ProtocolInfo::skipPreview() const
{
    return d->skipPreview;
}

} // namespace zv::kelvo_analytics::protocols
