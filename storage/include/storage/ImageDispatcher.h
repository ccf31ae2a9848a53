#pragma once

// Writes what an acquisition produces into the file the opened-files coordinator holds open: the
// .vol of each frame's location and grid-scan position and, while an .xvol is being written, the
// .xvol archive (previews, maximum projections, quality lists, the running acquisition size).
// Every dispatch answers at once with a promise that is fulfilled when all writes for the item
// have finished, and rejected with the first failure (its exception type kept); a dispatch never
// throws.
//
// Threads: start, finish and dispatch run on the caller's thread, which runs an event loop (the
// promise continuations run there). The dispatcher outlives the promises it returned.

#include <framestore/IImageDispatcher.h>

#include <memory>

namespace zv::framedata {
class IVolumeReducer;
}

namespace zv::storage {

class OpenedFilesCoordinator;

class ImageDispatcher : public framedata::IImageDispatcher
{
    Q_OBJECT

public:
    ImageDispatcher(OpenedFilesCoordinator& coordinator, const framedata::IVolumeReducer& reducer);
    ~ImageDispatcher() override;

    /// Closes an open file first (a file being written is saved before), then creates the new one.
    bool start(const MicroscopeDescription& microscope, const SetupMetadata& setup,
               const AlgorithmSettings& algorithmSettings, const HardwareAutofocusSettings& autofocusSettings) override;
    /// emergency: closed without saving; else returns once the file is saved (running this
    /// thread's events meanwhile); a failed save is told as writeError.
    void finish(bool emergency) override;

    QtPromise::QPromise<void> dispatch(int cycleNumber, const Location& location, int gridscanIndex,
                                       std::size_t nbGridscans, FocusQuality quality) override;
    QtPromise::QPromise<void> dispatch(int cycleNumber, const Location& location, CalibrationQuality quality) override;
    QtPromise::QPromise<void> dispatch(const framedata::DevelStack& stack) override;
    QtPromise::QPromise<void> dispatch(const framedata::HoloStack& stack, bool withVolume) override;
    QtPromise::QPromise<void> dispatch(const framedata::WhiteLight& image) override;
    QtPromise::QPromise<void> dispatch(const framedata::FluoImage& image) override;
    QtPromise::QPromise<void> dispatch(const framedata::RIVol& volume) override;

private:
    struct Pimpl;
    std::unique_ptr<Pimpl> m_d;
};

} // namespace zv::storage
