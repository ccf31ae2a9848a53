#pragma once

// The statement group of the MIP tables (mip and its image, annotations and preview blobs): adding
// a MIP to a measure point, testing for it, loading it, its id, its annotations and its preview,
// and listing MIPs, all of them or those of some locations and cycles.
//
// Threads: a group belongs to the one transaction that created it; calls must not overlap.

#include "sqlite3/ProviderImpl.h"
#include "sqlite3/Sqlite3SegmentationQueryIterator.h"
#include "sqlite3/statement/Sqlite3Statement.h"
#include "sqlite3/statement/Utils.h"

#include <record_store/Ids.h>
#include <record_store/MipEntry.h>

#include <definitions/CycleId.h>
#include <definitions/stage/LocationList.h>
#include <framestore/annotations/Annotations.h>
#include <framestore/annotations/RIPlane.h>

#include <QImage>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

struct sqlite3;

namespace zv::storage::statement {

/// The population standard deviation of the finite samples of a MIP; 0 when none is finite. NaN
/// samples (outside the reconstructed volume) must not make the stored value NaN.
double mipStandardDeviation(const MipFrame& image);

/// Milliseconds of a time in seconds, rounded to the nearest, halves away from zero.
std::int64_t elapsedMilliseconds(double seconds);

class Sqlite3MipProvider : public ProviderImpl<MipEntry>
{
public:
    bool read(Sqlite3Statement& statement) override;
};

class SegmentationMips
{
public:
    /// Prepares the statements and creates both providers; a failure to prepare propagates.
    explicit SegmentationMips(sqlite3* db);
    SegmentationMips(const SegmentationMips&) = delete;
    SegmentationMips& operator=(const SegmentationMips&) = delete;
    ~SegmentationMips();

    /// The new mip row id. A NaN stdDev is replaced by mipStandardDeviation of the image.
    /// std::logic_error "Empty arrays are not supported" for an image without samples;
    /// zv::RuntimeError "Failed to insert new MIP with measurePointId : <id>".
    std::int64_t insert(const MipEntry& entry);
    /// Never throws for a missing MIP.
    bool exists(std::int64_t measurePointId);
    /// The argument's measure point, location and cycle with the stored image and deviation.
    /// zv::RuntimeError "Failed to load image with measure point id: <id>".
    MipEntry load(const MipEntry& entry);
    /// zv::RuntimeError "Cannot find MIP with measure point: <id>".
    std::int64_t mipId(std::int64_t measurePointId);
    /// zv::RuntimeError "Failed to load metadata with measure point id: <id>".
    zv::annotations::RIPlane annotations(std::int64_t measurePointId);
    /// zv::RuntimeError "Failed to load image with measure point id: <id>".
    std::pair<QImage, zv::annotations::Annotations> preview(std::int64_t measurePointId);

    // The providers of this group (not owned); a query snapshots them when it is made.
    Sqlite3ValueProvider<Sqlite3MipProvider>* all();
    /// The MIPs of exactly these locations (well address and number within well) at these cycles.
    Sqlite3ValueProvider<Sqlite3MipProvider>* forLocations(const LocationList& locations,
                                                           const std::vector<std::int64_t>& cycles);

private:
    template <class Reader>
    auto readOne(Sqlite3Statement& statement, std::int64_t measurePointId, const std::string& failure, Reader&& reader)
        -> std::invoke_result_t<Reader, Sqlite3Statement&>;

    std::vector<Sqlite3Statement> m_insertBatch;
    Sqlite3Statement m_exists;
    Sqlite3Statement m_image;
    Sqlite3Statement m_id;
    Sqlite3Statement m_annotations;
    Sqlite3Statement m_preview;
    std::unique_ptr<Sqlite3ValueProvider<Sqlite3MipProvider>> m_all;
    std::unique_ptr<Sqlite3ValueProvider<Sqlite3MipProvider>> m_forLocations;
};

} // namespace zv::storage::statement
