/*
 * Passes requests on to what does the work: the selected protocol's strategy, the record store,
 * the install database or the group and metric managers. Posted calls run one after another on the
 * engine thread through m_engineCalls, while pool jobs are tracked as futures in m_concurrentJobs.
 * A segmentation step without a selected protocol is refused, but its event is still emitted. A
 * successful run empties the protocol slots, so the next step needs a new selection. Closing and
 * destruction both wait for the engine's work before releasing the objects it uses.
 */
#include "impl/KelvoAnalytics_P.h"

#include "UserGroupManager.h"
#include "impl/FluoSegmentation.h"
#include "impl/IMipSegmentation.h"
#include "metrics/MetricsDisplay.h"
#include "metrics/MetricsManager.h"

#include <kelvo_analytics/LogAndThrow.h>
#include <kelvo_analytics/protocols/AnalyticsTimings.h>
#include <kelvo_analytics/protocols/IProtocol.h>
#include <kelvo_analytics/protocols/ProtocolFactory.h>
#include <kelvo_analytics/protocols/ProtocolInstallDb.h>
#include <kelvo_analytics/protocols/ProtocolVersion.h>

#include <definitions/sarnik/zv_paths.h>
#include <foundation/CallOn.h>
#include <foundation/IFileSystem.h>
#include <foundation/PathUtils.h>
#include <foundation/ThreadUtils.h>
#include <record_store/RecordStore.h>
#include <record_store/SegmentationReadTransaction.h>
#include <record_store/SegmentationStorage.h>
#include <record_store/SegmentationWriteTransaction.h>
#include <storage/OpenedFilesCoordinator.h>

#include <QMetaObject>

#include <limits>

