#pragma once

// The engine facade: decides on which thread each operation's body runs. Queued operations are
// copied into a call posted to the engine thread; the metric requests run on Qt's global pool;
// the others run on the caller's thread. The private engine holds every state.

#include <kelvo_analytics/IKelvoAnalytics.h>

#include <memory>

namespace zv::kelvo_analytics {

class KelvoAnalytics_P;

class KelvoAnalytics final : public IKelvoAnalytics
{
public:
    KelvoAnalytics(storage::RecordStore& store, storage::OpenedFilesCoordinator& openedFiles);
    /// Over a private engine made elsewhere (a derived engine with its own protocol objects).
    explicit KelvoAnalytics(std::unique_ptr<KelvoAnalytics_P> engine);
    ~KelvoAnalytics() override;
    KelvoAnalytics(const KelvoAnalytics&) = delete;
    KelvoAnalytics& operator=(const KelvoAnalytics&) = delete;

    void installApplicationModule(const boost::filesystem::path& module) override;
    void addLocalhostProtocol(std::uint16_t port) override;
    protocols::InstallInfoList installedProtocols() const override;
    bool uninstallProtocol(const protocols::InstallInfo& protocol) override;
    std::optional<protocols::InstallInfo> findProtocol(storage::ResultId result) override;
    std::optional<protocols::InstallInfo> findChildProtocol(storage::ResultId parentResult, ProtocolType type) override;
    void selectProtocol(const protocols::InstallInfo& protocol,
                        const std::optional<storage::ResultId>& parentResult) override;
    QtPromise::QPromise<void> prepareSegmentation() override;
    int fixedStride() const override;
    void createClusters(const LocationList& locations, std::uint64_t first, std::uint64_t last, std::uint64_t stride,
                        const std::string& parameterDisplayName, const std::string& parameterName,
                        const std::string& parameterValue) override;
    std::size_t getClusterSize(ClusterId cluster) const override;
    bool canSkipPreview() const override;
    Representatives loadClusterRepresentatives(ClusterId cluster) const override;
    void computePreview(ClusterId cluster, ClusterParameterIndex parameter) override;
    void computeInitialPreviews(const std::vector<ClusterId>& clusters) override;
    void refinePreview(ClusterId cluster, const std::vector<ClusterParameterIndex>& parameters) override;
    void runSegmentation(const std::string& resultName, const ClusterChoices& clusters,
                         const BioPopulations& bioPopulations, const FluoPopulations& fluoPopulations) override;
    void cancel() override;
    storage::detail::SegmentationResultList segmentationResults() const override;
    void deleteSegmentationResult(int result) override;
    bool codePagesSupported() const override;
    void listMetrics(storage::ResultId result) const override;
    void loadGroups(storage::ResultId result) override;
    std::vector<storage::GroupLocationEntry> groups() const override;
    int addGroup(const std::string& name, const LocationList& locations) override;
    bool updateGroup(int group, const std::string& name, const LocationList& locations) override;
    bool removeGroup(int group) override;
    void computeGroupMetrics(storage::ResultId result) const override;
    void computePerWellMetrics(storage::ResultId result) const override;
    void computePerWellFilteredMetrics(storage::ResultId result, const std::string& metricName,
                                       storage::PopulationId population, const std::vector<WellAddress>& wells,
                                       const std::vector<storage::PopulationId>& bioPopulations) const override;
    void computePlateView(storage::ResultId result, const std::string& metricName,
                          const std::optional<storage::PopulationId>& filteringPopulation,
                          const std::vector<WellAddress>& wells, storage::PopulationId sourcePopulation,
                          const PlateViewDisplay& display = {}) const override;
    void computeFluoPreview(const LocationList& wells, const storage::CycleRange& cycles, FluoChannel channel,
                            std::size_t width) override;
    KelvoAnalyticsEvents& events() override;
    std::set<std::int64_t> hiddenMetrics() const override;
    void hideMetric(std::int64_t metric) override;
    void showMetric(std::int64_t metric) override;
    std::vector<BioPopulation> populations(storage::ResultId result) const override;
    bool savePopulations(storage::ResultId result, const std::vector<BioPopulation>& populations) override;
    bool closeSegmentation() override;

private:
    /// Queues body (which receives the private engine) to the engine thread; the promise settles
    /// once it has run (rejected with its failure's message when it threw), or is rejected when the
    /// call was dropped unrun (the engine stopping).
    template <class Body>
    QtPromise::QPromise<void> post(Body body);
    template <class Body>
    void runOnPool(Body body) const;

    std::unique_ptr<KelvoAnalytics_P> d;
};

} // namespace zv::kelvo_analytics
