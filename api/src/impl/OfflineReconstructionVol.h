#pragma once

// The offline job over chosen frames of the open .vol: each frame's holograms reconstructed into
// a new RI volume, stored in the file, the holograms deleted afterwards when asked. The frames are
// done one after another in the caller's order; the file itself is not saved here.

#include "api/IOfflineProcessor.h"

#include <framestore/FrameKinds.h>

#include <QFutureInterface>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace zv::api {

class OfflineReconstructionVol : public IOfflineProcessor
{
public:
    using Seconds = std::chrono::duration<double>;

    OfflineReconstructionVol(storage::VolFileManager& fileManager, const std::vector<Seconds>& frameTimes,
                             bool removeHolograms, std::unique_ptr<IVolumeGenerator> generator);
    ~OfflineReconstructionVol() override;

    void run() override;
    QFuture<bool> future() override;
    std::shared_ptr<const std::string> failure() const override;

private:
    bool reconstructFrames();
    /// Writes the volume of the current frame; false when that fails.
    bool store(const framedata::RIVol& volume);

    storage::VolFileManager& m_fileManager;
    std::vector<Seconds> m_frameTimes;
    std::vector<Seconds>::const_iterator m_currentFrame;
    std::unique_ptr<IVolumeGenerator> m_generator;
    QFutureInterface<bool> m_future;
    /// The failed write's text, then the job's whole reason.
    std::shared_ptr<std::string> m_failure;
    bool m_removeHolograms;
};

} // namespace zv::api
