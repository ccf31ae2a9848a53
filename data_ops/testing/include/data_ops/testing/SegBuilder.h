#pragma once

// Real .seg files for the data-operations tests, written through the record database's own write
// transactions: results with their parents and protocol types, populations with colour maps and
// export settings, projections at chosen times, masks and the objects of populations derived from
// them, metric values and stored per-image statistics.
//
// Every opened .seg holds the metric definitions the storage ships; values are stored against
// those (as the record database's own tests do): AREA_METRIC (3) "Area", ASCII unit "um2", mean
// name "Mean area", sum name "Total area"; VOLUME_METRIC (7) "Volume", "um3", mean name "Mean
// volume", no sum name; COUNT_METRIC (1) "Count", no unit, no mean name, sum name "Cells".

#include <record_store/Definitions.h>
#include <record_store/Ids.h>
#include <record_store/MaskEntry.h>
#include <record_store/MetricValues.h>
#include <record_store/RecordStore.h>
#include <record_store/SegmentationStorage.h>

#include <definitions/CycleId.h>
#include <definitions/segmentation/ProtocolMetricsDatabase.h>
#include <definitions/stage/Location.h>
#include <framestore/FrameKinds.h>
#include <testsupport/TemporaryDir.h>

#include <boost/filesystem/path.hpp>

#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <unordered_set>
#include <vector>

namespace zv::data_ops::testing {

inline const storage::MetricId COUNT_METRIC{1};
inline const storage::MetricId AREA_METRIC{3};
inline const storage::MetricId VOLUME_METRIC{7};

/// Location number within well (column, row).
Location locationAt(int column, int row, int number);

/// A mask of shape (rows, columns) holding labels row by row.
storage::MaskImage maskOf(std::size_t rows, std::size_t columns, std::initializer_list<unsigned short> labels);

/// A rows x columns RI plane at location and cycle, pixels first, first + step, ..., with the
/// given display range, taken elapsedSeconds after the acquisition start.
framedata::RIPlane riPlane(int rows, int columns, const Location& location, int cycle, float first = 1.33f,
                           float step = 0.001f, double minRI = 1.33, double maxRI = 1.40, double elapsedSeconds = 12.5);

/// A rows x columns fluorescence image of channel at location and cycle, pixels from first on.
framedata::FluoImage fluoImage(int rows, int columns, const Location& location, int cycle, FluoChannel channel,
                               unsigned char first = 1);

/// A .seg file "file.seg" in a new temporary folder, opened by a RecordStore; closed at the end.
class SegFile
{
public:
    SegFile();
    ~SegFile();
    SegFile(const SegFile&) = delete;
    SegFile& operator=(const SegFile&) = delete;

    storage::SegmentationStorage& storage() { return *m_storage; }
    const boost::filesystem::path& path() const { return m_path; }
    const zv::test::TemporaryDir& folder() const { return m_folder; }

private:
    zv::test::TemporaryDir m_folder;
    boost::filesystem::path m_path;
    storage::RecordStore m_store;
    storage::SegmentationStorage* m_storage = nullptr;
};

/// What addPopulation stores beside the population: its colour map and the metrics export
/// settings row (named metricExportName, the population's name when empty) that every population
/// gets, and an image export settings row when any image flag is set.
struct PopulationExport
{
    std::vector<std::string> colors;
    std::string metricExportName;
    bool computeCount = true;
    bool exportSingleMetrics = true;
    bool exportFovMetrics = true;
    bool exportMips = true;
    bool exportMasks = true;
    bool exportOverlays = true;
};

/// One write transaction on a storage; commit ends it, the destructor rolls back what was not
/// committed.
class SegBuilder
{
public:
    explicit SegBuilder(storage::SegmentationStorage& storage);
    ~SegBuilder();
    SegBuilder(const SegBuilder&) = delete;
    SegBuilder& operator=(const SegBuilder&) = delete;

    storage::ResultId addResult(const std::string& name, std::optional<storage::ResultId> parent = std::nullopt,
                                ProtocolType protocolType = ProtocolType::MIP);
    /// A population of the result with a colour map of the given colours ("RRGGBB", as the mask
    /// palette reads them).
    storage::PopulationId addPopulation(storage::ResultId result, storage::PopulationId population,
                                        const std::string& name, const std::vector<std::string>& colors = {});
    storage::PopulationId addPopulation(storage::ResultId result, storage::PopulationId population,
                                        const std::string& name, const PopulationExport& settings);
    /// A further image export settings row of a population, optionally filtered by the
    /// population filtering (result, population).
    void addImagesExport(storage::ResultId result, storage::PopulationId population,
                         std::optional<std::pair<storage::ResultId, storage::PopulationId>> filtering, bool exportMips,
                         bool exportMasks, bool exportOverlays);
    /// A further metrics export settings row of a population, filtered by the population
    /// filtering (result, population): the record database keeps such rows with their filter.
    void addMetricsExport(storage::ResultId result, storage::PopulationId population,
                          const std::pair<storage::ResultId, storage::PopulationId>& filtering,
                          const std::string& metricExportName, bool computeCount, bool exportSingleMetrics,
                          bool exportFovMetrics);
    /// The rows x columns projection of a place taken elapsedSeconds after the start (once per
    /// place: a mask added later at the place belongs to it); its MIP id.
    std::int64_t addMip(const Location& location, CycleId cycle, int rows, int columns, double elapsedSeconds);
    /// The MIP id of a place added through this builder.
    std::int64_t mipAt(const Location& location, CycleId cycle) const;
    /// The mask's projection is added first when the place has none yet.
    storage::MaskId addMask(storage::ResultId result, storage::PopulationId population, const Location& location,
                            CycleId cycle, const storage::MaskImage& mask);
    /// The objects of objectsPopulation, recorded on the mask of maskPopulation at that place.
    void addMaskObjects(storage::ResultId result, storage::PopulationId objectsPopulation,
                        storage::PopulationId maskPopulation, const Location& location, CycleId cycle,
                        const std::unordered_set<std::int64_t>& objects);
    /// Values (object index, value) of a metric of a population on one MIP; the record database
    /// stores their statistics with them.
    void addMetricValues(storage::ResultId result, storage::PopulationId population, std::int64_t mipId,
                         storage::MetricId metric, const std::vector<std::pair<std::int64_t, double>>& values);
    /// Stored statistics of a metric on a MIP with no values of that metric there.
    void addMetricStats(storage::ResultId result, storage::PopulationId population, std::int64_t mipId,
                        storage::MetricId metric, const stats::Stats& statistics);
    void commit();

    storage::SegmentationWriteTransaction& transaction() { return *m_transaction; }
    const std::shared_ptr<storage::SegmentationWriteTransaction>& shared() const { return m_transaction; }

private:
    std::shared_ptr<storage::SegmentationWriteTransaction> m_transaction;
    std::map<std::pair<int, std::uint32_t>, std::int64_t> m_mips;
};

} // namespace zv::data_ops::testing
