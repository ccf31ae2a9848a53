#pragma once

// All reading of an open .seg file runs inside a read transaction, which holds the file's lock
// shared from its creation until close (or destruction): any number of read transactions at a
// time, never beside a write transaction. Queries returned here are lazy; they may be iterated
// while their transaction is open and raise zv::LogicError once it is closed. Operations on a
// closed transaction, or on a closed file, raise zv::LogicError too.
//
// Threads: a transaction is used by one thread at a time; close and isOpen may be called from any
// thread.

#include <record_store/AcquisitionMetadataEntry.h>
#include <record_store/CycleLocation.h>
#include <record_store/Definitions.h>
#include <record_store/EventEntry.h>
#include <record_store/ExportSettingsEntries.h>
#include <record_store/FluoEntry.h>
#include <record_store/GroupLocationEntry.h>
#include <record_store/Ids.h>
#include <record_store/MaskEntry.h>
#include <record_store/MetricValues.h>
#include <record_store/MipEntry.h>
#include <record_store/PopulationEntry.h>
#include <record_store/ResultEntry.h>
#include <record_store/SegmentationQuery.h>

#include <definitions/CycleId.h>
#include <definitions/fluo/FluoChannel.h>
#include <definitions/stage/Location.h>
#include <definitions/stage/LocationList.h>
#include <framestore/FrameKinds.h>
#include <framestore/annotations/Annotations.h>
#include <framestore/annotations/RIPlane.h>
#include <zvmath/Statistics.h>

#include <QImage>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace zv::storage {

class SegmentationReadTransaction
{
public:
    virtual ~SegmentationReadTransaction() = default;

    /// Gives the shared hold back; harmless when repeated.
    virtual bool close() = 0;
    virtual bool isOpen() const = 0;

