#include "KelvoAnalytics.h"

#include "impl/KelvoAnalytics_P.h"

#include <kelvo_analytics/LogAndThrow.h>
#include <kelvo_analytics/protocols/ProtocolRunParameter.h>
#include <foundation/CallOn.h>
#include <logging/Guard.h>

#include <QObject>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <memory>
#include <stdexcept>
#include <utility>

namespace zv::kelvo_analytics {

namespace {

/// A failure of a queued body, carrying its message alone.
class QueuedCallFailed : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/// The promise of one queued call, settled once by the call itself, on the thread that ends it:
/// the engine thread when it runs, or the thread that drops it unrun, whose destruction of the
/// call rejects the promise. No continuation waits on the call's future, which another thread
/// finishes.
class QueuedSettlement
{
public:
    QueuedSettlement(QtPromise::QPromiseResolve<void> resolve, QtPromise::QPromiseReject<void> reject)
        : m_resolve(std::move(resolve)), m_reject(std::move(reject))
    {
    }
    ~QueuedSettlement()
    {
        if (!m_ran)
            m_reject(QueuedCallFailed(CALL_DROPPED_TEXT));
    }
    QueuedSettlement(const QueuedSettlement&) = delete;
    QueuedSettlement& operator=(const QueuedSettlement&) = delete;

