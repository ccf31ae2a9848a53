/*
 * Takes what the engine reports about clusters, previews and finished segmentations, converts it
 * to JSON, Base64 text and plain ints, and emits it as signals of the public bridge object.
 * Exceptions thrown while cluster data or the next protocol is looked up are caught, so the
 * matching signal still goes out with a failure or -1. Protocols cross to the page as positions in
 * the engine's installed list; one helper turns a protocol into its position and another turns the
 * position back. The slots also share a template here that rebuilds typed records from the page's
 * property JSON.
 */
#pragma once

// The private part of the analysis engine's bridge, which its sources share: the engine's
// answers turned into the page's forms, and what the slots read from the page.

#include "webpanel/LogAndThrow.h"
#include "webpanel/QJsonSerializer.h"
#include "webpanel/SlotGuard.h"
#include "webpanel/bridges/KelvoAnalyticsBridge.h"

#include <kelvo_analytics/ClusterInfo.h>
#include <kelvo_analytics/IKelvoAnalytics.h>
#include <kelvo_analytics/protocols/InstallInfo.h>

#include <logging/Guard.h>
#include <properties/GroupProperty.h>
#include <properties/ListProperty.h>
#include <properties/ValidationError.h>
#include <record_store/RecordStore.h>
#include <storage/utils/ImageConversions.h>

#include <QJsonObject>
#include <QString>

#include <memory>
#include <optional>

namespace zv::webpanel::widgets {

using zv::kelvo_analytics::IKelvoAnalytics;
using ClusterId = IKelvoAnalytics::ClusterId;
using ClusterParameterIndex = IKelvoAnalytics::ClusterParameterIndex;
using zv::kelvo_analytics::protocols::InstallInfo;
using zv::kelvo_analytics::protocols::InstallInfoList;

const QString CLUSTER_LIMIT_EXCEEDED =
    QStringLiteral("Clustering limit exceeded. Please contact Quorbel support for assistance.");
const QString CLUSTER_INFO_ERROR = QStringLiteral("Error while creating clusters info");

/// The property JSON of the page taken as a group record of type T (its ValidationError when the
/// tree has another shape).
template <class T>
T recordFromJson(const QJsonObject& json)
{
    // This shared pointer keeps the parsed tree alive while group, a plain pointer into it, is
    // used to build T. The cast yields null for a null property as well as for another property
    // type, so both end in the ValidationError.
    const std::shared_ptr<Property> property = propertyFromQJson(json);
    const auto* group = dynamic_cast<const GroupProperty*>(property.get());
    if (!group)
        throw ValidationError("The page sent no group record");
    return T(*group);
}

/// The position of the first installed protocol equal to protocol, -1 when none is.
inline int protocolNumber(const InstallInfoList& installed, const InstallInfo& protocol)
{
    for (std::size_t i = 0; i < installed.size(); ++i) {
        if (installed[i] == protocol)
            return static_cast<int>(i);
    }
    return -1;
}

inline int protocolNumber(const InstallInfoList& installed, const std::optional<InstallInfo>& protocol)
{
    // No protocol and a protocol that isn't installed both give -1, so the result doesn't tell
    // them apart.
    return protocol ? protocolNumber(installed, *protocol) : -1;
}

// Holds references only, so the engine, the bridge and the record store must all outlive this
// object.
class KelvoAnalyticsBridge::Private
{
public:
    Private(IKelvoAnalytics& engine, KelvoAnalyticsBridge& q, zv::storage::RecordStore& recordStore)
        : engine(engine), q(q), recordStore(recordStore)
    {
    }

