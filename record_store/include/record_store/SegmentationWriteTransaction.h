#pragma once

// Every change of an open .seg file runs inside one write transaction. The transaction holds the
// file's lock exclusively from its creation until commit or rollback; the caller ends it
// explicitly, and an operation that fails leaves it open for the caller to decide. Operations on
// a transaction that has ended, or whose file has been closed, raise zv::LogicError.
//
// Threads: a transaction is used by one thread at a time; isOpen and waitUntilClosed may be called
// from any thread.

#include <record_store/AcquisitionMetadataEntry.h>
#include <record_store/Definitions.h>
#include <record_store/EventEntry.h>
#include <record_store/Ids.h>
#include <record_store/MaskEntry.h>
#include <record_store/MetricValues.h>
#include <record_store/ResultEntry.h>

#include <definitions/CycleId.h>
#include <definitions/fluo/FluoChannel.h>
#include <definitions/stage/Location.h>
#include <foundation/VersionNumber.h>
#include <framestore/FrameKinds.h>
#include <properties/ListProperty.h>

#include <boost/date_time/local_time/local_time.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace zv::storage {

class SegmentationWriteTransaction
{
public:
    virtual ~SegmentationWriteTransaction() = default;

    /// Both end the transaction and give the lock back; after the end they do nothing and return true.
    /// False when the SQL end failed (the transaction is ended all the same; a refused commit is
    /// rolled back, so the file keeps its earlier content and no lock stays on it).
    virtual bool rollback() = 0;
    virtual bool commit() = 0;
    virtual bool isOpen() = 0;
    /// True once the transaction has ended; false when the timeout passes first.
    virtual bool waitUntilClosed(std::chrono::milliseconds timeout) = 0;

    virtual bool setAcquisitionMetadata(const AcquisitionSettings& settings, const CalibQualitiesList& calibQualities,
                                        double gridscanOverlap,
                                        const boost::local_time::local_date_time& acquisitionDate,
                                        const acquisition::PauseInformationList& pausesInfo) = 0;
    virtual ResultEntry addResult(const std::string& name, const ResultEntry::Protocol& protocol,
                                  const CycleRange& cycleRange, const std::optional<ResultId>& parentId,
                                  const std::optional<std::string>& specificParams) = 0;
    virtual bool deleteResult(ResultId id) = 0;
    /// (location id, MIP id); the location and its measure point are added when missing.
    virtual std::pair<LocationId, std::int64_t> addMip(const Location& location, CycleId cycle,
                                                       const framedata::RIPlane& mip) = 0;
    /// (location id, fluorescence image id); channel, location and cycle come from the annotations.
    virtual std::pair<LocationId, std::int64_t> addFluo(const framedata::FluoImage& fluo) = 0;
    virtual std::int64_t addGroup(const std::string& name, ResultId resultId,
                                  const ListProperty<Location>& locations) = 0;
    virtual std::int64_t renameGroup(std::int64_t groupId, const std::string& name) = 0;
    /// Only stored locations are accepted; an unknown one raises.
    virtual std::int64_t setGroupLocations(std::int64_t groupId, const ListProperty<Location>& locations) = 0;
    virtual bool deleteGroup(std::int64_t groupId) = 0;
    /// id -1 asks for a new population number.
    virtual PopulationId addPopulation(PopulationId id, const std::string& name, const std::string& metricExportName,
                                       ResultId resultId, const Colormap& colormap, bool computeCount,
                                       bool exportSingleMetrics, bool exportFovMetrics, bool exportMips,
                                       bool exportMasks, bool exportOverlays) = 0;
    virtual bool addImagesExportSettings(ResultId resultId, PopulationId populationId,
                                         const std::optional<ResultId>& filteringResultId,
                                         const std::optional<PopulationId>& filteringPopulationId, bool exportMips,
                                         bool exportMasks, bool exportOverlays) = 0;
    virtual bool addMetricsExportSettings(ResultId resultId, PopulationId populationId, ResultId filteringResultId,
                                          PopulationId filteringPopulationId, const std::string& metricExportName,
                                          bool computeCount, bool exportSingleMetrics, bool exportFovMetrics) = 0;
    virtual MaskId addMask(ResultId resultId, const Location& location, CycleId cycle, PopulationId populationId,
                           const std::string& groupParamValue, const MaskImage& mask) = 0;
    /// A result without a mask of its own at that place records its objects on its parent's mask.
    virtual void addMaskObjects(ResultId resultId, PopulationId objectsPopulationId, PopulationId maskPopulationId,
                                Location location, CycleId cycle,
                                const std::unordered_set<std::int64_t>& objectIndexes) = 0;
    virtual void setMetrics(const std::vector<MetricEntry>& metrics, const VersionNumber& version) = 0;
    /// The values and, grouped by (result, MIP, population, metric), their per-well statistics.
    virtual void storeMetrics(const std::vector<MetricValueEntry>& values) = 0;
    virtual void storeMetricsPerWell(const std::vector<MetricPerWellEntry>& values) = 0;
    virtual void addEvents(const std::vector<EventEntry>& events) = 0;
    virtual bool addPopulationResponse(ResultId resultId, PopulationId populationId,
                                       const std::pair<FluoChannel, FluoChannelResponse>& response) = 0;
};

} // namespace zv::storage
