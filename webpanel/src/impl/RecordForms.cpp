#include "webpanel/RecordForms.h"

#include "webpanel/LogAndThrow.h"
#include "webpanel/ReadJsonValue.h"

#include <foundation/DateTime.h>
#include <zvtools/Exception.h>

#include <QJsonArray>

namespace zv::webpanel {

namespace {

zv::FluoChannel channelFromJson(const QJsonObject& object, const QString& key)
{
    const std::string name = readJsonValue<QString>(object, key, true).toStdString();
    const zv::FluoChannel channel = zv::fluoChannelFromDisplayName(name);
    if (channel == zv::FluoChannel::INVALID)
        logAndThrow<zv::RuntimeError>(ZV_HERE, "Unknown channel name: " + name);
    return channel;
}

} // namespace

QJsonObject installedProtocolToJson(const zv::kelvo_analytics::protocols::InstallInfo& info)
{
    return QJsonObject{
        {QStringLiteral("name"), QString::fromStdString(info.displayName())},
        {QStringLiteral("version"), QString::fromStdString(info.fullVersion().toString("."))},
        {QStringLiteral("installDate"), QString::fromStdString(zv::dateTimeToIsoString(info.installDate().value()))},
    };
}

QJsonObject plateViewToJson(int width, int height, const QString& source)
{
    return QJsonObject{
        {QStringLiteral("width"), width}, {QStringLiteral("height"), height}, {QStringLiteral("src"), source}};
}

std::pair<zv::kelvo_analytics::IKelvoAnalytics::ClusterId, zv::kelvo_analytics::IKelvoAnalytics::ClusterParameterIndex>
clusterChoiceFromJson(const QJsonObject& object)
{
    const int id = readJsonValue<int>(object, QStringLiteral("clusterId"), false, 0);
    const int index = readJsonValue<int>(object, QStringLiteral("clusterParameterIndex"), false, 0);
    // Identifiers and indexes count from 0: a negative one would wrap into a huge unsigned value.
    if (id < 0 || index < 0)
        logAndThrow<zv::RuntimeError>(ZV_HERE, "Negative cluster id or parameter index");
    return {zv::kelvo_analytics::IKelvoAnalytics::ClusterId(std::uint64_t(id)),
            zv::kelvo_analytics::IKelvoAnalytics::ClusterParameterIndex(std::uint64_t(index))};
}

ThresholdChoice thresholdFromJson(const QJsonObject& object)
{
    ThresholdChoice choice;
    choice.groupName = readJsonValue<QString>(object, QStringLiteral("groupName"), true).toStdString();
    choice.channel = channelFromJson(object, QStringLiteral("fluoChannel"));
    choice.threshold = readJsonValue<int>(object, QStringLiteral("selectedThreshold"), true);
    return choice;
}

std::pair<zv::FluoChannel, zv::storage::FluoChannelResponse> fluoResponseFromJson(const QJsonObject& object)
{
    const zv::FluoChannel channel = channelFromJson(object, QStringLiteral("channel"));
    const std::string value = readJsonValue<QString>(object, QStringLiteral("value"), true).toStdString();
    return {channel, zv::storage::fluoChannelResponse(value)};
}

zv::kelvo_analytics::BioPopulation bioPopulationFromJson(const QJsonObject& object)
{
    zv::kelvo_analytics::BioPopulation population;
    population.id = -1;
    population.name = readJsonValue<QString>(object, QStringLiteral("name"), true).toStdString();
    for (const QJsonValue& response : readJsonValue<QJsonArray>(object, QStringLiteral("fluoResponses"), true)) {
        const auto [channel, value] = fluoResponseFromJson(response.toObject());
        population.channels[channel] = value;
    }
    return population;
}

} // namespace zv::webpanel
