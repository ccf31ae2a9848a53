#pragma once

// The file-system side of protocols whose steps run as separate Python processes: a working
// directory beside the open .seg file ("<seg>.workdir"), the stored projections of chosen
// locations and cycles extracted there as TIFF files, the input records that describe those
// files, and fresh output folders for one run. Everything the manager creates lives below the
// working directory, which is wiped at construction and removed at destruction.
//
// Threads: no lock; used from one thread at a time. Only the cancel flag of extractMips may be
// set from another thread.

#include <kelvo_analytics/protocols/InputMip.h>
#include <kelvo_analytics/protocols/Population.h>

#include <definitions/stage/Location.h>
#include <definitions/stage/LocationList.h>
#include <foundation/TemporaryFolder.h>
#include <record_store/Definitions.h>

#include <boost/filesystem/path.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace zv::storage {
class RecordStore;
}

namespace zv::kelvo_analytics {

class WorkingDirectoriesManager_P;

/// What the manager knows of one projection file it wrote.
struct MipInfo
{
    /// The projection's standard deviation as stored in the .seg file.
    double stdDev = 0.0;
    /// The time point of the projection's annotations.
    std::chrono::duration<double> time{0.0};
    int locationQuickId = 0;
};

/// One run's output folders: the random run folder (removed with its content when the record is
/// destroyed), its "masks" and "metrics" folders.
struct OutputFolders
{
    TemporaryFolder folder;
    boost::filesystem::path masksFolder;
    boost::filesystem::path metricsFolder;
};

class WorkingDirectoriesManager
{
public:
    /// Free bytes on the volume holding a path.
    using FreeSpace = std::function<std::uint64_t(const boost::filesystem::path&)>;
    using ExtractedMips = std::map<std::int64_t, const Location>;

    /// Wipes and recreates the working directory of the open .seg file. freeSpace measures the
    /// volume (the file system's own figure when empty). zv::RuntimeError "No segmentation
    /// opened" without an open .seg file.
    explicit WorkingDirectoriesManager(storage::RecordStore& store, FreeSpace freeSpace = {});
    /// Removes the working directory with everything below it.
    virtual ~WorkingDirectoriesManager();
    WorkingDirectoriesManager(const WorkingDirectoriesManager&) = delete;
    WorkingDirectoriesManager& operator=(const WorkingDirectoriesManager&) = delete;

    /// A new random folder below the working directory with "masks" and "metrics"; with two or
    /// more populations masks/<id> for each of them.
    OutputFolders createOutputFolders(const std::vector<protocols::Population>& populations);
    /// Empties "images", then writes one single-page 32-bit float TIFF per stored projection of
    /// the locations and cycles, in the order the record database returns them. The cancel flag
    /// is read before each projection: once set, the extraction stops without error. No file is
    /// written that would leave 50 MiB or less free; after such a shortage the files written stay
    /// and zv::RuntimeError "Not enough disk space (available: <initial>, required: <all
    /// selected projections + 50 MiB>)" is thrown.
    void extractMips(const LocationList& locations, const storage::CycleRange& cycles, const std::atomic<bool>& cancel);
    /// <working directory>/images (not created here).
    boost::filesystem::path imagesFolder() const;
    /// The input records of the extracted files of those locations and cycles, locations
    /// outermost, cycles ascending; the legacy form below API version 3. A cycle without a file
    /// is skipped; a file without information fails with zv::RuntimeError "Could not find info
    /// for MIP: <path>". A range whose stride is below 1 or whose last cycle precedes its first
    /// names no cycle.
    std::vector<protocols::InputMip> inputMips(const LocationList& locations, const storage::CycleRange& cycles,
                                               int apiVersion) const;
    /// The locations of the last extraction by quick id.
    const ExtractedMips& extractedMips() const;
    /// zv::RuntimeError "Could not find info for MIP: <path>" for a file this manager never wrote.
    const MipInfo& mipInfo(const boost::filesystem::path& path) const;
    const boost::filesystem::path& workingDirectory() const;

private:
    std::unique_ptr<WorkingDirectoriesManager_P> d;
};

/// The file name of the projection of location at cycle: "<cycle:05>_<quick id:07>_-1_MIP.tiff".
boost::filesystem::path mipFileName(const Location& location, std::int64_t cycle);

} // namespace zv::kelvo_analytics
