#pragma once

// The small records the analytics bridge builds and reads field by field: plain JSON objects
// without the property envelope (key order means nothing). Members are read with
// zv::readJsonValue, so a missing required key fails with "Key not found: <key>" (logged on
// "Webpanel") and a value of another kind with "Cannot convert key ...".

#include <kelvo_analytics/BioPopulation.h>
#include <kelvo_analytics/IKelvoAnalytics.h>
#include <kelvo_analytics/protocols/InstallInfo.h>

#include <definitions/fluo/FluoChannel.h>
#include <record_store/Definitions.h>

#include <QJsonObject>
#include <QString>

#include <string>
#include <utility>

namespace zv::webpanel {

/// {"name": the display name, "version": the full version joined by ".", "installDate": ISO 8601}.
QJsonObject installedProtocolToJson(const zv::kelvo_analytics::protocols::InstallInfo& info);

/// {"width", "height", "src"}: the plate view as the page shows it.
QJsonObject plateViewToJson(int width, int height, const QString& source);

/// "clusterId" and "clusterParameterIndex", each 0 when missing.
std::pair<zv::kelvo_analytics::IKelvoAnalytics::ClusterId, zv::kelvo_analytics::IKelvoAnalytics::ClusterParameterIndex>
clusterChoiceFromJson(const QJsonObject& object);

struct ThresholdChoice
{
    std::string groupName;
    zv::FluoChannel channel = zv::FluoChannel::INVALID;
    int threshold = 0;
};

/// "groupName", "fluoChannel" (a channel display name: "DAPI", "FITC", "TRITC", "Cy5") and
/// "selectedThreshold", all required.
ThresholdChoice thresholdFromJson(const QJsonObject& object);

/// "channel" (a display name as above) and "value" ("positive", "negative", "disregarded"), both
/// required; zv::RuntimeError "Unknown response name: <value>" for another response.
std::pair<zv::FluoChannel, zv::storage::FluoChannelResponse> fluoResponseFromJson(const QJsonObject& object);

/// "name" and "fluoResponses" (one object per channel), both required. The form carries no id:
/// the population comes back with id -1, a new one.
zv::kelvo_analytics::BioPopulation bioPopulationFromJson(const QJsonObject& object);

} // namespace zv::webpanel
