#pragma once

// The offline job over a multi-location .xvol: the .vol of every location the archive's index
// lists, one after another, each loaded into the job's own file manager; the frames that have
// only holograms reconstructed and stored in their .vol, and the archive's maximum projections
// and previews kept complete. At the end the acquisition's size on disk is recorded, every .vol
// marked processed (not after a cancellation) and the archive saved.
//
// The .vol names come from the archive's index: a name whose file, links followed, lies outside
// the folder of the .xvol is left out as a missing one, and the size walk follows no link.

#include "api/IOfflineProcessor.h"

#include <framestore/FrameKinds.h>
#include <storage/vol_files/VolFileManager.h>

#include <boost/filesystem/path.hpp>

#include <QFutureInterface>

#include <memory>
#include <string>
#include <vector>

namespace zv::framedata {
class FrameDataCropper;
class IVolumeReducer;
} // namespace zv::framedata

namespace zv::api {

class OfflineReconstructionXVol : public IOfflineProcessor
{
public:
    OfflineReconstructionXVol(storage::AsyncXvolArchive& archive, bool removeHolograms,
                              std::unique_ptr<IVolumeGenerator> generator);
    ~OfflineReconstructionXVol() override;

    void run() override;
    QFuture<bool> future() override;
    std::shared_ptr<const std::string> failure() const override;

private:
    bool reconstructArchive();
    /// Reconstructs the pending frames of the loaded .vol; true when it had any.
    bool reconstructPendingFrames();
    /// Runs beside the worker, while the next frame is reconstructed; one at a time.
    void store(const framedata::RIVol& volume);
    bool storeProjections();
    bool completeProjectionsAndPreviews();
    /// (file index x 100 + fileProgress) / file count.
    void setProgress(int fileProgress);
    QFuture<void> recordAcquisitionSize();

    storage::AsyncXvolArchive& m_archive;
    std::unique_ptr<IVolumeGenerator> m_generator;
    std::unique_ptr<framedata::FrameDataCropper> m_cropper;
    storage::VolFileManager m_fileManager;
    std::unique_ptr<framedata::IVolumeReducer> m_reducer;
    std::vector<framedata::RIPlane> m_projections;
    std::vector<boost::filesystem::path> m_volFiles;
    std::vector<boost::filesystem::path>::const_iterator m_currentFile;
    QFutureInterface<bool> m_future;
    /// The first failure of a step that answered false, then the job's whole reason.
    std::shared_ptr<std::string> m_failure;
    bool m_removeHolograms;
};

} // namespace zv::api
