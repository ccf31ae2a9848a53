#pragma once

// The analysis engine's one answer channel. Every operation of the engine that does not return its
// result reports it later through one of these signals, long steps report their progress here, and
// cancel asks whatever interruptible step runs to stop.
//
// Threads: the object lives in the thread that created the engine. Signals are emitted from the
// thread that ran the work (the engine thread, a pool thread, the step reporting progress; cancel
// from the caller's thread); receivers in another thread get them queued, in emission order, with
// every argument copied at emission. The signal table (names, order, parameter types) is matched
// by signature by the web interface and the Python module: it does not change.

#include <kelvo_analytics/IKelvoAnalytics.h>
#include <kelvo_analytics/protocols/InstallInfo.h>

#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace zv::kelvo_analytics {

/// Every answer starts with success and message; the rest is meaningful only on success. All
/// signals but cancel and applicationModuleLoaded are const, so that a const reference can emit.
class KelvoAnalyticsEvents : public QObject
{
    Q_OBJECT

public:
    /// No parent.
    KelvoAnalyticsEvents();
    ~KelvoAnalyticsEvents() override;

signals:
    void cancel();
    void segmentationPreparationFinished(bool success, QString message) const;
    void applicationModuleLoaded(bool success, QString message, int successfullyInstalled);
    void clustersCreated(bool success, QString message, QList<IKelvoAnalytics::ClusterId> clustersIds,
                         QJsonObject clusterParameterValues) const;
    void protocolSelected(bool success, QString message, QJsonObject metadata) const;
    void previewComputed(bool success, QString message, IKelvoAnalytics::ClusterId clusterId,
                         IKelvoAnalytics::ClusterParameterIndex clusterParameterIndex, QList<QImage> overlays) const;
    void initialPreviewsFinished(bool success, QString message) const;
    void refinePreviewFinished(bool success, QString message) const;
    void segmentationFinished(bool success, const QString& message, int resultId,
                              const std::optional<protocols::InstallInfo>& nextToRun) const;
    void resultsStored(bool success, QString message, int resultId) const;
    void resultDeleted(bool success, QString message) const;
    void metricsListed(bool success, QString message, QJsonArray metrics) const;
    void metricsComputed(bool success, QString message, QJsonArray metrics) const;
    void metricsPerWellComputed(bool success, QString message, QJsonArray metrics) const;
    void filteredMetricsPerWellComputed(bool success, QString message, QJsonArray fluoMetrics) const;
    void plateViewComputed(bool success, QString message, int width, int height, const QString& imageBase64) const;
    void fluoPreviewImagesComputed(bool success, QString message, QJsonArray imagesAndContours,
                                   int fluoThreshold) const;
    void segmentationProgress(int percentage, double remainingTime) const;
};

} // namespace zv::kelvo_analytics
