#pragma once

// The state of a WorkingDirectoriesManager: the open segmentation, its working directory, the
// locations of the last extraction and what is known of every projection file written.

#include "WorkingDirectoriesManager.h"

#include <boost/filesystem/path.hpp>

#include <map>

namespace zv::kelvo_analytics {

class WorkingDirectoriesManager_P
{
public:
    WorkingDirectoriesManager_P(storage::RecordStore& store, WorkingDirectoriesManager::FreeSpace freeSpace);
    ~WorkingDirectoriesManager_P();

    OutputFolders createOutputFolders(const std::vector<protocols::Population>& populations);
    void extractMips(const LocationList& locations, const storage::CycleRange& cycles, const std::atomic<bool>& cancel);
    boost::filesystem::path imagesFolder() const;
    std::vector<protocols::InputMip> inputMips(const LocationList& locations, const storage::CycleRange& cycles,
                                               int apiVersion) const;
    const WorkingDirectoriesManager::ExtractedMips& extractedMips() const { return m_extractedMips; }
    const MipInfo& mipInfo(const boost::filesystem::path& path) const;
    const boost::filesystem::path& workingDirectory() const { return m_workingDirectory; }

private:
    /// Reads the flag, the size check and the writer's work for every projection of the query.
    void writeMips(const LocationList& locations, const storage::CycleRange& cycles, const std::atomic<bool>& cancel,
                   std::uint64_t initialFreeSpace);

    storage::RecordStore& m_store;
    boost::filesystem::path m_workingDirectory;
    WorkingDirectoriesManager::ExtractedMips m_extractedMips;
    std::map<boost::filesystem::path, MipInfo> m_mipInfo;
    WorkingDirectoriesManager::FreeSpace m_freeSpace;
};

} // namespace zv::kelvo_analytics
