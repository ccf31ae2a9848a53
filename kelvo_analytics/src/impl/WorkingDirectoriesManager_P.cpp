// The working directory of an open .seg file and the projection files extracted into it.

#include "impl/WorkingDirectoriesManager_P.h"

#include <kelvo_analytics/LogAndThrow.h>

#include <data_ops/DataOps.h>
#include <definitions/sarnik/zv_paths.h>
#include <foundation/FileUtils.h>
#include <foundation/NumberFormat.h>
#include <foundation/PathUtils.h>
#include <record_store/RecordStore.h>
#include <record_store/SegmentationReadTransaction.h>
#include <record_store/SegmentationStorage.h>

#include <boost/filesystem/operations.hpp>

#include <stdexcept>

namespace zv::kelvo_analytics {

namespace {

/// No projection is written that would leave this much or less free.
constexpr std::uint64_t SPACE_MARGIN = 52'428'800;

} // namespace

WorkingDirectoriesManager_P::WorkingDirectoriesManager_P(storage::RecordStore& store,
                                                         WorkingDirectoriesManager::FreeSpace freeSpace)
    : m_store(store), m_freeSpace(std::move(freeSpace))
{
    if (!m_freeSpace)
        m_freeSpace = [](const boost::filesystem::path& path) { return getAvailableSpace(path); };
    if (!m_store.hasSegmentationOpen())
        logAndThrow<RuntimeError>(ZV_HERE, "No segmentation opened");
    m_workingDirectory = getWorkingDir(m_store.getCurrentSegmentationPath());
    cleanOrCreateDir(m_workingDirectory);
}

WorkingDirectoriesManager_P::~WorkingDirectoriesManager_P()
{
    if (m_workingDirectory.empty())
        return;
    boost::system::error_code error;
    boost::filesystem::remove_all(m_workingDirectory, error);
    if (error)
        analyticsLog()->error("{}:{} Could not remove the working directory {}: {}", ZV_HERE,
                              m_workingDirectory.string(), error.message());
}

OutputFolders WorkingDirectoriesManager_P::createOutputFolders(const std::vector<protocols::Population>& populations)
{
    OutputFolders folders{TemporaryFolder(m_workingDirectory), {}, {}};
    folders.masksFolder = folders.folder.path / "masks";
    folders.metricsFolder = folders.folder.path / "metrics";
    cleanOrCreateDir(folders.masksFolder);
    cleanOrCreateDir(folders.metricsFolder);
    if (populations.size() >= 2) {
        for (const auto& population : populations)
            boost::filesystem::create_directories(folders.masksFolder / std::to_string(population.id()));
    }
    return folders;
}

boost::filesystem::path WorkingDirectoriesManager_P::imagesFolder() const
{
    return m_workingDirectory / "images";
}

void WorkingDirectoriesManager_P::extractMips(const LocationList& locations, const storage::CycleRange& cycles,
                                              const std::atomic<bool>& cancel)
{
    if (!m_store.hasSegmentationOpen()) {
        const std::string message = "Cannot extract MIPs because no seg file is open";
        analyticsLog()->error("{}:{} {}", ZV_HERE, message);
        throw std::runtime_error(message);
    }
    try {
        const std::uint64_t initialFreeSpace = m_freeSpace(m_store.getCurrentSegmentationPath());
        writeMips(locations, cycles, cancel, initialFreeSpace);
    } catch (const boost::filesystem::filesystem_error& error) {
        analyticsLog()->error("{}:{} {}", ZV_HERE, error.what());
        throw std::runtime_error(error.what());
    }
}

void WorkingDirectoriesManager_P::writeMips(const LocationList& locations, const storage::CycleRange& cycles,
                                            const std::atomic<bool>& cancel, std::uint64_t initialFreeSpace)
{
    const boost::filesystem::path segPath = m_store.getCurrentSegmentationPath();
    std::uint64_t required = 0;
    bool shortage = false;
    m_extractedMips.clear();
    const auto writer = data_ops::createSequentializer(true);
    const boost::filesystem::path images = imagesFolder();
    cleanOrCreateDir(images);

    const auto transaction = m_store.getCurrentSegmentation().readTransaction();
    auto mips = transaction->getAllMips(locations, cycles);
    for (const storage::MipEntry& entry : mips) {
        if (cancel.load()) {
            analyticsLog()->info("{}:{} Mips extraction canceled.", ZV_HERE);
            writer->clear();
            return;
        }
        const auto& dims = entry.image.dims();
        const std::uint64_t size = 4ULL * static_cast<std::uint64_t>(dims[0]) * static_cast<std::uint64_t>(dims[1]);
        required += size;
        if (!shortage && size + SPACE_MARGIN >= m_freeSpace(segPath))
            shortage = true;
        if (shortage)
            continue;
        const Location& location = entry.image.annotations().location();
        const int quickId = location.quickID();
        m_extractedMips.try_emplace(quickId, location);
        const boost::filesystem::path path = images / mipFileName(location, entry.cycle.unsignedValue());
        m_mipInfo.try_emplace(path, MipInfo{entry.stdDev, entry.image.annotations().timepoint().value(), quickId});
        writer->addFrame(entry.image, path);
    }
    // The single-file writer closes its last file here.
    writer->clear();
    if (shortage)
        logAndThrow<RuntimeError>(ZV_HERE, "Not enough disk space (available: " + byteAsCorrectUnit(initialFreeSpace)
                                               + ", required: " + byteAsCorrectUnit(required + SPACE_MARGIN) + ")");
}

std::vector<protocols::InputMip> WorkingDirectoriesManager_P::inputMips(const LocationList& locations,
                                                                        const storage::CycleRange& cycles,
                                                                        int apiVersion) const
{
    std::vector<protocols::InputMip> inputs;
    // An invalid range (stride below 1, last before first) names no cycle, as in the record
    // database, instead of walking for ever.
    const std::vector<CycleId> cycleList = cycles.list();
    for (const Location& location : locations) {
        for (const CycleId cycle : cycleList) {
            const boost::filesystem::path path = imagesFolder() / mipFileName(location, cycle.unsignedValue());
            if (!boost::filesystem::exists(path)) {
                analyticsLog()->trace("{}:{} No extracted MIP: {}", ZV_HERE, path.string());
                continue;
            }
            const MipInfo& info = mipInfo(path);
            if (apiVersion < 3)
                inputs.emplace_back(path, info.stdDev, "input_mip", "");
            else
                inputs.emplace_back(path, info.stdDev, info.time, info.locationQuickId, "input_mip", "");
        }
    }
    return inputs;
}

const MipInfo& WorkingDirectoriesManager_P::mipInfo(const boost::filesystem::path& path) const
{
    const auto found = m_mipInfo.find(path);
    if (found == m_mipInfo.end())
        logAndThrow<RuntimeError>(ZV_HERE, "Could not find info for MIP: " + path.string());
    return found->second;
}

} // namespace zv::kelvo_analytics
