#pragma once

// The analysis engine's state and the bodies of its operations. The facade decides where each
// body runs: posted to the engine thread (one at a time, in call order), on Qt's global pool (the
// metric requests, whose futures are kept here), or on the caller's thread.
//
// The object and its events keep the affinity of the thread that constructed them. One engine
// mutex guards the install database, the user groups and the protocol slots, which caller
// operations, posted bodies and pool jobs share. closeSegmentation asks running work to stop and
// waits until the engine thread is idle before it releases the protocol objects.

#include <kelvo_analytics/IKelvoAnalytics.h>
#include <kelvo_analytics/KelvoAnalyticsEvents.h>
#include <kelvo_analytics/protocols/ProtocolRunParameter.h>
#include <kelvo_analytics/protocols/Script.h>

#include <foundation/Path.h>
#include <foundation/TemporaryFile.h>
#include <zvtools/Exception.h>

#include <QFutureSynchronizer>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QThread>

#include <boost/filesystem/path.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zv {
class CancellationToken;
class IFileSystem;
} // namespace zv

namespace zv::kelvo_analytics::protocols {
class AnalyticsTimings;
class IProtocol;
class ProtocolInstallDb;
class ProtocolVersion;
} // namespace zv::kelvo_analytics::protocols

namespace zv::kelvo_analytics {

class FluoSegmentation;
class IMipSegmentation;
class MetricsDisplay;
class MetricsManager;
class UserGroupManager;

/// The workstation's code pages: the ANSI, Macintosh and OEM ones, in this order. Windows keeps
/// them in the registry; elsewhere there is none and each reads as 0.
class ICodePageSource
{
public:
    virtual ~ICodePageSource();
    virtual std::array<int, 3> codePages() const = 0;
};

/// 65001 in ACP, MACCP or OEMCP, the UTF-8 code page, cannot run protocols.
constexpr int UTF8_CODE_PAGE = 65001;

/// The root of a result: its parent chain followed up to the first result without parent (id
/// itself with no segmentation open). Throws zv::RuntimeError "Result parent chain is too long"
/// after 1000 steps, which only a chain that loops back on itself takes.
storage::ResultId findRootResult(storage::RecordStore& store, storage::ResultId id);

class KelvoAnalytics_P : public QObject
{
    Q_OBJECT

public:
    /// A failure whose text is shown to the user as it stands.
    class DisplayableRuntimeException : public zv::Exception
    {
    public:
        explicit DisplayableRuntimeException(const std::string& message);
        void raise() const override;
        DisplayableRuntimeException* clone() const override;
    };

    struct OpenSegProperties
    {
        /// The .seg file did not exist before the current preparation.
        bool created = false;
        Path path;
    };

    /// Free bytes on the volume holding a path.
    using FreeSpace = std::function<std::uint64_t(const boost::filesystem::path&)>;
    using PreviewProgress = std::function<void(double, protocols::Script::Step)>;

    KelvoAnalytics_P(storage::RecordStore& store, storage::OpenedFilesCoordinator& openedFiles);
    ~KelvoAnalytics_P() override;

    /// The protocol object of an installed protocol; derived engines supply others.
    virtual std::unique_ptr<protocols::IProtocol> createProtocol(const protocols::InstallInfo& info);

    KelvoAnalyticsEvents& events() { return m_events; }
    QThread& engineThread() { return m_engineThread; }
    /// Runs call on the engine thread after every call posted before it.
    void postToEngine(std::function<void()> call);
    /// An object of the engine thread, for the calls handed there with callOn.
    QObject& engineContext() { return *m_engineCalls; }
    /// True once the destruction has asked the engine thread to stop.
    bool isStopping() const { return m_stopping; }
    /// The futures of the metric requests running or waiting on the pool.
    void addConcurrentJob(const QFuture<void>& future);
    QList<QFuture<void>> concurrentJobs() const;
    /// Returns once the metric requests running or waiting now have ended (none is cancelled):
    /// what a segmentation waits for before it closes the .seg file their read transactions hold.
    void waitForConcurrentJobs() const;
    /// Replaces the free-space query of the .seg creation (the volume's free bytes by default).
    void setFreeSpaceFunction(FreeSpace freeSpace);
    const std::map<QString, QString>& protocolEnvironment() const { return m_protocolEnvironment; }
    const std::vector<QString>& removedEnvironment() const { return m_removedEnvironment; }
    const boost::filesystem::path& libraryListPath() const { return m_libraryList.path; }

