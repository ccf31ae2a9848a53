#include "Analytics.h"

#include <KelvoAnalyticsWrapper.h>

#include <kelvo_analytics/IKelvoAnalytics.h>
#include <kelvo_analytics/KelvoAnalyticsEvents.h>
#include <kelvo_analytics/protocols/InstallInfo.h>

#include <record_store/RecordStore.h>
#include <storage/OpenedFilesCoordinator.h>

#include <pybind11/stl.h>

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace zv::testsupport {

namespace {

using kelvo_analytics::IKelvoAnalytics;
using kelvo_analytics::KelvoAnalyticsEvents;
using kelvo_analytics::KelvoAnalyticsWrapper;
using ClusterId = IKelvoAnalytics::ClusterId;
using ClusterParameterIndex = IKelvoAnalytics::ClusterParameterIndex;

/// The real engine, except that computeInitialPreviews throws on the caller's thread.
class RefusingPreviewsEngine final : public IKelvoAnalytics
{
public:
    RefusingPreviewsEngine(storage::RecordStore& store, storage::OpenedFilesCoordinator& files)
        : m_engine(kelvo_analytics::createKelvoAnalytics(store, files))
    {
    }

    void computeInitialPreviews(const std::vector<ClusterId>&) override
    {
        throw std::runtime_error("initial previews refused");
    }

    void installApplicationModule(const boost::filesystem::path& module) override
    {
        m_engine->installApplicationModule(module);
    }
    void addLocalhostProtocol(std::uint16_t port) override { m_engine->addLocalhostProtocol(port); }
    kelvo_analytics::protocols::InstallInfoList installedProtocols() const override
    {
        return m_engine->installedProtocols();
    }
    bool uninstallProtocol(const kelvo_analytics::protocols::InstallInfo& protocol) override
    {
        return m_engine->uninstallProtocol(protocol);
    }
    std::optional<kelvo_analytics::protocols::InstallInfo> findProtocol(storage::ResultId result) override
    {
        return m_engine->findProtocol(result);
    }
    std::optional<kelvo_analytics::protocols::InstallInfo> findChildProtocol(storage::ResultId parent,
                                                                             ProtocolType type) override
    {
        return m_engine->findChildProtocol(parent, type);
    }
    void selectProtocol(const kelvo_analytics::protocols::InstallInfo& protocol,
                        const std::optional<storage::ResultId>& parent) override
    {
        m_engine->selectProtocol(protocol, parent);
    }
    QtPromise::QPromise<void> prepareSegmentation() override { return m_engine->prepareSegmentation(); }
    int fixedStride() const override { return m_engine->fixedStride(); }
    void createClusters(const LocationList& locations, std::uint64_t first, std::uint64_t last, std::uint64_t stride,
                        const std::string& displayName, const std::string& name, const std::string& value) override
    {
        m_engine->createClusters(locations, first, last, stride, displayName, name, value);
    }
    std::size_t getClusterSize(ClusterId cluster) const override { return m_engine->getClusterSize(cluster); }
    bool canSkipPreview() const override { return m_engine->canSkipPreview(); }
    Representatives loadClusterRepresentatives(ClusterId cluster) const override
    {
        return m_engine->loadClusterRepresentatives(cluster);
    }
    void computePreview(ClusterId cluster, ClusterParameterIndex parameter) override
    {
        m_engine->computePreview(cluster, parameter);
    }
    void refinePreview(ClusterId cluster, const std::vector<ClusterParameterIndex>& parameters) override
    {
        m_engine->refinePreview(cluster, parameters);
    }
    void runSegmentation(const std::string& name, const ClusterChoices& clusters, const BioPopulations& bio,
                         const FluoPopulations& fluo) override
    {
        m_engine->runSegmentation(name, clusters, bio, fluo);
    }
    void cancel() override { m_engine->cancel(); }
    storage::detail::SegmentationResultList segmentationResults() const override
    {
        return m_engine->segmentationResults();
    }
    void deleteSegmentationResult(int result) override { m_engine->deleteSegmentationResult(result); }
    bool codePagesSupported() const override { return m_engine->codePagesSupported(); }
    void listMetrics(storage::ResultId result) const override { m_engine->listMetrics(result); }
    void loadGroups(storage::ResultId result) override { m_engine->loadGroups(result); }
    std::vector<storage::GroupLocationEntry> groups() const override { return m_engine->groups(); }
    int addGroup(const std::string& name, const LocationList& locations) override
    {
        return m_engine->addGroup(name, locations);
    }
    bool updateGroup(int group, const std::string& name, const LocationList& locations) override
    {
        return m_engine->updateGroup(group, name, locations);
    }
    bool removeGroup(int group) override { return m_engine->removeGroup(group); }
    void computeGroupMetrics(storage::ResultId result) const override { m_engine->computeGroupMetrics(result); }
    void computePerWellMetrics(storage::ResultId result) const override { m_engine->computePerWellMetrics(result); }
    void computePerWellFilteredMetrics(storage::ResultId result, const std::string& metric,
                                       storage::PopulationId population, const std::vector<WellAddress>& wells,
                                       const std::vector<storage::PopulationId>& bio) const override
    {
        m_engine->computePerWellFilteredMetrics(result, metric, population, wells, bio);
    }
    void computePlateView(storage::ResultId result, const std::string& metric,
                          const std::optional<storage::PopulationId>& filtering, const std::vector<WellAddress>& wells,
                          storage::PopulationId source,
                          const kelvo_analytics::PlateViewDisplay& display = {}) const override
    {
        m_engine->computePlateView(result, metric, filtering, wells, source, display);
    }
    void computeFluoPreview(const LocationList& wells, const storage::CycleRange& cycles, FluoChannel channel,
                            std::size_t width) override
    {
        m_engine->computeFluoPreview(wells, cycles, channel, width);
    }
    KelvoAnalyticsEvents& events() override { return m_engine->events(); }
    std::set<std::int64_t> hiddenMetrics() const override { return m_engine->hiddenMetrics(); }
    void hideMetric(std::int64_t metric) override { m_engine->hideMetric(metric); }
    void showMetric(std::int64_t metric) override { m_engine->showMetric(metric); }
    std::vector<kelvo_analytics::BioPopulation> populations(storage::ResultId result) const override
    {
        return m_engine->populations(result);
    }
    bool savePopulations(storage::ResultId result,
                         const std::vector<kelvo_analytics::BioPopulation>& populations) override
    {
        return m_engine->savePopulations(result, populations);
    }
    bool closeSegmentation() override { return m_engine->closeSegmentation(); }

private:
    std::unique_ptr<IKelvoAnalytics> m_engine;
};

/// Runs body on a thread of its own and waits for it with the interpreter lock released, so that
/// the handlers it runs may take the lock.
void emitFromWorker(const std::function<void()>& body)
{
    py::gil_scoped_release release;
    std::thread worker(body);
    worker.join();
}

KelvoAnalyticsEvents& eventsOf(py::object analytics)
{
    return analytics.cast<KelvoAnalyticsWrapper&>().engine().events();
}

} // namespace

void defineAnalytics(py::module_& m)
{
    m.def(
        "analytics_refusing_previews",
        [](storage::RecordStore& store, storage::OpenedFilesCoordinator& files) {
            py::module_::import("KelvoAnalyticsPy");
            return py::cast(
                std::make_unique<KelvoAnalyticsWrapper>(std::make_unique<RefusingPreviewsEngine>(store, files), store));
        },
        py::arg("store"), py::arg("files"));
    m.def(
        "analytics_emit_preview",
        [](py::object analytics, bool ok, const std::string& message, std::int64_t cluster, std::int64_t parameter,
           const std::vector<QImage>& images) {
            KelvoAnalyticsEvents& events = eventsOf(analytics);
            const QList<QImage> list(images.begin(), images.end());
            emitFromWorker([&] {
                emit events.previewComputed(ok, QString::fromStdString(message),
                                            ClusterId(static_cast<std::uint64_t>(cluster)),
                                            ClusterParameterIndex(static_cast<std::uint64_t>(parameter)), list);
            });
        },
        py::arg("analytics"), py::arg("ok"), py::arg("message"), py::arg("cluster"), py::arg("parameter"),
        py::arg("images"));
    m.def(
        "analytics_emit_initial_previews_finished",
        [](py::object analytics, bool ok, const std::string& message) {
            KelvoAnalyticsEvents& events = eventsOf(analytics);
            emitFromWorker([&] { emit events.initialPreviewsFinished(ok, QString::fromStdString(message)); });
        },
        py::arg("analytics"), py::arg("ok"), py::arg("message"));
    m.def(
        "analytics_emit_segmentation_finished",
        [](py::object analytics, bool ok, const std::string& message, int result,
           std::optional<kelvo_analytics::protocols::InstallInfo> next) {
            KelvoAnalyticsEvents& events = eventsOf(analytics);
            emitFromWorker(
                [&] { emit events.segmentationFinished(ok, QString::fromStdString(message), result, next); });
        },
        py::arg("analytics"), py::arg("ok"), py::arg("message"), py::arg("result"), py::arg("next"));
    m.def(
        "analytics_emit_results_stored",
        [](py::object analytics, bool ok, const std::string& message, int result) {
            KelvoAnalyticsEvents& events = eventsOf(analytics);
            emitFromWorker([&] { emit events.resultsStored(ok, QString::fromStdString(message), result); });
        },
        py::arg("analytics"), py::arg("ok"), py::arg("message"), py::arg("result"));
    m.def(
        "analytics_emit_metrics",
        [](py::object analytics, bool ok, const std::string& message, const std::string& json, bool perWell) {
            KelvoAnalyticsEvents& events = eventsOf(analytics);
            const QJsonArray array = QJsonDocument::fromJson(QByteArray::fromStdString(json)).array();
            emitFromWorker([&] {
                if (perWell)
                    emit events.metricsPerWellComputed(ok, QString::fromStdString(message), array);
                else
                    emit events.metricsComputed(ok, QString::fromStdString(message), array);
            });
        },
        py::arg("analytics"), py::arg("ok"), py::arg("message"), py::arg("json"), py::arg("per_well") = false);
}

} // namespace zv::testsupport
