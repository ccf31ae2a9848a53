#pragma once

// Real .seg files for the data-operations tests, written through the record database's own write
// transactions: results with their parents, populations with colour maps, masks and the objects
// of populations derived from them.

#include <record_store/Definitions.h>
#include <record_store/Ids.h>
#include <record_store/MaskEntry.h>
#include <record_store/RecordStore.h>
#include <record_store/SegmentationStorage.h>

#include <definitions/CycleId.h>
#include <definitions/stage/Location.h>
#include <framestore/FrameKinds.h>
#include <testsupport/TemporaryDir.h>

#include <boost/filesystem/path.hpp>

#include <initializer_list>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <string>
#include <unordered_set>
#include <vector>

namespace zv::data_ops::testing {

/// Location number within well (column, row).
Location locationAt(int column, int row, int number);

/// A mask of shape (rows, columns) holding labels row by row.
storage::MaskImage maskOf(std::size_t rows, std::size_t columns, std::initializer_list<unsigned short> labels);

/// A rows x columns RI plane at location and cycle, pixels first, first + step, ..., with the
/// given display range.
framedata::RIPlane riPlane(int rows, int columns, const Location& location, int cycle, float first = 1.33f,
                           float step = 0.001f, double minRI = 1.33, double maxRI = 1.40);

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

/// One write transaction on a storage; commit ends it, the destructor rolls back what was not
/// committed.
class SegBuilder
{
public:
    explicit SegBuilder(storage::SegmentationStorage& storage);
    ~SegBuilder();
    SegBuilder(const SegBuilder&) = delete;
    SegBuilder& operator=(const SegBuilder&) = delete;

    storage::ResultId addResult(const std::string& name, std::optional<storage::ResultId> parent = std::nullopt);
    /// A population of the result with a colour map of the given colours ("#RRGGBB").
    storage::PopulationId addPopulation(storage::ResultId result, storage::PopulationId population,
                                        const std::string& name, const std::vector<std::string>& colors = {});
    storage::MaskId addMask(storage::ResultId result, storage::PopulationId population, const Location& location,
                            CycleId cycle, const storage::MaskImage& mask);
    /// The objects of objectsPopulation, recorded on the mask of maskPopulation at that place.
    void addMaskObjects(storage::ResultId result, storage::PopulationId objectsPopulation,
                        storage::PopulationId maskPopulation, const Location& location, CycleId cycle,
                        const std::unordered_set<std::int64_t>& objects);
    void commit();

    storage::SegmentationWriteTransaction& transaction() { return *m_transaction; }
    const std::shared_ptr<storage::SegmentationWriteTransaction>& shared() const { return m_transaction; }

private:
    std::shared_ptr<storage::SegmentationWriteTransaction> m_transaction;
    std::set<std::pair<int, std::uint32_t>> m_places;
};

} // namespace zv::data_ops::testing