    // Posted to the engine thread.
    void installApplicationModule(const Path& module);
    bool selectProtocol(const protocols::InstallInfo& protocol, const std::optional<storage::ResultId>& parentResult);
    /// The same for a parent protocol selected on behalf of its child.
    bool selectProtocol(const protocols::InstallInfo& protocol, const std::optional<storage::ResultId>& parentResult,
                        const std::optional<protocols::InstallInfo>& childProtocol);
    void prepareSegmentation();
    void createClusters(const LocationList& locations, std::uint64_t first, std::uint64_t last, std::uint64_t stride,
                        const std::optional<protocols::ProtocolRunParameter>& parameter);
    void computeInitialPreviews(const std::vector<IKelvoAnalytics::ClusterId>& clusters);
    bool computePreview(IKelvoAnalytics::ClusterId cluster, IKelvoAnalytics::ClusterParameterIndex parameter,
                        const PreviewProgress& progress);
    void refinePreview(IKelvoAnalytics::ClusterId cluster,
                       const std::vector<IKelvoAnalytics::ClusterParameterIndex>& parameters);
    void runSegmentation(const std::string& resultName, const IKelvoAnalytics::ClusterChoices& clusters,
                         const IKelvoAnalytics::BioPopulations& bioPopulations,
                         const IKelvoAnalytics::FluoPopulations& fluoPopulations);
    void deleteSegmentationResult(int result);
    void computeFluoPreview(const LocationList& wells, const storage::CycleRange& cycles, FluoChannel channel,
                            std::size_t width);

    // Run on the pool.
    void listMetrics(storage::ResultId result);
    void computeGroupMetrics(storage::ResultId result);
    void computePerWellMetrics(storage::ResultId result);
    void computePerWellFilteredMetrics(storage::ResultId result, const std::string& metricName,
                                       storage::PopulationId population, const std::vector<WellAddress>& wells,
                                       const std::vector<storage::PopulationId>& bioPopulations);
    void computePlateView(storage::ResultId result, const std::string& metricName,
                          const std::optional<storage::PopulationId>& filteringPopulation,
                          const std::vector<WellAddress>& wells, storage::PopulationId sourcePopulation,
                          const PlateViewDisplay& display);

    // Run on the caller's thread.
    void addLocalhostProtocol(std::uint16_t port);
    protocols::InstallInfoList installedProtocols() const;
    bool uninstallProtocol(const std::string& uuid, const protocols::ProtocolVersion& fullVersion);
    std::optional<protocols::InstallInfo> findProtocol(storage::ResultId result);
    std::optional<protocols::InstallInfo> findChildProtocol(storage::ResultId parentResult, ProtocolType type);
    int fixedStride() const;
    bool canSkipPreview() const;
    std::size_t getClusterSize(IKelvoAnalytics::ClusterId cluster) const;
    IKelvoAnalytics::Representatives loadClusterRepresentatives(IKelvoAnalytics::ClusterId cluster) const;
    storage::detail::SegmentationResultList segmentationResults() const;
    bool codePagesSupported() const;
    void loadGroups(storage::ResultId result);
    std::vector<storage::GroupLocationEntry> groups() const;
    int addGroup(const std::string& name, const LocationList& locations);
    bool updateGroup(int group, const std::string& name, const LocationList& locations);
    bool removeGroup(int group);
    std::set<std::int64_t> hiddenMetrics() const;
    void hideMetric(std::int64_t metric);
    void showMetric(std::int64_t metric);
    std::vector<BioPopulation> populations(storage::ResultId result) const;
    bool savePopulations(storage::ResultId result, const std::vector<BioPopulation>& populations);
    bool closeSegmentation();

