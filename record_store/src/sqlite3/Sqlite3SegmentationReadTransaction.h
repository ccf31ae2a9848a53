/*
 * Implements the read interface on top of two private helpers and one context. use() admits an
 * operation or raises, and makeQuery() turns a group's prototype into an independent query. The
 * state inside the context ties the two together, since queries keep it as well and stop working
 * when it ends. Because a group and its prototype are reused from call to call, the parameters
 * must be set and the prototype copied within the same operation.
 */
#pragma once

// The read transaction over the SQLite connection of an open .seg file. The storage takes the
// file's lock shared and hands it over; the transaction gives the hold back at close or
// destruction. Operations forward to statement groups made on first use; the composite reads
// (fallbacks to the parent result, existence questions, location and measure-point lookups)
// have their own source file.

#include "ReadTransactionContext.h"
#include "GuardedValueProvider.h"
#include "Sqlite3SegmentationQueryIterator.h"
#include "TransactionLock.h"

#include <record_store/SegmentationReadTransaction.h>

#include <memory>

// Only pointers to the connection appear here, so this declaration is enough and the SQLite header
// need not be included for it.
struct sqlite3;

namespace zv::storage {

class Sqlite3SegmentationReadTransaction : public SegmentationReadTransaction
{
public:
    /// The caller holds lock shared, taken on this thread.
    Sqlite3SegmentationReadTransaction(sqlite3* db, std::shared_ptr<TransactionLock> lock);
    // A copy sharing the state would end the transaction for both objects when either was
    // destroyed. Declaring these also suppresses the implicit moves, so the object stays where it
    // was made and is handed around by pointer or reference.
    Sqlite3SegmentationReadTransaction(const Sqlite3SegmentationReadTransaction&) = delete;
    Sqlite3SegmentationReadTransaction& operator=(const Sqlite3SegmentationReadTransaction&) = delete;
    ~Sqlite3SegmentationReadTransaction() override;

    // Vectors and entries already returned stay usable after this; unfinished queries raise at
    // their next step.
    bool close() override;
    bool isOpen() const override;

