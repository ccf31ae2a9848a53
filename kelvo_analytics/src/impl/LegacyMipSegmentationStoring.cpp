// The older protocols' segmentation: a run's results stored into the .seg, each analysis group
// under a name of its own, with the run's metrics.

#include "impl/LegacyMipSegmentation.h"

#include "EngineUtils.h"

#include <kelvo_analytics/Definitions.h>
#include <kelvo_analytics/KelvoAnalyticsEvents.h>
#include <kelvo_analytics/LogAndThrow.h>
#include <kelvo_analytics/protocols/AnalyticsTimings.h>
#include <kelvo_analytics/protocols/IProtocol.h>
#include <kelvo_analytics/protocols/InputFileList.h>
#include <kelvo_analytics/protocols/EventResults.h>
#include <kelvo_analytics/protocols/InputMask.h>
#include <kelvo_analytics/protocols/MetricResults.h>
#include <kelvo_analytics/protocols/ScriptRunner.h>

#include "metrics/MetricsManager.h"

#include <data_ops/FileLoader.h>
#include <definitions/acquisition/AcquisitionSettings.h>
#include <definitions/acquisition/ParametrizedArea.h>
#include <data_ops/ImageManip.h>
#include <foundation/NumberFormat.h>
#include <foundation/PathUtils.h>
#include <framestore/processing/FrameDataUtils.h>
#include <propstore/PropertyToJson.h>
#include <record_store/RecordStore.h>
#include <record_store/ResultEntry.h>
#include <record_store/SegmentationReadTransaction.h>
#include <record_store/SegmentationStorage.h>
#include <record_store/SegmentationWriteTransaction.h>

#include <QJsonDocument>
#include <QObject>

#include <boost/filesystem/operations.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>