namespace zv::kelvo_analytics {

KelvoAnalytics_P::DisplayableRuntimeException::DisplayableRuntimeException(const std::string& message)
    : zv::Exception(message)
{
}

// A throw of *this copies the static type, so this override is needed for a handler of this class
// to match when the exception is raised through a base reference.
void KelvoAnalytics_P::DisplayableRuntimeException::raise() const
{
    throw *this;
}

// The copy is allocated with new and keeps this class; the caller owns it.
KelvoAnalytics_P::DisplayableRuntimeException* KelvoAnalytics_P::DisplayableRuntimeException::clone() const
{
    return new DisplayableRuntimeException(*this);
}

// Members are initialised in the order the header declares them, not in the order written here.
// m_libraryList must therefore stay declared before m_protocolEnvironment, which stores the path
// of that temporary file.
KelvoAnalytics_P::KelvoAnalytics_P(storage::RecordStore& store, storage::OpenedFilesCoordinator& openedFiles)
    : QObject(nullptr), m_store(store), m_openedFiles(openedFiles), m_installDb(protocols::ProtocolInstallDb::create()),
      m_libraryList(".txt"),
      m_protocolEnvironment{
          {"KELVO_INIT_SCRIPT", qstringFromPath(getResourcesPath() / "scripts" / "KALoadLibs.py")},
          {"KELVO_LIBRARY_LIST", qstringFromPath(m_libraryList.path)},
      },
      m_removedEnvironment{"CP_JAVA_HOME", "PYTHONPATH", "PYTHONHOME"},
      m_userGroups(std::make_unique<UserGroupManager>(store)),
      m_populations(std::make_unique<storage::RecordStore*>(&store)),
      m_metricsManager(std::make_unique<MetricsManager>(store)), m_metricsDisplay(std::make_unique<MetricsDisplay>()),
      m_fileSystem(IFileSystem::os()),
      m_freeSpace([](const boost::filesystem::path& path) { return getAvailableSpace(path); })
{
    // With this off, waitForFinished lets the jobs run to their end; closeSegmentation turns it
    // on.
    m_concurrentJobs.setCancelOnWait(false);
    m_engineCalls = std::make_unique<QObject>();
    // Calls posted to this object run in the event loop of the thread it belongs to. That is how
    // postToEngine and waitUntilEngineIdle reach the engine thread.
    safeMoveToThread(m_engineCalls.get(), &m_engineThread);
    m_engineThread.start(QThread::InheritPriority);
}

KelvoAnalytics_P::~KelvoAnalytics_P()
{
    // Set before the thread is asked to exit, so that a body still running can see it through
    // isStopping.
    m_stopping = true;
    // The event loop ends only after the call it is executing has returned, so wait blocks until
    // then.
    m_engineThread.exit(0);
    m_engineThread.wait();
    // The queue belongs to the stopped thread: nothing runs there any more.
    m_engineCalls.reset();
    {
        // Pool jobs share the protocol slots and the managers, so they have to end before any
        // member is destroyed.
        std::lock_guard jobsLock(m_jobsMutex);
        m_concurrentJobs.waitForFinished();
    }
    resetProtocol();
}

std::unique_ptr<protocols::IProtocol> KelvoAnalytics_P::createProtocol(const protocols::InstallInfo& info)
{
    return protocols::createProtocol(info);
}

void KelvoAnalytics_P::addConcurrentJob(const QFuture<void>& future)
{
    std::lock_guard lock(m_jobsMutex);
    m_concurrentJobs.addFuture(future);
}

// The futures returned are handles on the same jobs: cancelling or waiting on one acts on the job
// itself.
QList<QFuture<void>> KelvoAnalytics_P::concurrentJobs() const
{
    std::lock_guard lock(m_jobsMutex);
    return m_concurrentJobs.futures();
}

void KelvoAnalytics_P::waitForConcurrentJobs() const
{
    // The list is copied: requests added meanwhile may take the lock.
    QList<QFuture<void>> jobs = concurrentJobs();
    for (auto& job : jobs)
        job.waitForFinished();
}

void KelvoAnalytics_P::setFreeSpaceFunction(FreeSpace freeSpace)
{
    m_freeSpace = std::move(freeSpace);
}

// Posts an empty call as a marker. The engine thread takes its calls in order, so once the marker
// has run, the bodies posted before it have returned.
void KelvoAnalytics_P::waitUntilEngineIdle()
{
    // On the engine thread the marker could not run until this method returned, and a thread that
    // is not running would never reach it. Both cases return without waiting.
    if (QThread::currentThread() == &m_engineThread || !m_engineThread.isRunning())
        return;
    // A call dropped unrun (the thread stopping) ends the wait too.
    QFuture<void> ran = callOn(m_engineCalls.get(), [] {});
    try {
        ran.waitForFinished();
    } catch (const CallFailure&) {
    }
}

void KelvoAnalytics_P::postToEngine(std::function<void()> call)
{
    postTo(m_engineCalls.get(), std::move(call));
}

// Pointers obtained earlier from mipSegmentation, fluoSegmentation or selectedProtocol are
// dangling after this. Slots that are already empty are no problem, so the call can be repeated.
void KelvoAnalytics_P::resetProtocol()
{
    std::lock_guard lock(m_engineMutex);
    // The strategies refer to the protocol slot: they go first.
    m_mipSegmentation.reset();
    m_fluoSegmentation.reset();
    m_protocol.reset();
    m_parentResult.reset();
}

// Returns what the store reports for closing its segmentation, and false when none was open. The
// store comes last because the engine thread and the pool jobs may be reading from it until they
// have ended.
bool KelvoAnalytics_P::closeSegmentation()
{
    // Running work stops first; the protocol objects it may use are released once the engine
    // thread has returned from it.
    emit m_events.cancel();
    waitUntilEngineIdle();
    resetProtocol();
    // Jobs not started are cancelled, running ones awaited; the lock is not held while waiting,
    // so that requests made meanwhile can still be added.
    QList<QFuture<void>> jobs;
    {
        std::lock_guard lock(m_jobsMutex);
        // Stays on after this call, so a later waitForFinished in the destructor first cancels the
        // jobs it waits for.
        m_concurrentJobs.setCancelOnWait(true);
        jobs = m_concurrentJobs.futures();
    }
    // All jobs are cancelled before the first wait. With both in one loop, queued jobs could still
    // start while an earlier one was awaited.
    for (auto& job : jobs)
        job.cancel();
    for (auto& job : jobs)
        job.waitForFinished();
    {
        std::lock_guard lock(m_jobsMutex);
        m_concurrentJobs.clearFutures();
    }
    {
        // The groups are reset only now, when the engine thread and the listed jobs are done with
        // them.
        std::lock_guard lock(m_engineMutex);
        m_userGroups->reset();
    }
    if (m_openedFiles.mode() != storage::OpenedFilesCoordinator::Mode::NO_FILE)
        m_openedFiles.close(false);
    if (m_store.hasSegmentationOpen())
        return m_store.closeCurrentSegmentation();
    return false;
}

// The segmentation steps go to the selected protocol's strategy; without one they are refused.

void KelvoAnalytics_P::createClusters(const LocationList& locations, std::uint64_t first, std::uint64_t last,
                                      std::uint64_t stride,
                                      const std::optional<protocols::ProtocolRunParameter>& parameter)
{
    // A refusal emits the same event as a finished step, with false, so a listener waiting for the
    // end of the step is not left hanging. The other steps below do likewise.
    if (!m_mipSegmentation) {
        analyticsLog()->error("{}:{} Could not create clusters: no protocol selected", ZV_HERE);
        emit m_events.clustersCreated(false, QString(), {}, QJsonObject());
        return;
    }
    m_mipSegmentation->createClusters(locations, first, last, stride, parameter);
}

void KelvoAnalytics_P::computeInitialPreviews(const std::vector<IKelvoAnalytics::ClusterId>& clusters)
{
    if (!m_mipSegmentation) {
        analyticsLog()->error("{}:{} Could not computeInitialPreviews: no protocol selected", ZV_HERE);
        emit m_events.initialPreviewsFinished(false, QString());
        return;
    }
    m_mipSegmentation->computeInitialPreviews(clusters);
}

bool KelvoAnalytics_P::computePreview(IKelvoAnalytics::ClusterId cluster,
                                      IKelvoAnalytics::ClusterParameterIndex parameter, const PreviewProgress& progress)
{
    if (!m_mipSegmentation) {
        analyticsLog()->error("{}:{} Could not computePreview: no protocol selected", ZV_HERE);
        emit m_events.previewComputed(false, QString(), cluster, parameter, {});
        return false;
    }
    // The strategy takes its callback as an rvalue, so a copy of the const reference is handed
    // over.
    return m_mipSegmentation->computePreview(cluster, parameter, PreviewProgress(progress));
}

void KelvoAnalytics_P::refinePreview(IKelvoAnalytics::ClusterId cluster,
                                     const std::vector<IKelvoAnalytics::ClusterParameterIndex>& parameters)
{
    if (!m_mipSegmentation) {
        analyticsLog()->error("{}:{} Could not refinePreview: no protocol selected", ZV_HERE);
        emit m_events.refinePreviewFinished(false, QString());
        return;
    }
    m_mipSegmentation->refinePreview(cluster, parameters);
}

void KelvoAnalytics_P::runSegmentation(const std::string& resultName, const IKelvoAnalytics::ClusterChoices& clusters,
                                       const IKelvoAnalytics::BioPopulations& bioPopulations,
                                       const IKelvoAnalytics::FluoPopulations& fluoPopulations)
{
    // Stays false when the strategy reports a failure. The selection is then kept, so the run can
    // be tried again without selecting the protocol anew.
    bool ran = false;
    if (m_fluoSegmentation) {
        // A fluorescence protocol has no clusters: the choices are not used.
        ran = m_fluoSegmentation->runSegmentation(resultName, bioPopulations, fluoPopulations);
    } else if (m_mipSegmentation) {
        ran = m_mipSegmentation->runSegmentation(resultName, clusters, fluoPopulations);
    } else {
        analyticsLog()->error("{}:{} Could not runSegmentation: no protocol selected", ZV_HERE);
        // The -1 takes the place of a result id, as no result was stored.
        emit m_events.segmentationFinished(false, QStringLiteral("The segmentation failed: no protocol is selected"),
                                           -1, std::nullopt);
        return;
    }
    // The next step starts from a new selection (typically the child protocol the run named).
    if (ran)
        resetProtocol();
}

void KelvoAnalytics_P::deleteSegmentationResult(int result)
{
    analyticsLog()->info("{}:{} Deleting segmentation result {}", ZV_HERE, result);
    bool success = false;
    // Declared outside the try block so that the handler can still roll the transaction back.
    std::shared_ptr<storage::SegmentationWriteTransaction> write;
    try {
        write = m_store.getCurrentSegmentation().writeTransaction();
        write->deleteResult(storage::ResultId(result));
        success = write->commit();
        // A refused commit has ended the transaction already; rolling back is then a no-op,
        // asked for all the same so that nothing of the deletion can stay.
        if (!success)
            write->rollback();
    } catch (const std::exception& e) {
        analyticsLog()->error("{}:{} Could not delete result {}: {}", ZV_HERE, result, e.what());
        // Null when the failure came before a transaction existed, for example when it could not
        // be opened.
        if (write) {
            // An error in the rollback must not leave this method, or resultDeleted would never be
            // emitted.
            try {
                write->rollback();
            } catch (const std::exception&) {
            }
        }
        success = false;
    }
    emit m_events.resultDeleted(success, QString());
}

void KelvoAnalytics_P::addLocalhostProtocol(std::uint16_t port)
{
    std::lock_guard lock(m_engineMutex);
    m_installDb->addLocalhostProtocol(port);
}

protocols::InstallInfoList KelvoAnalytics_P::installedProtocols() const
{
    std::lock_guard lock(m_engineMutex);
    return m_installDb->protocols();
}

// Gives -1 when no protocol is selected. The lock keeps m_protocol from being released between the
// test and its use.
int KelvoAnalytics_P::fixedStride() const
{
    std::lock_guard lock(m_engineMutex);
    if (!m_protocol) {
        analyticsLog()->error("{}:{} Not protocol selected. Cannot ensure the stride is fixed", ZV_HERE);
        return -1;
    }
    return m_protocol->installInfo().fixedStride();
}

bool KelvoAnalytics_P::canSkipPreview() const
{
    std::lock_guard lock(m_engineMutex);
    if (!m_protocol) {
        analyticsLog()->error("{}:{} Not protocol selected. Cannot ensure the preview can be skipped or not", ZV_HERE);
        return false;
    }
    return m_protocol->installInfo().skipPreview();
}

// A 0 does not tell a missing protocol from an unknown cluster, for which LegacyMipSegmentation
// also returns 0.
std::size_t KelvoAnalytics_P::getClusterSize(IKelvoAnalytics::ClusterId cluster) const
{
    if (!m_mipSegmentation) {
        analyticsLog()->error("{}:{} Could not getClusterSize: no protocol selected", ZV_HERE);
        return 0;
    }
    return static_cast<std::size_t>(m_mipSegmentation->getClusterSize(cluster));
}

IKelvoAnalytics::Representatives KelvoAnalytics_P::loadClusterRepresentatives(IKelvoAnalytics::ClusterId cluster) const
{
    if (!m_mipSegmentation) {
        analyticsLog()->error("{}:{} Could not loadClusterRepresentatives: no protocol selected", ZV_HERE);
        return {};
    }
    return m_mipSegmentation->loadClusterRepresentatives(cluster);
}

// Unlike the queries above, this one throws when nothing is open, so callers need a segmentation
// open first.
storage::detail::SegmentationResultList KelvoAnalytics_P::segmentationResults() const
{
    if (!m_store.hasSegmentationOpen())
        logAndThrow<zv::RuntimeError>(ZV_HERE, "No .seg file opened");
    const auto read = m_store.getCurrentSegmentation().readTransaction();
    storage::detail::SegmentationResultList list;
    for (const storage::ResultEntry& entry : read->getAllResults()) {
        list.push_back(storage::detail::SegmentationResult(entry.id.value(), entry.name, entry.date,
                                                           entry.protocol.name, entry.protocol.versionStr(),
                                                           entry.protocol.paramName, entry.protocol.paramValue));
    }
    return list;
}

// Exceptions from the group manager pass through here, whereas adding, updating and removing a
// group turn them into a return value.
void KelvoAnalytics_P::loadGroups(storage::ResultId result)
{
    std::lock_guard lock(m_engineMutex);
    m_userGroups->loadGroups(static_cast<std::uint64_t>(result.value()));
}

std::vector<storage::GroupLocationEntry> KelvoAnalytics_P::groups() const
{
    std::lock_guard lock(m_engineMutex);
    return m_userGroups->groups();
}

// Returns the new group's id, or -1 when the manager throws.
int KelvoAnalytics_P::addGroup(const std::string& name, const LocationList& locations)
{
    std::lock_guard lock(m_engineMutex);
    try {
        return static_cast<int>(m_userGroups->addGroup(name, locations));
    } catch (const std::exception&) {
        return -1;
    }
}

// The id is converted to unsigned: the -1 of a failed addGroup would reach the manager as
// 18446744073709551615.
bool KelvoAnalytics_P::updateGroup(int group, const std::string& name, const LocationList& locations)
{
    std::lock_guard lock(m_engineMutex);
    try {
        m_userGroups->updateGroup(static_cast<std::uint64_t>(group), name, locations);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool KelvoAnalytics_P::removeGroup(int group)
{
    std::lock_guard lock(m_engineMutex);
    try {
        m_userGroups->removeGroup(static_cast<std::uint64_t>(group));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// The display settings are not among the data the engine mutex guards, so these three methods do
// not take it.
std::set<std::int64_t> KelvoAnalytics_P::hiddenMetrics() const
{
    return m_metricsDisplay->hiddenMetrics();
}

void KelvoAnalytics_P::hideMetric(std::int64_t metric)
{
    m_metricsDisplay->hideMetric(metric);
}

void KelvoAnalytics_P::showMetric(std::int64_t metric)
{
    m_metricsDisplay->showMetric(metric);
}

std::vector<BioPopulation> KelvoAnalytics_P::populations(storage::ResultId result) const
{
    // m_populations owns a pointer to the store, not the store itself: the first dereference gives
    // that pointer, the second the store.
    return readPopulations(**m_populations, static_cast<std::uint64_t>(result.value()));
}

bool KelvoAnalytics_P::savePopulations(storage::ResultId result, const std::vector<BioPopulation>& populations)
{
    return writePopulations(**m_populations, static_cast<std::uint64_t>(result.value()), populations);
}

} // namespace zv::kelvo_analytics