    ResultId getLatestResultId() override;
    MetricEntry getMetric(MetricId id) override;
    std::vector<MetricEntry> getResultMetrics(ResultId resultId, PopulationId populationId) override;
    // Takes the mip by its id, so a caller that has a location and a cycle looks the id up with
    // getMipId() first.
    std::vector<std::pair<CellIndex, double>> getMetricValues(ResultId resultId, std::int64_t mipId,
                                                              PopulationId populationId, MetricId metricId) override;
    // Two population ids stand side by side with the same type, bio first and AI second, so
    // exchanging them still compiles. The mip id comes fourth here but second in
    // getMetricValues().
    std::vector<std::pair<CellIndex, double>> getBioPopulationMetricValues(ResultId resultId,
                                                                           PopulationId bioPopulationId,
                                                                           PopulationId aiPopulationId,
                                                                           std::int64_t mipId,
                                                                           MetricId metricId) override;
    std::optional<stats::Stats> getMetricPerWellValue(ResultId resultId, std::int64_t mipId, PopulationId populationId,
                                                      MetricId metricId) override;
    SegmentationQuery<EventEntry> getEvents(ResultId resultId) override;
    AcquisitionMetadataEntry getAcquisitionMetadata() override;
    AcquisitionSettings getAcquisitionSettingsForResult(ResultId resultId) override;
    ResultEntry getResult(ResultId resultId) override;
    // A result may have no parent, hence the optional; test it before using the id.
    std::optional<ResultId> getParentResultId(ResultId resultId) override;
    SegmentationQuery<ResultEntry> getAllResults() override;
    LocationId getLocationId(const Location& location) override;
    SegmentationQuery<LocationInfo> getResultLocations(ResultId resultId) override;
    SegmentationQuery<LocationInfo> getAllLocations() override;
    SegmentationQuery<CycleLocation> getResultCycleLocations(ResultId resultId) override;
    SegmentationQuery<CycleLocation> getAllCycleLocations() override;
    SegmentationQuery<GroupLocationEntry> getGroupLocations(ResultId resultId) override;
    std::int64_t countPopulations(ResultId resultId) override;
    std::vector<PopulationEntry> getPopulations(ResultId resultId, bool includeParent) override;
    SegmentationQuery<ImageExportSettingsEntry> getImagesExportSettings(ResultId resultId,
                                                                        PopulationId populationId) override;
    SegmentationQuery<MetricsExportSettingsEntry> getMetricsExportSettings(ResultId resultId,
                                                                           PopulationId populationId) override;
    PopulationEntry getPopulation(ResultId resultId, PopulationId populationId, bool fallBackToParent) override;
    bool hasFluoImage(const Location& location, CycleId cycle, const FluoChannel& channel) override;
    // Asks about the file as a whole, with no location, cycle or channel, while hasFluoImage()
    // asks about one image.
    bool hasFluoImages() override;
    SegmentationQuery<FluoEntry> getAllFluos(const LocationList& locations, const CycleRange& cycles) override;
    framedata::FluoImage getFluoImage(const Location& location, CycleId cycle, const FluoChannel& channel) override;
    std::vector<framedata::FluoImage> getFluoImages(const Location& location, CycleId cycle) override;
    std::vector<PopulationEntry> getBioPopulations(ResultId resultId) override;
    std::vector<std::pair<FluoChannel, FluoChannelResponse>> getPopulationChannelResponses(
        ResultId resultId, PopulationId populationId) override;
    bool hasMip(const Location& location, CycleId cycle) override;
    std::int64_t getMipId(const Location& location, CycleId cycle) override;
    std::int64_t getMipIdByLocationId(LocationId locationId, CycleId cycle) override;
    SegmentationQuery<MipEntry> getAllMips(const LocationList& locations, const CycleRange& cycles) override;
    SegmentationQuery<MipEntry> getAllMipsInFile() override;
    // The optional leaves room to report that there is no mip, whereas getMipId() returns a bare
    // number with no such value.
    std::optional<std::pair<framedata::RIPlane, double>> getMip(const Location& location, CycleId cycle) override;
    annotations::RIPlane getMipAnnotations(LocationId locationId, CycleId cycle) override;
    std::pair<QImage, annotations::Annotations> getMipPreview(const Location& location, CycleId cycle) override;
    bool hasMask(ResultId resultId, PopulationId populationId, const Location& location, CycleId cycle) override;
    MaskEntry getMask(ResultId resultId, PopulationId populationId, const Location& location, CycleId cycle) override;
    MaskEntry getSourceMask(ResultId resultId, PopulationId populationId, const Location& location,
                            CycleId cycle) override;
    std::vector<std::int64_t> getMaskObjectIndices(ResultId resultId, PopulationId populationId,
                                                   MaskId maskId) override;
    FluoChannel getFluoChannel(ChannelId channelId) override;
    ChannelId getChannelId(const FluoChannel& channel) override;
    Colormap getColormap(PopulationId populationId, ResultId resultId) override;
    SegmentationQuery<MipMaskEntry> getMipsAndMasks(ResultId resultId, PopulationId populationId) override;
    SegmentationQuery<MetricInfo> getMetricsInfoForMetric(ResultId resultId, LocationId locationId,
                                                          PopulationId populationId, MetricId metricId) override;
    SegmentationQuery<MetricInfo> getMetricsInfo(ResultId resultId, LocationId locationId,
                                                 PopulationId populationId) override;
    SegmentationQuery<MetricInfo> getMetricsInfoForPopulation(ResultId resultId, PopulationId populationId) override;
    std::int64_t countMasks(ResultId resultId, PopulationId populationId) override;

private:
    /// One use of the connection for the length of an operation: zv::LogicError "Transaction is
    /// closed" or "Segmentation file is closed" when it may not run.
    TransactionState::Use use() const { return TransactionState::Use(*m_context->state); }

    /// The query over a group's prototype as it stands now, guarded by this transaction's state.
    template <class P>
    SegmentationQuery<typename P::EntryType> makeQuery(Sqlite3ValueProvider<P>* prototype) const
    {
        using Entry = typename P::EntryType;
        // snapshot() copies the SQL text and the parameters and prepares nothing itself, so the
        // group may set its prototype for the next call without disturbing this query. The guard
        // adds the shared state, which makes later steps check that the transaction is still open.
        const GuardedValueProvider<Entry> guarded(prototype->snapshot(), m_context->state);
        // guarded is a local and ends with this call, so the query must hold a copy of its own
        // rather than a reference to it.
        return SegmentationQuery<Entry>(guarded);
    }

    // Set in the constructor and dereferenced without a null check, so it must stay set for the
    // object's whole life. unique_ptr does not pass constness on, which is why const members such
    // as use() and makeQuery() can still reach the state through it.
    std::unique_ptr<ReadTransactionContext> m_context;
};

} // namespace zv::storage