    template <class Call>
    void run(Call& call)
    {
        m_ran = true;
        try {
            call();
            m_resolve();
        } catch (const std::exception& error) {
            m_reject(QueuedCallFailed(error.what()));
        } catch (...) {
            m_reject(QueuedCallFailed("The engine call failed with an unknown error"));
        }
    }

private:
    QtPromise::QPromiseResolve<void> m_resolve;
    QtPromise::QPromiseReject<void> m_reject;
    bool m_ran = false;
};

} // namespace

std::unique_ptr<IKelvoAnalytics> createKelvoAnalytics(storage::RecordStore& store,
                                                      storage::OpenedFilesCoordinator& openedFiles)
{
    return std::make_unique<KelvoAnalytics>(store, openedFiles);
}

KelvoAnalytics::KelvoAnalytics(storage::RecordStore& store, storage::OpenedFilesCoordinator& openedFiles)
    : d(std::make_unique<KelvoAnalytics_P>(store, openedFiles))
{
}

KelvoAnalytics::KelvoAnalytics(std::unique_ptr<KelvoAnalytics_P> engine) : d(std::move(engine)) {}

KelvoAnalytics::~KelvoAnalytics() = default;

template <class Body>
QtPromise::QPromise<void> KelvoAnalytics::post(Body body)
{
    KelvoAnalytics_P* engine = d.get();
    auto call = [engine, body = std::move(body)]() mutable {
        // Calls still queued when the engine stops are dropped, as those its thread throws away.
        if (engine->isStopping())
            throw CallFailure(CallFailure::Reason::Dropped, "The engine stopped before the call ran");
        body(*engine);
    };
    return QtPromise::QPromise<void>([engine, call = std::move(call)](const QtPromise::QPromiseResolve<void>& resolve,
                                                                      const QtPromise::QPromiseReject<void>& reject) {
        // Settled on the thread that ends the call: the engine thread, or the one that drops it.
        (void)callOn(&engine->engineContext(), [settlement = std::make_unique<QueuedSettlement>(resolve, reject),
                                                call]() mutable { settlement->run(call); });
    });
}

template <class Body>
void KelvoAnalytics::runOnPool(Body body) const
{
    KelvoAnalytics_P* engine = d.get();
    // Every body answers for itself; whatever still leaves one is logged here, so that no future
    // holds an exception that waiting for it (closeSegmentation, the destruction) would raise.
    d->addConcurrentJob(QtConcurrent::run(QThreadPool::globalInstance(), [engine, body = std::move(body)] {
        logger::guard(LOGGER_NAME, ZV_HERE, "A metric request ended with an error", [&] { body(*engine); });
    }));
}

void KelvoAnalytics::installApplicationModule(const boost::filesystem::path& module)
{
    post([module](KelvoAnalytics_P& engine) { engine.installApplicationModule(Path(module)); });
}

void KelvoAnalytics::addLocalhostProtocol(std::uint16_t port)
{
    d->addLocalhostProtocol(port);
}

protocols::InstallInfoList KelvoAnalytics::installedProtocols() const
{
    return d->installedProtocols();
}

bool KelvoAnalytics::uninstallProtocol(const protocols::InstallInfo& protocol)
{
    return d->uninstallProtocol(protocol.uuid().value(), protocol.fullVersion());
}

std::optional<protocols::InstallInfo> KelvoAnalytics::findProtocol(storage::ResultId result)
{
    return d->findProtocol(result);
}

std::optional<protocols::InstallInfo> KelvoAnalytics::findChildProtocol(storage::ResultId parentResult,
                                                                        ProtocolType type)
{
    return d->findChildProtocol(parentResult, type);
}

void KelvoAnalytics::selectProtocol(const protocols::InstallInfo& protocol,
                                    const std::optional<storage::ResultId>& parentResult)
{
    post([protocol, parentResult](KelvoAnalytics_P& engine) { engine.selectProtocol(protocol, parentResult); });
}

QtPromise::QPromise<void> KelvoAnalytics::prepareSegmentation()
{
    return post([](KelvoAnalytics_P& engine) { engine.prepareSegmentation(); });
}

int KelvoAnalytics::fixedStride() const
{
    return d->fixedStride();
}

void KelvoAnalytics::createClusters(const LocationList& locations, std::uint64_t first, std::uint64_t last,
                                    std::uint64_t stride, const std::string& parameterDisplayName,
                                    const std::string& parameterName, const std::string& parameterValue)
{
    post([locations, first, last, stride, parameterDisplayName, parameterName,
          parameterValue](KelvoAnalytics_P& engine) {
        std::optional<protocols::ProtocolRunParameter> parameter;
        if (!parameterValue.empty())
            parameter.emplace(parameterDisplayName, parameterName, parameterValue);
        engine.createClusters(locations, first, last, stride, parameter);
    });
}

std::size_t KelvoAnalytics::getClusterSize(ClusterId cluster) const
{
    return d->getClusterSize(cluster);
}

bool KelvoAnalytics::canSkipPreview() const
{
    return d->canSkipPreview();
}

IKelvoAnalytics::Representatives KelvoAnalytics::loadClusterRepresentatives(ClusterId cluster) const
{
    return d->loadClusterRepresentatives(cluster);
}

void KelvoAnalytics::computePreview(ClusterId cluster, ClusterParameterIndex parameter)
{
    post([cluster, parameter](KelvoAnalytics_P& engine) {
        engine.computePreview(cluster, parameter, [](double, protocols::Script::Step) {});
    });
}

void KelvoAnalytics::computeInitialPreviews(const std::vector<ClusterId>& clusters)
{
    post([clusters](KelvoAnalytics_P& engine) { engine.computeInitialPreviews(clusters); });
}

void KelvoAnalytics::refinePreview(ClusterId cluster, const std::vector<ClusterParameterIndex>& parameters)
{
    post([cluster, parameters](KelvoAnalytics_P& engine) { engine.refinePreview(cluster, parameters); });
}

void KelvoAnalytics::runSegmentation(const std::string& resultName, const ClusterChoices& clusters,
                                     const BioPopulations& bioPopulations, const FluoPopulations& fluoPopulations)
{
    post([resultName, clusters, bioPopulations, fluoPopulations](KelvoAnalytics_P& engine) {
        engine.runSegmentation(resultName, clusters, bioPopulations, fluoPopulations);
    });
}

void KelvoAnalytics::cancel()
{
    emit d->events().cancel();
}

storage::detail::SegmentationResultList KelvoAnalytics::segmentationResults() const
{
    return d->segmentationResults();
}

void KelvoAnalytics::deleteSegmentationResult(int result)
{
    post([result](KelvoAnalytics_P& engine) { engine.deleteSegmentationResult(result); });
}

bool KelvoAnalytics::codePagesSupported() const
{
    return d->codePagesSupported();
}

void KelvoAnalytics::listMetrics(storage::ResultId result) const
{
    runOnPool([result](KelvoAnalytics_P& engine) { engine.listMetrics(result); });
}

void KelvoAnalytics::loadGroups(storage::ResultId result)
{
    d->loadGroups(result);
}

std::vector<storage::GroupLocationEntry> KelvoAnalytics::groups() const
{
    return d->groups();
}

int KelvoAnalytics::addGroup(const std::string& name, const LocationList& locations)
{
    return d->addGroup(name, locations);
}

bool KelvoAnalytics::updateGroup(int group, const std::string& name, const LocationList& locations)
{
    return d->updateGroup(group, name, locations);
}

bool KelvoAnalytics::removeGroup(int group)
{
    return d->removeGroup(group);
}

void KelvoAnalytics::computeGroupMetrics(storage::ResultId result) const
{
    runOnPool([result](KelvoAnalytics_P& engine) { engine.computeGroupMetrics(result); });
}

void KelvoAnalytics::computePerWellMetrics(storage::ResultId result) const
{
    runOnPool([result](KelvoAnalytics_P& engine) { engine.computePerWellMetrics(result); });
}

void KelvoAnalytics::computePerWellFilteredMetrics(storage::ResultId result, const std::string& metricName,
                                                   storage::PopulationId population,
                                                   const std::vector<WellAddress>& wells,
                                                   const std::vector<storage::PopulationId>& bioPopulations) const
{
    runOnPool([result, metricName, population, wells, bioPopulations](KelvoAnalytics_P& engine) {
        engine.computePerWellFilteredMetrics(result, metricName, population, wells, bioPopulations);
    });
}

void KelvoAnalytics::computePlateView(storage::ResultId result, const std::string& metricName,
                                      const std::optional<storage::PopulationId>& filteringPopulation,
                                      const std::vector<WellAddress>& wells, storage::PopulationId sourcePopulation,
                                      const PlateViewDisplay& display) const
{
    runOnPool([result, metricName, filteringPopulation, wells, sourcePopulation, display](KelvoAnalytics_P& engine) {
        engine.computePlateView(result, metricName, filteringPopulation, wells, sourcePopulation, display);
    });
}

void KelvoAnalytics::computeFluoPreview(const LocationList& wells, const storage::CycleRange& cycles,
                                        FluoChannel channel, std::size_t width)
{
    post([wells, cycles, channel, width](KelvoAnalytics_P& engine) {
        engine.computeFluoPreview(wells, cycles, channel, width);
    });
}

KelvoAnalyticsEvents& KelvoAnalytics::events()
{
    return d->events();
}

std::set<std::int64_t> KelvoAnalytics::hiddenMetrics() const
{
    return d->hiddenMetrics();
}

void KelvoAnalytics::hideMetric(std::int64_t metric)
{
    d->hideMetric(metric);
}

void KelvoAnalytics::showMetric(std::int64_t metric)
{
    d->showMetric(metric);
}

std::vector<BioPopulation> KelvoAnalytics::populations(storage::ResultId result) const
{
    return d->populations(result);
}

bool KelvoAnalytics::savePopulations(storage::ResultId result, const std::vector<BioPopulation>& populations)
{
    return d->savePopulations(result, populations);
}

bool KelvoAnalytics::closeSegmentation()
{
    return d->closeSegmentation();
}

} // namespace zv::kelvo_analytics
