#pragma once

// The analysis engine's one programming interface. The user interface, the engine's Python
// module and the application hold the engine only through it; its answers arrive as the signals
// of KelvoAnalyticsEvents.

#include <kelvo_analytics/BioPopulation.h>
#include <kelvo_analytics/SegmentationResult.h>
#include <kelvo_analytics/protocols/InstallInfo.h>

#include <definitions/fluo/FluoChannel.h>
#include <definitions/segmentation/ProtocolMetricsDatabase.h>
#include <definitions/stage/LocationList.h>
#include <definitions/stage/WellAddress.h>
#include <framestore/annotations/Annotations.h>
#include <record_store/Definitions.h>
#include <record_store/GroupLocationEntry.h>
#include <record_store/Ids.h>

#include <qtpromise/QPromise.h>

#include <QImage>
#include <QMetaType>

#include <boost/filesystem/path.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace zv::storage {
class RecordStore;
class OpenedFilesCoordinator;
} // namespace zv::storage

namespace zv::kelvo_analytics {

class KelvoAnalyticsEvents;

/// How a plate view shows its metric: the title it draws and the factor of the values it draws
/// (an area counted in pixels shown in square micrometres, as the result's other views show it).
/// An empty title draws the metric's own name.
struct PlateViewDisplay
{
    std::string title;
    double factor = 1.0;
};

class IKelvoAnalytics
{
public:
    /// The index of a cluster of projections. Plain 8-byte value: zero by default, copied bitwise,
    /// ordered as an unsigned number.
    class ClusterId
    {
    public:
        constexpr ClusterId() = default;
        constexpr explicit ClusterId(std::uint64_t value) : m_value(value) {}

        constexpr std::uint64_t value() const { return m_value; }

        friend constexpr bool operator==(ClusterId lhs, ClusterId rhs) { return lhs.m_value == rhs.m_value; }
        friend constexpr bool operator<(ClusterId lhs, ClusterId rhs) { return lhs.m_value < rhs.m_value; }

    private:
        std::uint64_t m_value = 0;
    };

    /// The index of a value of the clustering parameter within one cluster; the same kind of value.
    class ClusterParameterIndex
    {
    public:
        constexpr ClusterParameterIndex() = default;
        constexpr explicit ClusterParameterIndex(std::uint64_t value) : m_value(value) {}

        constexpr std::uint64_t value() const { return m_value; }

        friend constexpr bool operator==(ClusterParameterIndex lhs, ClusterParameterIndex rhs)
        {
            return lhs.m_value == rhs.m_value;
        }
        friend constexpr bool operator<(ClusterParameterIndex lhs, ClusterParameterIndex rhs)
        {
            return lhs.m_value < rhs.m_value;
        }

    private:
        std::uint64_t m_value = 0;
    };

    /// The parameter value chosen for each cluster.
    using ClusterChoices = std::vector<std::pair<ClusterId, ClusterParameterIndex>>;
    /// Per population name, the expected response of each fluorescence channel.
    using BioPopulations = std::optional<
        std::vector<std::pair<std::string, std::vector<std::pair<FluoChannel, storage::FluoChannelResponse>>>>>;
    /// A fluorescence threshold.
    using FluoThreshold = std::int64_t;
    /// Per group name, the threshold of each fluorescence channel.
    using FluoPopulations = std::optional<std::map<std::string, std::vector<std::pair<FluoChannel, FluoThreshold>>>>;
    using Representatives = std::vector<std::pair<QImage, annotations::Annotations>>;

    virtual ~IKelvoAnalytics() = default;

