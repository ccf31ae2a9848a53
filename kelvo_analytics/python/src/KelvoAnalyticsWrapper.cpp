#include "KelvoAnalyticsWrapper.h"

#include <kelvo_analytics/AnalysisGroup.h>
#include <kelvo_analytics/ClusterInfo.h>
#include <kelvo_analytics/KelvoAnalyticsEvents.h>

#include <record_store/AcquisitionMetadataEntry.h>
#include <record_store/RecordStore.h>
#include <record_store/SegmentationReadTransaction.h>
#include <record_store/SegmentationStorage.h>

#include <definitions/stage/Location.h>
#include <definitions/stage/WellPlate.h>
#include <logging/Logger.h>
#include <zvtools/JsonSerializer.h>

#include <pymodule/Future.h>

#include <boost/uuid/uuid_io.hpp>

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <exception>
#include <functional>
#include <utility>

namespace py = pybind11;

namespace zv::kelvo_analytics {

namespace {

using FuturePtr = KelvoAnalyticsWrapper::FuturePtr;
using ClusterId = IKelvoAnalytics::ClusterId;
using ClusterParameterIndex = IKelvoAnalytics::ClusterParameterIndex;

std::shared_ptr<spdlog::logger> analyticsLog()
{
    return logger::getLogger("Analytics");
}

std::string text(const QString& message)
{
    return message.toStdString();
}

/// Python text of the JSON value in Qt's indented form.
template <typename Json>
QByteArray indented(const Json& json)
{
    return QJsonDocument(json).toJson(QJsonDocument::Indented);
}

py::str pythonText(const QByteArray& bytes)
{
    return py::str(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

/// The images in RGBA8888, converted before the lock is taken.
QList<QImage> rgbaImages(const QList<QImage>& images)
{
    QList<QImage> converted;
    converted.reserve(images.size());
    for (const QImage& image : images)
        converted.append(image.convertToFormat(QImage::Format_RGBA8888));
    return converted;
}

/// Under the interpreter lock: a list of QImage objects (ZvToolsPy's class).
py::list imageList(const QList<QImage>& images)
{
    py::list list;
    for (const QImage& image : images)
        list.append(py::cast(image));
    return list;
}

/// Builds the future's value with the interpreter lock and ends the future: ready with the value,
/// or aborted when building it failed. A failure is logged through report and never leaves the
/// handler, which runs inside a signal emission.
void resolve(const FuturePtr& future, const std::function<py::object()>& build,
             const std::function<void(const std::string&)>& report)
{
    std::string failure;
    {
        py::gil_scoped_acquire lock;
        try {
            future->setValue(build());
        } catch (py::error_already_set& error) {
            failure = error.what();
            report(failure);
        } catch (const std::exception& error) {
            failure = error.what();
            report(failure);
        }
        // The value that could not be made gives way to the reason.
        if (!failure.empty()) {
            future->setAborted(failure);
            return;
        }
    }
    future->setReady();
}

/// What failed, then the engine's message when it gave one.
std::string withMessage(const std::string& what, const QString& message)
{
    return message.isEmpty() ? what : what + ": " + text(message);
}

/// Ends the future aborted with reason as its value; the handlers run on the engine's threads.
void abortWith(const FuturePtr& future, const std::string& reason)
{
    py::gil_scoped_acquire lock;
    future->setAborted(reason);
}

std::function<void(const std::string&)> reportFor(const FuturePtr& future)
{
    return [name = future->repr()](const std::string& cause) {
        analyticsLog()->error("{}:{} Couldn't build the value of {}: {}", ZV_HERE, name, cause);
    };
}

/// The shared dictionary of the initial previews; released with the interpreter lock, since its
/// last holder may be a handler on an engine thread.
std::shared_ptr<py::dict> sharedDictionary()
{
    return std::shared_ptr<py::dict>(new py::dict(), [](py::dict* dictionary) {
        if (!Py_IsInitialized())
            return;
        py::gil_scoped_acquire lock;
        delete dictionary;
    });
}

/// Python's resolution of the slice against a sequence of that length; ValueError for a zero step,
/// and for a negative one: the engine's cycles run forwards, its first, last and stride are
/// unsigned, and a backward range (its stop -1 for a slice to the start) has no value there.
void resolveSlice(const py::slice& range, std::int64_t cycles, py::ssize_t& start, py::ssize_t& stop, py::ssize_t& step)
{
    py::ssize_t length = 0;
    if (!range.compute(static_cast<py::ssize_t>(cycles), &start, &stop, &step, &length))
        throw py::error_already_set();
    if (step < 0)
        throw py::value_error("slice step cannot be negative");
}

} // namespace

KelvoAnalyticsWrapper::KelvoAnalyticsWrapper(storage::RecordStore& recordStore,
                                             storage::OpenedFilesCoordinator& coordinator)
    : m_engine(createKelvoAnalytics(recordStore, coordinator)), m_recordStore(recordStore)
{
}

KelvoAnalyticsWrapper::KelvoAnalyticsWrapper(std::unique_ptr<IKelvoAnalytics> engine, storage::RecordStore& recordStore)
    : m_engine(std::move(engine)), m_recordStore(recordStore)
{
}

KelvoAnalyticsWrapper::~KelvoAnalyticsWrapper()
{
    for (QMetaObject::Connection& connection : m_connections)
        connection = QMetaObject::Connection();
    // The engine's threads may be waiting for the lock inside a handler while it stops them.
    if (Py_IsInitialized() && PyGILState_Check()) {
        py::gil_scoped_release release;
        m_engine.reset();
    } else {
        m_engine.reset();
    }
}

void KelvoAnalyticsWrapper::replace(Handle handle, QMetaObject::Connection connection)
{
    m_connections[handle] = std::move(connection);
}

FuturePtr KelvoAnalyticsWrapper::installApplicationModule(const std::string& path)
{
    FuturePtr future = zv::python::makeFuture("Install AM");
    KelvoAnalyticsEvents* events = &m_engine->events();
    QObject::disconnect(m_connections[InstallHandle]);
    replace(InstallHandle, QObject::connect(
                               events, &KelvoAnalyticsEvents::applicationModuleLoaded, events,
                               [future](bool ok, QString message, int) {
                                   if (ok) {
                                       future->setReady();
                                       return;
                                   }
                                   analyticsLog()->error("{}:{} Cannot install AM {}", ZV_HERE, text(message));
                                   abortWith(future, withMessage("Cannot install the application module", message));
                               },
                               Qt::DirectConnection));
    const boost::filesystem::path module(path);
    py::gil_scoped_release release;
    m_engine->installApplicationModule(module);
    return future;
}

protocols::InstallInfoList KelvoAnalyticsWrapper::installedProtocols() const
{
    py::gil_scoped_release release;
    return m_engine->installedProtocols();
}

storage::detail::SegmentationResultList KelvoAnalyticsWrapper::segmentationResults() const
{
    py::gil_scoped_release release;
    return m_engine->segmentationResults();
}

FuturePtr KelvoAnalyticsWrapper::selectProtocol(const protocols::InstallInfo& protocol,
                                                const std::optional<storage::ResultId>& parent)
{
    FuturePtr future = zv::python::makeFuture("Selecting protocol");
    KelvoAnalyticsEvents* events = &m_engine->events();
    QObject::disconnect(m_connections[SelectHandle]);
    replace(SelectHandle, QObject::connect(
                              events, &KelvoAnalyticsEvents::protocolSelected, events,
                              [future](bool ok, QString message, QJsonObject metadata) {
                                  if (!ok) {
                                      analyticsLog()->error("{}:{} Protocol selection failed: {}", ZV_HERE,
                                                            text(message));
                                      abortWith(future, withMessage("Protocol selection failed", message));
                                      return;
                                  }
                                  const QByteArray json = indented(metadata);
                                  resolve(
                                      future, [&] { return pythonText(json); }, reportFor(future));
                              },
                              Qt::DirectConnection));
    py::gil_scoped_release release;
    m_engine->selectProtocol(protocol, parent);
    return future;
}

FuturePtr KelvoAnalyticsWrapper::prepareSegmentation()
{
    FuturePtr future = zv::python::makeFuture("Preparing segmentation");
    KelvoAnalyticsEvents* events = &m_engine->events();
    QObject::disconnect(m_connections[PrepareHandle]);
    replace(PrepareHandle, QObject::connect(
                               events, &KelvoAnalyticsEvents::segmentationPreparationFinished, events,
                               [future](bool ok, QString message) {
                                   if (ok) {
                                       future->setReady();
                                       return;
                                   }
                                   analyticsLog()->error("{}:{} Segmentation failed with message {}", ZV_HERE,
                                                         text(message));
                                   abortWith(future, withMessage("The segmentation could not be prepared", message));
                               },
                               Qt::DirectConnection));
    py::gil_scoped_release release;
    // The signal tells the outcome: the promise is not needed.
    (void)m_engine->prepareSegmentation();
    return future;
}

FuturePtr KelvoAnalyticsWrapper::createClusters(const LocationList& locations, std::int64_t cycles,
                                                const py::slice& range, const std::string& displayName,
                                                const std::string& name, const std::string& value)
{
    py::ssize_t start = 0, stop = 0, step = 0;
    resolveSlice(range, cycles, start, stop, step);

    FuturePtr future = zv::python::makeFuture("Creating clusters");
    KelvoAnalyticsEvents* events = &m_engine->events();
    IKelvoAnalytics* engine = m_engine.get();
    QObject::disconnect(m_connections[ClustersHandle]);
    replace(ClustersHandle,
            QObject::connect(
                events, &KelvoAnalyticsEvents::clustersCreated, events,
                [future, engine](bool ok, QString message, QList<ClusterId> ids, QJsonObject parameter) {
                    if (!ok) {
                        analyticsLog()->error("{}:{} Clusters creation failed : {}", ZV_HERE, text(message));
                        abortWith(future, withMessage("Clusters creation failed", message));
                        return;
                    }
                    const auto report = [](const std::string& cause) {
                        analyticsLog()->error("{}:{} Error while creating clusters info: {}", ZV_HERE, cause);
                    };
                    std::vector<std::shared_ptr<ClusterInfo>> clusters;
                    std::shared_ptr<Property> property;
                    try {
                        for (const ClusterId id : ids)
                            clusters.push_back(std::make_shared<ClusterInfo>(id, engine->loadClusterRepresentatives(id),
                                                                             engine->getClusterSize(id)));
                        property = JsonSerializer(indented(parameter)).deserialize();
                    } catch (const std::exception& error) {
                        report(error.what());
                        abortWith(future, std::string("Error while creating clusters info: ") + error.what());
                        return;
                    }
                    resolve(
                        future,
                        [&] {
                            py::list list;
                            for (const auto& cluster : clusters)
                                list.append(py::cast(cluster));
                            return py::object(py::make_tuple(list, py::cast(property)));
                        },
                        report);
                },
                Qt::DirectConnection));
    py::gil_scoped_release release;
    m_engine->createClusters(locations, static_cast<std::uint64_t>(start), static_cast<std::uint64_t>(stop),
                             static_cast<std::uint64_t>(step), displayName, name, value);
    return future;
}

FuturePtr KelvoAnalyticsWrapper::computeInitialPreviews(const std::vector<ClusterId>& clusters)
{
    FuturePtr future = zv::python::makeFuture("Computing initial previews");
    std::shared_ptr<py::dict> previews = sharedDictionary();
    KelvoAnalyticsEvents* events = &m_engine->events();

    QObject::disconnect(m_connections[PreviewHandle]);
    replace(PreviewHandle, QObject::connect(
                               events, &KelvoAnalyticsEvents::previewComputed, events,
                               [previews](bool ok, QString message, ClusterId cluster, ClusterParameterIndex parameter,
                                          QList<QImage> images) {
                                   if (!ok) {
                                       analyticsLog()->error("{}:{} Preview computation failed: {}", ZV_HERE,
                                                             text(message));
                                       return;
                                   }
                                   const QList<QImage> converted = rgbaImages(images);
                                   py::gil_scoped_acquire lock;
                                   try {
                                       (*previews)[py::make_tuple(static_cast<std::int64_t>(cluster.value()),
                                                                  static_cast<std::int64_t>(parameter.value()))] =
                                           imageList(converted);
                                   } catch (py::error_already_set& error) {
                                       analyticsLog()->error("{}:{} Couldn't keep the preview of cluster {}: {}",
                                                             ZV_HERE, cluster.value(), error.what());
                                   } catch (const std::exception& error) {
                                       analyticsLog()->error("{}:{} Couldn't keep the preview of cluster {}: {}",
                                                             ZV_HERE, cluster.value(), error.what());
                                   }
                               },
                               Qt::DirectConnection));

    QObject::disconnect(m_connections[InitialPreviewsHandle]);
    replace(InitialPreviewsHandle,
            QObject::connect(
                events, &KelvoAnalyticsEvents::initialPreviewsFinished, events,
                [future, previews](bool ok, QString message) {
                    if (!ok) {
                        analyticsLog()->error("{}:{} Couldn't compute initial previews: {}", ZV_HERE, text(message));
                        abortWith(future, withMessage("Couldn't compute initial previews", message));
                        return;
                    }
                    resolve(
                        future, [&] { return py::object(*previews); }, reportFor(future));
                },
                Qt::DirectConnection));

    try {
        py::gil_scoped_release release;
        m_engine->computeInitialPreviews(clusters);
    } catch (const std::exception& error) {
        analyticsLog()->error("{}:{} Couldn't compute initial previews: {}", ZV_HERE, error.what());
        abortWith(future, std::string("Couldn't compute initial previews: ") + error.what());
    }
    return future;
}

FuturePtr KelvoAnalyticsWrapper::computePreview(ClusterId cluster, ClusterParameterIndex parameter)
{
    FuturePtr future = zv::python::makeFuture("Computing preview for a group");
    KelvoAnalyticsEvents* events = &m_engine->events();
    QObject::disconnect(m_connections[PreviewHandle]);
    replace(PreviewHandle,
            QObject::connect(
                events, &KelvoAnalyticsEvents::previewComputed, events,
                [future, cluster, parameter](bool ok, QString message, ClusterId emitted,
                                             ClusterParameterIndex emittedParameter, QList<QImage> images) {
                    // Previews of other requests (an initial run still going) are not this one's answer.
                    if (!(emitted == cluster) || !(emittedParameter == parameter))
                        return;
                    if (!ok) {
                        analyticsLog()->error("{}:{} Preview computation failed: {}", ZV_HERE, text(message));
                        abortWith(future, withMessage("Preview computation failed", message));
                        return;
                    }
                    const QList<QImage> converted = rgbaImages(images);
                    resolve(
                        future, [&] { return py::object(imageList(converted)); }, reportFor(future));
                },
                Qt::DirectConnection));
    py::gil_scoped_release release;
    m_engine->computePreview(cluster, parameter);
    return future;
}

std::pair<FuturePtr, FuturePtr> KelvoAnalyticsWrapper::runSegmentation(
    const std::string& name, const std::vector<std::pair<ClusterId, ClusterParameterIndex>>& clusters,
    const std::optional<Responses>& responses, const std::optional<Thresholds>& thresholds)
{
    FuturePtr finished = zv::python::makeFuture("Running segmentation");
    FuturePtr stored = zv::python::makeFuture("Storing results");
    KelvoAnalyticsEvents* events = &m_engine->events();

    QObject::disconnect(m_connections[SegmentationHandle]);
    replace(SegmentationHandle,
            QObject::connect(
                events, &KelvoAnalyticsEvents::segmentationFinished, events,
                [finished](bool ok, const QString& message, int, const std::optional<protocols::InstallInfo>& next) {
                    if (!ok) {
                        analyticsLog()->error("{}:{} Segmentation failed: {}", ZV_HERE, text(message));
                        abortWith(finished, withMessage("Segmentation failed", message));
                        return;
                    }
                    std::string uuid;
                    try {
                        if (next)
                            uuid = boost::uuids::to_string(next->boostUuid());
                    } catch (const std::exception& error) {
                        reportFor(finished)(error.what());
                        abortWith(finished, error.what());
                        return;
                    }
                    resolve(
                        finished, [&] { return py::object(py::str(uuid)); }, reportFor(finished));
                },
                Qt::DirectConnection));

    QObject::disconnect(m_connections[StoredHandle]);
    replace(StoredHandle, QObject::connect(
                              events, &KelvoAnalyticsEvents::resultsStored, events,
                              [stored](bool ok, QString message, int result) {
                                  if (!ok) {
                                      analyticsLog()->error("{}:{} Storing results failed: {}", ZV_HERE, text(message));
                                      abortWith(stored, withMessage("Storing results failed", message));
                                      return;
                                  }
                                  analyticsLog()->debug("{}:{} New result id {}", ZV_HERE, result);
                                  resolve(
                                      stored, [&] { return py::object(py::int_(result)); }, reportFor(stored));
                              },
                              Qt::DirectConnection));

    IKelvoAnalytics::FluoPopulations fluo;
    if (thresholds) {
        fluo.emplace();
        for (const auto& [group, channels] : *thresholds) {
            auto& converted = (*fluo)[group];
            for (const auto& [channel, threshold] : channels)
                converted.emplace_back(channel, threshold.value());
        }
    }
    const IKelvoAnalytics::ClusterChoices choices(clusters.begin(), clusters.end());
    const IKelvoAnalytics::BioPopulations bio = responses ? IKelvoAnalytics::BioPopulations(*responses) : std::nullopt;
    py::gil_scoped_release release;
    m_engine->runSegmentation(name, choices, bio, fluo);
    return {finished, stored};
}

py::tuple KelvoAnalyticsWrapper::loadResult(storage::ResultId result)
{
    // py::tuple fails with "Could not allocate tuple object!" when Python has no room.
    py::tuple values(3);
    for (py::size_t i = 0; i < 3; ++i)
        values[i] = py::none();
    std::optional<WellPlate> plate;
    std::optional<std::vector<Location>> locations;
    std::optional<std::vector<storage::GroupLocationEntry>> groups;
    bool failed = false;
    {
        py::gil_scoped_release release;
        try {
            m_engine->loadGroups(result);
            const auto transaction = m_recordStore.getCurrentSegmentation().readTransaction();
            plate = transaction->getAcquisitionMetadata().settings.wellplate();
            std::vector<Location> read;
            // One pass: each begin runs the query again.
            auto query = transaction->getAllLocations();
            for (const storage::LocationInfo& info : query)
                read.push_back(info.location);
            locations = std::move(read);
            transaction->close();
            groups = m_engine->groups();
        } catch (const std::exception&) {
            failed = true;
        }
    }
    // What was read fills its item; the items after a failure stay None.
    try {
        if (plate)
            values[0] = py::cast(*plate);
        if (locations) {
            py::list list;
            for (const Location& location : *locations)
                list.append(py::cast(location));
            values[1] = list;
        }
        if (groups) {
            py::list list;
            for (const storage::GroupLocationEntry& group : *groups)
                list.append(
                    py::cast(std::make_shared<AnalysisGroup>(static_cast<int>(group.id), group.name, group.locations)));
            values[2] = list;
        }
    } catch (const std::exception&) {
        failed = true;
    }
    if (failed)
        analyticsLog()->error("{}:{} Couldn't retrieve the segmentation data", ZV_HERE);
    return values;
}

FuturePtr KelvoAnalyticsWrapper::metricsFuture(const char* name,
                                               void (KelvoAnalyticsEvents::*answered)(bool, QString, QJsonArray) const,
                                               const std::function<void()>& compute)
{
    FuturePtr future = zv::python::makeFuture(name);
    KelvoAnalyticsEvents* events = &m_engine->events();
    QObject::disconnect(m_connections[MetricsHandle]);
    replace(MetricsHandle, QObject::connect(
                               events, answered, events,
                               [future](bool ok, QString message, QJsonArray metrics) {
                                   if (!ok) {
                                       analyticsLog()->error("{}:{} Segmentation failed with message {}", ZV_HERE,
                                                             text(message));
                                       abortWith(future, withMessage("The metrics could not be computed", message));
                                       return;
                                   }
                                   const QByteArray json = indented(metrics);
                                   resolve(
                                       future, [&] { return py::object(pythonText(json)); }, reportFor(future));
                               },
                               Qt::DirectConnection));
    py::gil_scoped_release release;
    compute();
    return future;
}

FuturePtr KelvoAnalyticsWrapper::loadMetrics(storage::ResultId result)
{
    return metricsFuture("Loading metric data", &KelvoAnalyticsEvents::metricsComputed,
                         [&] { m_engine->computeGroupMetrics(result); });
}

FuturePtr KelvoAnalyticsWrapper::loadMetricsPerWell(storage::ResultId result)
{
    return metricsFuture("Loading metric data per well", &KelvoAnalyticsEvents::metricsPerWellComputed,
                         [&] { m_engine->computePerWellMetrics(result); });
}

} // namespace zv::kelvo_analytics
