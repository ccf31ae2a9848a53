#pragma once

// A record of what the analysis engine answers through its events, safe from any thread: the
// tests read it from the main thread while the engine thread and the pool threads answer.

#include <kelvo_analytics/IKelvoAnalytics.h>
#include <kelvo_analytics/KelvoAnalyticsEvents.h>
#include <kelvo_analytics/protocols/ProtocolInfo.h>

#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMetaObject>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zv::kelvo_analytics::testing {

class EngineAnswers
{
public:
    struct Clusters
    {
        bool success = false;
        QString message;
        QList<IKelvoAnalytics::ClusterId> ids;
        QJsonObject parameter;
    };
    struct Preview
    {
        bool success = false;
        QString message;
        std::uint64_t cluster = 0;
        std::uint64_t index = 0;
        QList<QImage> overlays;
    };
    struct Stored
    {
        bool success = false;
        QString message;
        int resultId = 0;
    };
    struct Finished
    {
        bool success = false;
        QString message;
        int resultId = 0;
        std::optional<protocols::InstallInfo> next;
    };
    /// An answer of a metric request: metricsListed, metricsComputed, metricsPerWellComputed or
    /// filteredMetricsPerWellComputed (its name).
    struct Metrics
    {
        std::string answer;
        bool success = false;
        QString message;
        QJsonArray payload;
    };
    struct PlateView
    {
        bool success = false;
        QString message;
        int width = 0;
        int height = 0;
        QString image;
    };
    struct FluoPreview
    {
        bool success = false;
        QString message;
        QJsonArray images;
        int threshold = 0;
    };
    struct Progress
    {
        int percentage = 0;
        double remaining = 0.0;
        std::chrono::steady_clock::time_point at;
    };

    explicit EngineAnswers(KelvoAnalyticsEvents& events);
    /// Stops recording: an answer still on its way is not taken.
    ~EngineAnswers();
    EngineAnswers(const EngineAnswers&) = delete;
    EngineAnswers& operator=(const EngineAnswers&) = delete;

    std::vector<Clusters> clusters() const;
    std::vector<Preview> previews() const;
    /// (success, message) of initialPreviewsFinished / refinePreviewFinished.
    std::vector<std::pair<bool, QString>> initialFinished() const;
    std::vector<std::pair<bool, QString>> refineFinished() const;
    std::vector<Progress> progress() const;
    std::vector<Stored> stored() const;
    std::vector<Finished> finished() const;
    /// The metric requests' answers, in the order they came; those named answer only when given.
    std::vector<Metrics> metrics(const std::string& answer = std::string()) const;
    std::vector<PlateView> plateViews() const;
    std::vector<FluoPreview> fluoPreviews() const;
    /// The names of the answers other than progress, in the order they came ("resultsStored",
    /// "segmentationFinished", "clustersCreated", "previewComputed", ...).
    std::vector<std::string> order() const;
    /// resultsStored and segmentationFinished in the order they came (true: stored).
    std::vector<bool> runOutcomeOrder() const;
    /// Whether every resultsStored and segmentationFinished came from that thread.
    bool runOutcomesFrom(std::thread::id thread) const;
    /// Waits until condition holds on the record (checked after each answer).
    bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(120));

private:
    void record(const char* name, const std::function<void()>& change);

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<QMetaObject::Connection> m_connections;
    std::vector<std::string> m_order;
    std::vector<Clusters> m_clusters;
    std::vector<Preview> m_previews;
    std::vector<std::pair<bool, QString>> m_initial;
    std::vector<std::pair<bool, QString>> m_refine;
    std::vector<Progress> m_progress;
    std::vector<Stored> m_stored;
    std::vector<Finished> m_finished;
    std::vector<Metrics> m_metrics;
    std::vector<PlateView> m_plateViews;
    std::vector<FluoPreview> m_fluoPreviews;
    std::vector<bool> m_outcomeOrder;
    std::vector<std::thread::id> m_outcomeThreads;
};

} // namespace zv::kelvo_analytics::testing