    // Emits clustersCreated exactly once on each path, whether the clustering failed, exceeded the
    // limit, couldn't be read or succeeded. If reading throws midway, the clusters gathered so far
    // and their total are still sent, with success false, so the flag has to be checked first.
    void onClustersCreated(bool success, QString message, const QList<ClusterId>& ids,
                           const QJsonObject& parameterValues)
    {
        ListProperty<zv::kelvo_analytics::ClusterInfo> clusters({}, "cluster_list", "");
        clusters.setDisplayName("");
        int total = 0;
        // Tested before any images are loaded, so an oversized answer costs no reading. Exactly
        // MAX_CLUSTERS is still accepted.
        if (success && ids.size() > MAX_CLUSTERS) {
            success = false;
            message = CLUSTER_LIMIT_EXCEEDED;
        } else if (success) {
            logger::guard(
                LOGGER_NAME, ZV_HERE, "Couldn't read the clusters",
                [&] {
                    for (const ClusterId id : ids) {
                        auto representatives = engine.loadClusterRepresentatives(id);
                        // Bound by reference, so the scaled image replaces the original in the
                        // container that ClusterInfo receives below. With the limit of 512, a 1024
                        // by 600 image becomes 512 by 300, and a narrower one is left as it is.
                        for (auto& [image, annotations] : representatives) {
                            if (image.width() > widthLimit)
                                image = image.scaledToWidth(widthLimit, Qt::FastTransformation);
                        }
                        const std::size_t size = engine.getClusterSize(id);
                        clusters.push_back(zv::kelvo_analytics::ClusterInfo(id, representatives, size));
                        // Adds the engine's full cluster size, not the number of representatives
                        // loaded: clusters of 120 and 80 give 200.
                        total += static_cast<int>(size);
                    }
                },
                [&] {
                    success = false;
                    message = CLUSTER_INFO_ERROR;
                });
        }
        emit q.clustersCreated(success, message, propertyToQJson(clusters), parameterValues, total);
    }

    void onPreviewComputed(bool success, const QString& message, ClusterId cluster, ClusterParameterIndex index,
                           const QList<QImage>& overlays)
    {
        const int clusterId = static_cast<int>(cluster.value());
        const int parameterIndex = static_cast<int>(index.value());
        if (!success) {
            emit q.previewComputed(false, message, clusterId, parameterIndex, 0, QByteArray());
            return;
        }
        // Each overlay goes out in its own signal, numbered from 0, so three overlays give indices
        // 0, 1 and 2. A failure sends a single signal with index 0 and no image, and a success
        // without overlays sends none.
        for (qsizetype i = 0; i < overlays.size(); ++i) {
            emit q.previewComputed(
                true, message, clusterId, parameterIndex, static_cast<int>(i),
                zv::storage::QImageToBase64(overlays[i], zv::storage::ExportImageFormat::PNG, PREVIEW_QUALITY));
        }
    }

    void onSegmentationFinished(bool success, const QString& message, int resultId,
                                const std::optional<InstallInfo>& next)
    {
        // The lookup is guarded separately, so a failure there turns only the next protocol into
        // -1; the result's own success and message are still sent.
        const int nextToRun = guardSlot(
            ZV_HERE, "segmentationFinished",
            [&] { return next ? protocolNumber(engine.installedProtocols(), *next) : -1; }, -1);
        emit q.segmentationFinished(success, message, resultId, nextToRun);
    }

    /// The installed protocol of that number; empty when out of range.
    std::optional<InstallInfo> installed(int number) const
    {
        // The list is fetched anew on each call, so a number the page holds fits only while the
        // installed protocols keep their order.
        const InstallInfoList protocols = engine.installedProtocols();
        if (number < 0 || static_cast<std::size_t>(number) >= protocols.size())
            return std::nullopt;
        return protocols[static_cast<std::size_t>(number)];
    }

    static constexpr int PREVIEW_QUALITY = 80;

    IKelvoAnalytics& engine;
    KelvoAnalyticsBridge& q;
    zv::storage::RecordStore& recordStore;
    // Widest representative image in pixels that onClustersCreated sends without scaling it down.
    int widthLimit = 512;
};

} // namespace zv::webpanel::widgets