namespace zv::kelvo_analytics {

// ---- storing ----

std::string LegacyMipSegmentation::uniqueGroupName(std::set<std::string>& used, const std::string& name)
{
    std::string unique = name;
    for (int k = 1; used.count(unique) != 0; ++k)
        unique = name + " (" + std::to_string(k) + ")";
    used.insert(unique);
    return unique;
}

int LegacyMipSegmentation::storeResults(const std::string& resultName,
                                        const std::vector<std::pair<ClusterId, ClusterParameterIndex>>& choices,
                                        const boost::filesystem::path& runFolder,
                                        const boost::filesystem::path& masksFolder,
                                        const boost::filesystem::path& metricsFolder, std::string& failure)
{
    analyticsLog()->info("{}:{} Storing segmentation results started", ZV_HERE);
    int resultId = -1;
    bool stored = false;
    std::shared_ptr<storage::SegmentationWriteTransaction> write;
    try {
        storage::SegmentationStorage& seg = m_recordStore.getCurrentSegmentation();
        const auto& extracted = workingDirectoriesManager().extractedMips();
        const auto identify = [&extracted](const std::string& name) {
            const std::string stem = boost::filesystem::path(name).stem().string();
            return std::make_pair(stem, framedata::utils::parseUniqueName(QString::fromStdString(stem), extracted));
        };

        acquisition::ParametrizedAreaList areas;
        protocols::LocationIdsByQuickId locationIds;
        {
            const auto read = seg.readTransaction();
            areas = read->getAcquisitionMetadata().settings.areas();
            for (const storage::LocationInfo& row : read->getAllLocations())
                locationIds[row.location.quickID()] = row.locationId;
            read->close();
        }
        // (location quick id, cycle) to the stored projection's id.
        std::map<std::pair<std::int32_t, std::int64_t>, std::int64_t> mipIds;
        {
            const auto read = seg.readTransaction();
            for (const auto& [id, index] : choices) {
                const auto& names = m_clusters.at(id.value()).images();
                for (std::size_t i = 0; i < names.size(); ++i) {
                    const auto [stem, image] = identify(names[i].value());
                    mipIds[{image.location.quickID(), image.cycle.value()}] =
                        read->getMipId(image.location, image.cycle);
                }
            }
            // A writer waits until no reader is left.
            read->close();
        }

        write = seg.writeTransaction();
        const RunSettings& settings = *m_runSettings;
        if (settings.runParameters.size() > 1)
            logAndThrow<RuntimeError>(ZV_HERE, "seg file does not handle multiple segmentation parameters yet");

        const protocols::ProtocolInfo& info = m_protocol->installInfo();
        const protocols::InstallInfo& install = info.installInfo();
        const protocols::ProtocolVersion version = install.fullVersion();
        storage::ResultEntry::Protocol protocol;
        protocol.uuid = install.boostUuid();
        protocol.name = install.displayName();
        protocol.versionMajor = storage::ProtocolVersion(version.major());
        if (version.hasMinor())
            protocol.versionMinor = storage::ProtocolVersion(version.minor());
        protocol.groupParamName = settings.paramDisplayName;
        if (settings.runParameters.size() == 1) {
            protocol.paramName = settings.runParameters.front().paramDisplayName().value();
            protocol.paramValue = settings.runParameters.front().paramValue().value();
        }
        protocol.buildNumber = storage::BuildNumber(install.buildNumber().value());
        protocol.protocolType = install.protocolType();
        const storage::CycleRange cycles{static_cast<std::int64_t>(settings.first),
                                         static_cast<std::int64_t>(settings.last),
                                         static_cast<std::int64_t>(settings.stride)};
        const storage::ResultId result =
            write->addResult(resultName, protocol, cycles, m_parentResult, std::nullopt).id;

        const auto& populations = info.populations();
        for (const auto& population : populations) {
            write->addPopulation(storage::PopulationId(population.id()), population.name(), population.exportName(),
                                 result, population.colormap(), population.computeCount(),
                                 population.exportSingleMetrics(), population.exportFovMetrics(), true, true, true);
        }
        std::set<std::string> groupNames;
        for (std::size_t a = 0; a < areas.size(); ++a) {
            const acquisition::ParametrizedArea& area = areas[a];
            write->addGroup(uniqueGroupName(groupNames, area.areaName().value()), result, area.acquisitionLocations());
        }

        protocols::MipsByName mips;
        for (const auto& [id, index] : choices) {
            const ClusteringInfo& cluster = m_clusters.at(id.value());
            const std::string value = valueAtOrEmpty(cluster.parameter().values(), index.value());
            const auto& names = cluster.images();
            for (std::size_t i = 0; i < names.size(); ++i) {
                const std::string& name = names[i].value();
                const auto [stem, image] = identify(name);
                mips[stem] = protocols::MipRecord{image.location, image.cycle, -1.0,
                                                  mipIds.at({image.location.quickID(), image.cycle.value()})};
                for (const auto& population : populations) {
                    const boost::filesystem::path mask = populations.size() == 1
                                                             ? masksFolder / name
                                                             : masksFolder / std::to_string(population.id()) / name;
                    if (!boost::filesystem::exists(mask)) {
                        analyticsLog()->error("{}:{} Missing a segmented mask: {} for population {}", ZV_HERE, name,
                                              population.id());
                        continue;
                    }
                    write->addMask(result, image.location, image.cycle, storage::PopulationId(population.id()), value,
                                   data_ops::file_loader::loadMask(mask));
                }
            }
        }

        const MetricDatabase metrics = m_protocol->loadMetrics();
        const auto [metricsResult, committed] = m_metricsManager.storeMetrics(
            write, metrics, metricsFolder, runFolder, populations, result, mips, locationIds, &failure);
        // Only a committed result counts: a refused commit leaves nothing in the file.
        stored = committed;
        resultId = committed ? metricsResult : -1;
    } catch (const std::exception& error) {
        // Logged where it was raised.
        if (write && write->isOpen())
            write->rollback();
        resultId = -1;
        stored = false;
        failure = error.what();
    }
    if (stored) {
        analyticsLog()->info("{}:{} Storing segmentation results finished", ZV_HERE);
        emit m_events.resultsStored(true, QString(), resultId);
    } else {
        analyticsLog()->error("{}:{} Storing segmentation results failed: {}", ZV_HERE, failure);
        emit m_events.resultsStored(false, QString::fromStdString(failure), resultId);
    }
    return resultId;
}

} // namespace zv::kelvo_analytics
