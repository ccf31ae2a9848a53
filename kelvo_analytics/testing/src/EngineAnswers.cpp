#include "kelvo_analytics/testing/EngineAnswers.h"

#include <algorithm>

namespace zv::kelvo_analytics::testing {

EngineAnswers::EngineAnswers(KelvoAnalyticsEvents& events)
{
    const auto on = [this, &events](auto signal, auto handler) {
        m_connections.push_back(QObject::connect(&events, signal, &events, handler, Qt::DirectConnection));
    };
    on(&KelvoAnalyticsEvents::clustersCreated,
       [this](bool success, QString message, QList<IKelvoAnalytics::ClusterId> ids, QJsonObject parameter) {
           record("clustersCreated", [&] { m_clusters.push_back({success, message, ids, parameter}); });
       });
    on(&KelvoAnalyticsEvents::previewComputed,
       [this](bool success, QString message, IKelvoAnalytics::ClusterId cluster,
              IKelvoAnalytics::ClusterParameterIndex index, QList<QImage> overlays) {
           record("previewComputed", [&] {
               m_previews.push_back({success, message, cluster.value(), index.value(), overlays});
           });
       });
    on(&KelvoAnalyticsEvents::initialPreviewsFinished, [this](bool success, QString message) {
        record("initialPreviewsFinished", [&] { m_initial.emplace_back(success, message); });
    });
    on(&KelvoAnalyticsEvents::refinePreviewFinished, [this](bool success, QString message) {
        record("refinePreviewFinished", [&] { m_refine.emplace_back(success, message); });
    });
    on(&KelvoAnalyticsEvents::segmentationProgress, [this](int percentage, double remaining) {
        record(nullptr, [&] { m_progress.push_back({percentage, remaining, std::chrono::steady_clock::now()}); });
    });
    on(&KelvoAnalyticsEvents::resultsStored, [this](bool success, QString message, int resultId) {
        record("resultsStored", [&] {
            m_stored.push_back({success, message, resultId});
            m_outcomeOrder.push_back(true);
            m_outcomeThreads.push_back(std::this_thread::get_id());
        });
    });
    on(&KelvoAnalyticsEvents::segmentationFinished,
       [this](bool success, const QString& message, int resultId, const std::optional<protocols::InstallInfo>& next) {
           record("segmentationFinished", [&] {
               m_finished.push_back({success, message, resultId, next});
               m_outcomeOrder.push_back(false);
               m_outcomeThreads.push_back(std::this_thread::get_id());
           });
       });
    const auto metrics = [this, &on](auto signal, const char* name) {
        on(signal, [this, name](bool success, QString message, QJsonArray payload) {
            record(name, [&] { m_metrics.push_back({name, success, message, payload}); });
        });
    };
    metrics(&KelvoAnalyticsEvents::metricsListed, "metricsListed");
    metrics(&KelvoAnalyticsEvents::metricsComputed, "metricsComputed");
    metrics(&KelvoAnalyticsEvents::metricsPerWellComputed, "metricsPerWellComputed");
    metrics(&KelvoAnalyticsEvents::filteredMetricsPerWellComputed, "filteredMetricsPerWellComputed");
    on(&KelvoAnalyticsEvents::plateViewComputed,
       [this](bool success, QString message, int width, int height, const QString& image) {
           record("plateViewComputed", [&] { m_plateViews.push_back({success, message, width, height, image}); });
       });
    on(&KelvoAnalyticsEvents::fluoPreviewImagesComputed, [this](bool success, QString message, QJsonArray images,
                                                                int threshold) {
        record("fluoPreviewImagesComputed", [&] { m_fluoPreviews.push_back({success, message, images, threshold}); });
    });
}

EngineAnswers::~EngineAnswers()
{
    for (const QMetaObject::Connection& connection : m_connections)
        QObject::disconnect(connection);
}

void EngineAnswers::record(const char* name, const std::function<void()>& change)
{
    {
        std::lock_guard lock(m_mutex);
        if (name != nullptr)
            m_order.emplace_back(name);
        change();
    }
    m_changed.notify_all();
}

std::vector<EngineAnswers::Clusters> EngineAnswers::clusters() const
{
    std::lock_guard lock(m_mutex);
    return m_clusters;
}

std::vector<EngineAnswers::Preview> EngineAnswers::previews() const
{
    std::lock_guard lock(m_mutex);
    return m_previews;
}

std::vector<std::pair<bool, QString>> EngineAnswers::initialFinished() const
{
    std::lock_guard lock(m_mutex);
    return m_initial;
}

std::vector<std::pair<bool, QString>> EngineAnswers::refineFinished() const
{
    std::lock_guard lock(m_mutex);
    return m_refine;
}

std::vector<EngineAnswers::Progress> EngineAnswers::progress() const
{
    std::lock_guard lock(m_mutex);
    return m_progress;
}

std::vector<EngineAnswers::Stored> EngineAnswers::stored() const
{
    std::lock_guard lock(m_mutex);
    return m_stored;
}

std::vector<EngineAnswers::Finished> EngineAnswers::finished() const
{
    std::lock_guard lock(m_mutex);
    return m_finished;
}

std::vector<EngineAnswers::Metrics> EngineAnswers::metrics(const std::string& answer) const
{
    std::lock_guard lock(m_mutex);
    std::vector<Metrics> chosen;
    for (const Metrics& entry : m_metrics)
        if (answer.empty() || entry.answer == answer)
            chosen.push_back(entry);
    return chosen;
}

std::vector<EngineAnswers::PlateView> EngineAnswers::plateViews() const
{
    std::lock_guard lock(m_mutex);
    return m_plateViews;
}

std::vector<EngineAnswers::FluoPreview> EngineAnswers::fluoPreviews() const
{
    std::lock_guard lock(m_mutex);
    return m_fluoPreviews;
}

std::vector<std::string> EngineAnswers::order() const
{
    std::lock_guard lock(m_mutex);
    return m_order;
}

std::vector<bool> EngineAnswers::runOutcomeOrder() const
{
    std::lock_guard lock(m_mutex);
    return m_outcomeOrder;
}

bool EngineAnswers::runOutcomesFrom(std::thread::id thread) const
{
    std::lock_guard lock(m_mutex);
    return std::all_of(m_outcomeThreads.begin(), m_outcomeThreads.end(),
                       [thread](std::thread::id from) { return from == thread; });
}

bool EngineAnswers::waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    // The condition reads the record through its own lock: checked with the lock released.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::milliseconds(100));
    }
    return true;
}

} // namespace zv::kelvo_analytics::testing
