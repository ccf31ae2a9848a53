/*
 * Writing to a .seg file goes through one object: a caller obtains it, calls the add, set and
 * store methods, and ends it with commit or rollback. While it is open, the file's lock admits no
 * reader and no other writer, so a thread must close its own reading transaction before asking for
 * this one, as UpgradeMeasurementNumber::apply does. The open flag sits in the TransactionState
 * reached through m_context, the counts of holds and running uses in the TransactionLock behind
 * it. Once the transaction has ended or the connection is closed, use() throws.
 */
#pragma once

// The write transaction over the SQLite connection of an open .seg file. The storage takes the
// file's lock exclusively and hands it over; the transaction begins the SQL transaction at
// construction and gives the hold back at commit or rollback (or, logged as a fault, at
// destruction). Operations forward to statement groups made on first use and add the steps that
// span several tables.

#include "WriteTransactionContext.h"
#include "TransactionLock.h"

#include <record_store/SegmentationWriteTransaction.h>

#include <memory>

// Declared in the global namespace, where SQLite defines it; inside zv::storage the name would
// denote a different type. A forward declaration suffices because only a pointer is passed here.
struct sqlite3;

namespace zv::storage {

class Sqlite3SegmentationWriteTransaction : public SegmentationWriteTransaction
{
public:
    /// The caller holds lock exclusively, taken on this thread. std::runtime_error "Could not start
    /// transaction" when BEGIN fails; the hold is given back first.
    Sqlite3SegmentationWriteTransaction(sqlite3* db, std::shared_ptr<TransactionLock> lock);
    // One object stands for one exclusive hold and one SQL transaction. Deleting the copies also
    // leaves the class without implicit moves.
    Sqlite3SegmentationWriteTransaction(const Sqlite3SegmentationWriteTransaction&) = delete;
    Sqlite3SegmentationWriteTransaction& operator=(const Sqlite3SegmentationWriteTransaction&) = delete;
    ~Sqlite3SegmentationWriteTransaction() override;

    bool rollback() override;
    // Callers must look at the result: UpgradeMeasurementNumber::apply returns it as its own, so a
    // rewritten measurement number counts as repaired only when this gave true.
    bool commit() override;
    bool isOpen() override;
    bool waitUntilClosed(std::chrono::milliseconds timeout) override;

    // The metadata is passed as a whole. A caller that wants to change one part reads the others
    // first and hands them back unchanged, as UpgradeMeasurementNumber::apply does with the stored
    // overlap, date and pauses.
    bool setAcquisitionMetadata(const AcquisitionSettings& settings, const CalibQualitiesList& calibQualities,
                                double gridscanOverlap, const boost::local_time::local_date_time& acquisitionDate,
                                const acquisition::PauseInformationList& pausesInfo) override;
    ResultEntry addResult(const std::string& name, const ResultEntry::Protocol& protocol, const CycleRange& cycleRange,
                          const std::optional<ResultId>& parentId,
                          const std::optional<std::string>& specificParams) override;
    bool deleteResult(ResultId id) override;
    std::pair<LocationId, std::int64_t> addMip(const Location& location, CycleId cycle,
                                               const framedata::RIPlane& mip) override;
    std::pair<LocationId, std::int64_t> addFluo(const framedata::FluoImage& fluo) override;
    std::int64_t addGroup(const std::string& name, ResultId resultId, const ListProperty<Location>& locations) override;
    std::int64_t renameGroup(std::int64_t groupId, const std::string& name) override;
    std::int64_t setGroupLocations(std::int64_t groupId, const ListProperty<Location>& locations) override;
    bool deleteGroup(std::int64_t groupId) override;
    PopulationId addPopulation(PopulationId id, const std::string& name, const std::string& metricExportName,
                               ResultId resultId, const Colormap& colormap, bool computeCount, bool exportSingleMetrics,
                               bool exportFovMetrics, bool exportMips, bool exportMasks, bool exportOverlays) override;
    bool addImagesExportSettings(ResultId resultId, PopulationId populationId,
                                 const std::optional<ResultId>& filteringResultId,
                                 const std::optional<PopulationId>& filteringPopulationId, bool exportMips,
                                 bool exportMasks, bool exportOverlays) override;
    bool addMetricsExportSettings(ResultId resultId, PopulationId populationId, ResultId filteringResultId,
                                  PopulationId filteringPopulationId, const std::string& metricExportName,
                                  bool computeCount, bool exportSingleMetrics, bool exportFovMetrics) override;
    MaskId addMask(ResultId resultId, const Location& location, CycleId cycle, PopulationId populationId,
                   const std::string& groupParamValue, const MaskImage& mask) override;
    void addMaskObjects(ResultId resultId, PopulationId objectsPopulationId, PopulationId maskPopulationId,
                        Location location, CycleId cycle,
                        const std::unordered_set<std::int64_t>& objectIndexes) override;
    void setMetrics(const std::vector<MetricEntry>& metrics, const VersionNumber& version) override;
    void storeMetrics(const std::vector<MetricValueEntry>& values) override;
    void storeMetricsPerWell(const std::vector<MetricPerWellEntry>& values) override;
    void addEvents(const std::vector<EventEntry>& events) override;
    bool addPopulationResponse(ResultId resultId, PopulationId populationId,
                               const std::pair<FluoChannel, FluoChannelResponse>& response) override;

private:
    // Bind the result to a named local that lives until the statement is done: an unnamed
    // temporary ends at the semicolon, and closeConnection could then count zero uses and close
    // the connection under a running statement. Throws LogicError when the transaction has ended
    // or the file is closed. Use can be neither copied nor moved, so returning it relies on
    // C++17's guaranteed elision, and it refers to the state, which must outlive it.
    TransactionState::Use use() const { return TransactionState::Use(*m_context->state); }
    bool end(bool commit);
    LocationId findLocationId(const Location& location);
    LocationId getOrInsertLocation(const Location& location);
    std::int64_t getOrInsertMeasurePoint(LocationId locationId, CycleId cycle);
    std::int64_t getOrInsertColormap(const Colormap& colormap);

    // Owned by this object alone, whereas the TransactionState given to it is shared, so returned
    // queries can still ask whether the transaction is open.
    std::unique_ptr<WriteTransactionContext> m_context;
};

} // namespace zv::storage
