#include "WorkingDirectoriesManager.h"

#include "impl/WorkingDirectoriesManager_P.h"

#include <definitions/ContentType.h>
#include <definitions/ImageIdentifier.h>
#include <framestore/processing/FrameDataUtils.h>

namespace zv::kelvo_analytics {

WorkingDirectoriesManager::WorkingDirectoriesManager(storage::RecordStore& store, FreeSpace freeSpace)
    : d(std::make_unique<WorkingDirectoriesManager_P>(store, std::move(freeSpace)))
{
}

WorkingDirectoriesManager::~WorkingDirectoriesManager() = default;

OutputFolders WorkingDirectoriesManager::createOutputFolders(const std::vector<protocols::Population>& populations)
{
    return d->createOutputFolders(populations);
}

void WorkingDirectoriesManager::extractMips(const LocationList& locations, const storage::CycleRange& cycles,
                                            const std::atomic<bool>& cancel)
{
    d->extractMips(locations, cycles, cancel);
}

boost::filesystem::path WorkingDirectoriesManager::imagesFolder() const
{
    return d->imagesFolder();
}

std::vector<protocols::InputMip> WorkingDirectoriesManager::inputMips(const LocationList& locations,
                                                                      const storage::CycleRange& cycles,
                                                                      int apiVersion) const
{
    return d->inputMips(locations, cycles, apiVersion);
}

const WorkingDirectoriesManager::ExtractedMips& WorkingDirectoriesManager::extractedMips() const
{
    return d->extractedMips();
}

const MipInfo& WorkingDirectoriesManager::mipInfo(const boost::filesystem::path& path) const
{
    return d->mipInfo(path);
}

const boost::filesystem::path& WorkingDirectoriesManager::workingDirectory() const
{
    return d->workingDirectory();
}

boost::filesystem::path mipFileName(const Location& location, std::int64_t cycle)
{
    const ImageIdentifier id(CycleId(static_cast<int>(cycle)), location, -1, {ContentType::MIP, FluoChannel::INVALID});
    return framedata::utils::makeUniqueName(id).toStdString() + ".tiff";
}

} // namespace zv::kelvo_analytics