    // Queued to the engine thread, answered by a signal of events().
    virtual void installApplicationModule(const boost::filesystem::path& module) = 0;
    /// Runs on the caller's thread, as every operation that returns its result.
    virtual void addLocalhostProtocol(std::uint16_t port) = 0;
    /// A copy of the installed-protocol list, taken while no other operation changes it.
    virtual protocols::InstallInfoList installedProtocols() const = 0;
    virtual bool uninstallProtocol(const protocols::InstallInfo& protocol) = 0;
    virtual std::optional<protocols::InstallInfo> findProtocol(storage::ResultId result) = 0;
    virtual std::optional<protocols::InstallInfo> findChildProtocol(storage::ResultId parentResult,
                                                                    ProtocolType type) = 0;
    virtual void selectProtocol(const protocols::InstallInfo& protocol,
                                const std::optional<storage::ResultId>& parentResult) = 0;
    /// Settles once the preparation has run, whatever its answer.
    virtual QtPromise::QPromise<void> prepareSegmentation() = 0;
    virtual int fixedStride() const = 0;
    virtual void createClusters(const LocationList& locations, std::uint64_t first, std::uint64_t last,
                                std::uint64_t stride, const std::string& parameterDisplayName,
                                const std::string& parameterName, const std::string& parameterValue) = 0;
    virtual std::size_t getClusterSize(ClusterId cluster) const = 0;
    virtual bool canSkipPreview() const = 0;
    virtual Representatives loadClusterRepresentatives(ClusterId cluster) const = 0;
    virtual void computePreview(ClusterId cluster, ClusterParameterIndex parameter) = 0;
    virtual void computeInitialPreviews(const std::vector<ClusterId>& clusters) = 0;
    virtual void refinePreview(ClusterId cluster, const std::vector<ClusterParameterIndex>& parameters) = 0;
    virtual void runSegmentation(const std::string& resultName, const ClusterChoices& clusters,
                                 const BioPopulations& bioPopulations, const FluoPopulations& fluoPopulations) = 0;
    /// Asks whatever interruptible step runs to stop; changes nothing else.
    virtual void cancel() = 0;
    virtual storage::detail::SegmentationResultList segmentationResults() const = 0;
    virtual void deleteSegmentationResult(int result) = 0;
    virtual bool codePagesSupported() const = 0;
    // The five metric requests run on Qt's global thread pool.
    virtual void listMetrics(storage::ResultId result) const = 0;
    virtual void loadGroups(storage::ResultId result) = 0;
    virtual std::vector<storage::GroupLocationEntry> groups() const = 0;
    virtual int addGroup(const std::string& name, const LocationList& locations) = 0;
    virtual bool updateGroup(int group, const std::string& name, const LocationList& locations) = 0;
    virtual bool removeGroup(int group) = 0;
    virtual void computeGroupMetrics(storage::ResultId result) const = 0;
    virtual void computePerWellMetrics(storage::ResultId result) const = 0;
    virtual void computePerWellFilteredMetrics(storage::ResultId result, const std::string& metricName,
                                               storage::PopulationId population, const std::vector<WellAddress>& wells,
                                               const std::vector<storage::PopulationId>& bioPopulations) const = 0;
    virtual void computePlateView(storage::ResultId result, const std::string& metricName,
                                  const std::optional<storage::PopulationId>& filteringPopulation,
                                  const std::vector<WellAddress>& wells, storage::PopulationId sourcePopulation,
                                  const PlateViewDisplay& display = {}) const = 0;
    virtual void computeFluoPreview(const LocationList& wells, const storage::CycleRange& cycles, FluoChannel channel,
                                    std::size_t width) = 0;
    /// Valid as long as the engine.
    virtual KelvoAnalyticsEvents& events() = 0;
    virtual std::set<std::int64_t> hiddenMetrics() const = 0;
    virtual void hideMetric(std::int64_t metric) = 0;
    virtual void showMetric(std::int64_t metric) = 0;
    virtual std::vector<BioPopulation> populations(storage::ResultId result) const = 0;
    virtual bool savePopulations(storage::ResultId result, const std::vector<BioPopulation>& populations) = 0;
    /// Stops the current work and closes the open files; true when a .seg file was closed.
    virtual bool closeSegmentation() = 0;
};

/// The engine on the application's record store and opened-files coordinator, which outlive it.
std::unique_ptr<IKelvoAnalytics> createKelvoAnalytics(storage::RecordStore& store,
                                                      storage::OpenedFilesCoordinator& openedFiles);

} // namespace zv::kelvo_analytics

Q_DECLARE_METATYPE(zv::kelvo_analytics::IKelvoAnalytics::ClusterId)
Q_DECLARE_METATYPE(zv::kelvo_analytics::IKelvoAnalytics::ClusterParameterIndex)