    virtual ResultId getLatestResultId() = 0;
    virtual MetricEntry getMetric(MetricId id) = 0;
    /// The parent's metrics first, then the result's own.
    virtual std::vector<MetricEntry> getResultMetrics(ResultId resultId, PopulationId populationId) = 0;
    virtual std::vector<std::pair<CellIndex, double>> getMetricValues(ResultId resultId, std::int64_t mipId,
                                                                      PopulationId populationId, MetricId metricId) = 0;
    virtual std::vector<std::pair<CellIndex, double>> getBioPopulationMetricValues(ResultId resultId,
                                                                                   PopulationId bioPopulationId,
                                                                                   PopulationId aiPopulationId,
                                                                                   std::int64_t mipId,
                                                                                   MetricId metricId) = 0;
    virtual std::optional<stats::Stats> getMetricPerWellValue(ResultId resultId, std::int64_t mipId,
                                                              PopulationId populationId, MetricId metricId) = 0;
    virtual SegmentationQuery<EventEntry> getEvents(ResultId resultId) = 0;
    virtual AcquisitionMetadataEntry getAcquisitionMetadata() = 0;
    /// The stored settings cut down to the locations with a MIP in the result's cycles and their areas.
    virtual AcquisitionSettings getAcquisitionSettingsForResult(ResultId resultId) = 0;
    virtual ResultEntry getResult(ResultId resultId) = 0;
    virtual std::optional<ResultId> getParentResultId(ResultId resultId) = 0;
    virtual SegmentationQuery<ResultEntry> getAllResults() = 0;
    virtual LocationId getLocationId(const Location& location) = 0;
    virtual SegmentationQuery<LocationInfo> getResultLocations(ResultId resultId) = 0;
    virtual SegmentationQuery<LocationInfo> getAllLocations() = 0;
    virtual SegmentationQuery<CycleLocation> getResultCycleLocations(ResultId resultId) = 0;
    virtual SegmentationQuery<CycleLocation> getAllCycleLocations() = 0;
    virtual SegmentationQuery<GroupLocationEntry> getGroupLocations(ResultId resultId) = 0;
    virtual std::int64_t countPopulations(ResultId resultId) = 0;
    virtual std::vector<PopulationEntry> getPopulations(ResultId resultId, bool includeParent) = 0;
    virtual SegmentationQuery<ImageExportSettingsEntry> getImagesExportSettings(ResultId resultId,
                                                                                PopulationId populationId) = 0;
    virtual SegmentationQuery<MetricsExportSettingsEntry> getMetricsExportSettings(ResultId resultId,
                                                                                   PopulationId populationId) = 0;
    virtual PopulationEntry getPopulation(ResultId resultId, PopulationId populationId, bool fallBackToParent) = 0;
    virtual bool hasFluoImage(const Location& location, CycleId cycle, const FluoChannel& channel) = 0;
    virtual bool hasFluoImages() = 0;
    virtual SegmentationQuery<FluoEntry> getAllFluos(const LocationList& locations, const CycleRange& cycles) = 0;
    virtual framedata::FluoImage getFluoImage(const Location& location, CycleId cycle, const FluoChannel& channel) = 0;
    virtual std::vector<framedata::FluoImage> getFluoImages(const Location& location, CycleId cycle) = 0;
    virtual std::vector<PopulationEntry> getBioPopulations(ResultId resultId) = 0;
    virtual std::vector<std::pair<FluoChannel, FluoChannelResponse>> getPopulationChannelResponses(
        ResultId resultId, PopulationId populationId) = 0;
    virtual bool hasMip(const Location& location, CycleId cycle) = 0;
    virtual std::int64_t getMipId(const Location& location, CycleId cycle) = 0;
    virtual std::int64_t getMipIdByLocationId(LocationId locationId, CycleId cycle) = 0;
    virtual SegmentationQuery<MipEntry> getAllMips(const LocationList& locations, const CycleRange& cycles) = 0;
    virtual SegmentationQuery<MipEntry> getAllMipsInFile() = 0;
    /// (image, standard deviation); empty, with an error logged, when it cannot be loaded.
    virtual std::optional<std::pair<framedata::RIPlane, double>> getMip(const Location& location, CycleId cycle) = 0;
    virtual annotations::RIPlane getMipAnnotations(LocationId locationId, CycleId cycle) = 0;
    virtual std::pair<QImage, annotations::Annotations> getMipPreview(const Location& location, CycleId cycle) = 0;
    virtual bool hasMask(ResultId resultId, PopulationId populationId, const Location& location, CycleId cycle) = 0;
    virtual MaskEntry getMask(ResultId resultId, PopulationId populationId, const Location& location,
                              CycleId cycle) = 0;
    /// The mask the population's objects are recorded on, in the result or its parent.
    virtual MaskEntry getSourceMask(ResultId resultId, PopulationId populationId, const Location& location,
                                    CycleId cycle) = 0;
    virtual std::vector<std::int64_t> getMaskObjectIndices(ResultId resultId, PopulationId populationId,
                                                           MaskId maskId) = 0;
    virtual FluoChannel getFluoChannel(ChannelId channelId) = 0;
    virtual ChannelId getChannelId(const FluoChannel& channel) = 0;
    virtual Colormap getColormap(PopulationId populationId, ResultId resultId) = 0;
    virtual SegmentationQuery<MipMaskEntry> getMipsAndMasks(ResultId resultId, PopulationId populationId) = 0;
    virtual SegmentationQuery<MetricInfo> getMetricsInfoForMetric(ResultId resultId, LocationId locationId,
                                                                  PopulationId populationId, MetricId metricId) = 0;
    virtual SegmentationQuery<MetricInfo> getMetricsInfo(ResultId resultId, LocationId locationId,
                                                         PopulationId populationId) = 0;
    virtual SegmentationQuery<MetricInfo> getMetricsInfoForPopulation(ResultId resultId, PopulationId populationId) = 0;
    virtual std::int64_t countMasks(ResultId resultId, PopulationId populationId) = 0;
};

} // namespace zv::storage