    /// Releases the segmentation strategies and the selected protocol and forgets the parent result.
    void resetProtocol();
    /// Replaces the workstation's code pages (none on this platform).
    void setCodePageSource(std::unique_ptr<ICodePageSource> source);
    /// The selected protocol's strategies: at most one exists.
    IMipSegmentation* mipSegmentation() const { return m_mipSegmentation.get(); }
    FluoSegmentation* fluoSegmentation() const { return m_fluoSegmentation.get(); }
    const protocols::IProtocol* selectedProtocol() const { return m_protocol.get(); }
    const std::optional<storage::ResultId>& parentResult() const { return m_parentResult; }

protected:
    /// The strategy of a MIP protocol (createMipSegmentation); derived engines supply others.
    virtual std::unique_ptr<IMipSegmentation> createMipStrategy(
        const protocols::InstallInfo& info, const std::optional<protocols::InstallInfo>& childProtocol,
        const std::optional<storage::ResultId>& parentResult);
    /// The segmentation of a fluorescence protocol; parentResult is the root result.
    virtual std::unique_ptr<FluoSegmentation> createFluoStrategy(const std::optional<storage::ResultId>& parentResult);
    /// Makes strategy the fluorescence segmentation, as the selection of a fluorescence protocol
    /// ends (on the engine thread); derived engines use it for a server no selection started.
    void setFluoSegmentation(std::unique_ptr<FluoSegmentation> strategy);

private:
    /// Removes the first record of that uuid and full version and its package file (unless it is
    /// keep); the database is not saved. False when there is none. The file goes only when it is a
    /// regular file directly in the analytics folder (canonically) named after the record's uuid
    /// and version; any other path the record names is kept, with a warning, and the record goes.
    bool removeInstalled(const std::string& uuid, const protocols::ProtocolVersion& fullVersion,
                         const boost::filesystem::path& keep);
    OpenSegProperties openSegmentationFile();
    void extractMipsAndFluoToSeg(const OpenSegProperties& properties, std::vector<QMetaObject::Connection>& connections,
                                 const CancellationToken& token);
    /// Returns once every body posted before the call has run (at once on the engine thread).
    void waitUntilEngineIdle();

    storage::RecordStore& m_store;
    storage::OpenedFilesCoordinator& m_openedFiles;
    KelvoAnalyticsEvents m_events;
    /// Guards the install database, the user groups and the protocol slots.
    mutable std::recursive_mutex m_engineMutex;
    std::unique_ptr<protocols::ProtocolInstallDb> m_installDb;
    std::unique_ptr<protocols::IProtocol> m_protocol;
    std::optional<storage::ResultId> m_parentResult;
    TemporaryFile m_libraryList;
    std::map<QString, QString> m_protocolEnvironment;
    std::vector<QString> m_removedEnvironment;
    std::unique_ptr<protocols::AnalyticsTimings> m_timings;
    std::unique_ptr<UserGroupManager> m_userGroups;
    std::unique_ptr<storage::RecordStore*> m_populations;
    std::unique_ptr<MetricsManager> m_metricsManager;
    std::unique_ptr<MetricsDisplay> m_metricsDisplay;
    std::unique_ptr<ICodePageSource> m_codePages;
    // Declared after what they refer to (events, protocol slot, metrics manager): released first.
    std::unique_ptr<IMipSegmentation> m_mipSegmentation;
    std::unique_ptr<FluoSegmentation> m_fluoSegmentation;
    mutable std::mutex m_jobsMutex;
    QFutureSynchronizer<void> m_concurrentJobs;
    QThread m_engineThread;
    std::atomic<bool> m_stopping = false;
    /// Lives in the engine thread: the calls for it are posted to it (postTo, callOn).
    std::unique_ptr<QObject> m_engineCalls;
    IFileSystem& m_fileSystem;
    FreeSpace m_freeSpace;
};

} // namespace zv::kelvo_analytics
