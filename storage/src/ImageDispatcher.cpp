#include "storage/ImageDispatcher.h"

#include "utils/FluoPageScale.h"

#include "storage/OpenedFilesCoordinator.h"
#include "storage/vol_files/VolFileManager.h"
#include "storage/xvol_files/AsyncXvolArchive.h"

#include <definitions/FrameIdentifier.h>
#include <definitions/acquisition/GridScan.h>
#include <definitions/acquisition/ParametrizedArea.h>
#include <definitions/sarnik/appsettings.h>
#include <definitions/sarnik/zv_paths.h>
#include <foundation/WaitServingEvents.h>
#include <framestore/processing/FrameDataCropper.h>
#include <framestore/processing/VolumeReducer.h>
#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <QException>
#include <QFutureInterface>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <array>
#include <optional>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace zv::storage {

namespace {

using Mode = OpenedFilesCoordinator::Mode;
using QtPromise::QPromise;

auto storageLogger()
{
    return logger::getLogger("Storage");
}

FrameIdentifier identifierOf(const annotations::Annotations& annotations)
{
    return FrameIdentifier(CycleId(annotations.cycleNumber().value()), annotations.location(),
                           annotations.gridscanIndex().value());
}

std::string describe(const FrameIdentifier& frame)
{
    return "cycle " + std::to_string(frame.cycle.value()) + ", location " + frame.location.str() + ", index "
           + std::to_string(frame.index);
}

/// A promise of the store's future that is rejected when the archive refused the store.
QPromise<void> stored(const QFuture<bool>& future, const std::string& what, const FrameIdentifier& frame)
{
    const std::string message = "The xvol archive refused the " + what + " of " + describe(frame);
    return QtPromise::resolve(future).then([message](bool accepted) {
        if (!accepted) {
            storageLogger()->error(message);
            throw RuntimeError(message);
        }
    });
}

/// Settled once every part of an item has settled: fulfilled when all were, else rejected with
/// the first failure in the parts' order. Nothing of the item is in flight once it settles, so a
/// caller that closes the file on a failure closes it under none of the item's writes.
QPromise<void> allSettled(const std::vector<QPromise<void>>& parts)
{
    std::vector<QPromise<std::exception_ptr>> outcomes;
    outcomes.reserve(parts.size());
    for (const QPromise<void>& part : parts)
        outcomes.push_back(
            part.then([] { return std::exception_ptr(); }, [](const std::exception_ptr& failure) { return failure; }));
    return QtPromise::all(outcomes).then([](const QVector<std::exception_ptr>& failures) {
        for (const std::exception_ptr& failure : failures) {
            if (failure)
                std::rethrow_exception(failure);
        }
    });
}

/// What dispatch gives, or a promise rejected with what it threw: a dispatch never throws (the
/// coordinator may have left its xvol mode, a vol file may fail to be made).
template <class Dispatch>
QPromise<void> rejectingThrows(Dispatch dispatch)
{
    try {
        return dispatch();
    } catch (...) {
        return QPromise<void>::reject(std::current_exception());
    }
}

} // namespace

struct ImageDispatcher::Pimpl
{
    Pimpl(OpenedFilesCoordinator& owner, const framedata::IVolumeReducer& volumeReducer)
        : coordinator(owner), reducer(volumeReducer)
    {
    }

    /// The pooled work reads this object and the reducer: a dispatch rejected by its volume's write
    /// while its projection was still being computed left that work running past the dispatcher.
    ~Pimpl()
    {
        std::vector<QFuture<framedata::RIPlane>> running;
        {
            std::lock_guard<std::mutex> lock(previewMutex);
            running.swap(previews);
        }
        // A failed projection (settings it refuses) has rejected its dispatch already: waited for
        // here, its error is not thrown again out of the dispatcher's end.
        for (QFuture<framedata::RIPlane>& preview : running)
            waitQuietly(preview);
        QFuture<void> measuring;
        {
            std::lock_guard<std::mutex> lock(sizeMutex);
            measuring = measurements;
        }
        // The task ends once no measurement is pending; none is asked for any more.
        if (measuring.isValid())
            waitQuietly(measuring);
    }

    template <class T>
    static void waitQuietly(QFuture<T>& future)
    {
        try {
            future.waitForFinished();
        } catch (...) {
        }
    }

    OpenedFilesCoordinator& coordinator;
    const framedata::IVolumeReducer& reducer;
    std::unique_ptr<framedata::FrameDataCropper> cropper;
    // A voxel's side in fluorescence page pixels {x, y}: the page is the camera's binned window
    // around the holograms' centre, a voxel holograms' pixels over the volume's side.
    std::array<double, 2> voxelInFluoPixels{1.0, 1.0};
    // The projection settings of the archive being written, read from its index once per start:
    // reading the index on every dispatch would wait for the archive's running task.
    std::optional<MipSettings> mipSettings;

    // A measurement that has not started yet serves every request made meanwhile: it will see
    // their writes too. Writes finish in bursts, and each measurement visits every open file.
    std::mutex sizeMutex;
    // A measurement and its start number: a measurement started earlier may finish later.
    using Measurement = std::pair<std::uint64_t, double>;
    // The measurement asked for and not started yet; the pooled task takes it when it is free.
    std::optional<QFutureInterface<Measurement>> pendingSize;
    // The pooled task that runs the measurements one after another, while one is pending.
    QFuture<void> measurements;
    bool measuring = false;
    std::atomic<std::uint64_t> measurementsStarted{0};
    // The size last written into the archive: an unchanged size is not written again.
    std::atomic<double> writtenSize{-1.0};
    // Size writes, on this thread: each rewrites the archive's index, so one runs at a time and
    // the one queued behind it writes the newest size for every request made meanwhile.
    QPromise<void> sizeWrite = QtPromise::resolve();
    std::optional<QPromise<void>> queuedSizeWrite;
    Measurement queuedSizeValue{0, 0.0};
    // Raised by start: a write queued for the previous file touches nothing of the new one.
    int sizeGeneration = 0;

    QFuture<Measurement> computeAcquisitionSize()
    {
        std::lock_guard<std::mutex> lock(sizeMutex);
        if (pendingSize)
            return pendingSize->future();
        QFutureInterface<Measurement> pending;
        pending.reportStarted();
        pendingSize = pending;
        // One measurement runs at a time: concurrent ones would wait on the same files' locks,
        // holding pool threads that the writes need. The running task takes the pending one once
        // it is done; no continuation is chained on the running measurement's future (such a
        // continuation, started on Qt's pool, once crashed as it started).
        if (!measuring) {
            measuring = true;
            measurements = QtConcurrent::run(QThreadPool::globalInstance(), [this] { runMeasurements(); });
        }
        return pending.future();
    }

    void runMeasurements()
    {
        for (;;) {
            QFutureInterface<Measurement> measurement;
            {
                std::lock_guard<std::mutex> lock(sizeMutex);
                if (!pendingSize) {
                    measuring = false;
                    return;
                }
                measurement = *pendingSize;
                pendingSize.reset();
            }
            const std::uint64_t number = ++measurementsStarted;
            try {
                measurement.reportResult(Measurement(number, static_cast<double>(coordinator.computeSizeOnDisk())));
            } catch (const QException& error) {
                measurement.reportException(error);
            } catch (...) {
                measurement.reportException(QUnhandledException(std::current_exception()));
            }
            measurement.reportFinished();
        }
    }

    QFuture<framedata::RIPlane> computePreviewAsync(const framedata::RIVol& volume, const MipSettings& settings)
    {
        QFuture<framedata::RIPlane> preview = QtConcurrent::run(
            QThreadPool::globalInstance(), [this, volume, settings] { return reducer.process(volume, settings); });
        std::lock_guard<std::mutex> lock(previewMutex);
        std::erase_if(previews, [](const QFuture<framedata::RIPlane>& done) { return done.isFinished(); });
        previews.push_back(preview);
        return preview;
    }

    // The projections still being computed on the pool, waited for by the destructor.
    std::mutex previewMutex;
    std::vector<QFuture<framedata::RIPlane>> previews;

    /// The open archive when a continuation runs: a closed one rejects the chain instead of being
    /// reached through a stale reference.
    AsyncXvolArchive& archive() { return coordinator.mainXvolFile(); }

    /// The acquisition size, measured once previous is fulfilled, written into the archive.
    /// The returned promise settles once a size write that covers the item has finished.
    QPromise<void> sizeUpdateAfter(const QPromise<void>& previous)
    {
        const int generation = sizeGeneration;
        return previous.then([this] { return QtPromise::resolve(computeAcquisitionSize()); })
            .then([this, generation](const Measurement& size) { return writeSize(size, generation); });
    }

    QPromise<void> writeSize(const Measurement& size, int requestGeneration)
    {
        // An item of the previous file: its size belongs to no archive open now.
        if (requestGeneration != sizeGeneration)
            return QtPromise::resolve();
        if (size.first > queuedSizeValue.first)
            queuedSizeValue = size;
        if (queuedSizeWrite)
            return *queuedSizeWrite;
        const int generation = sizeGeneration;
        // The previous write's failure was reported to its own requests.
        const QPromise<void> write = sizeWrite.then([] {}, [] {}).then([this, generation] {
            if (generation != sizeGeneration)
                return QtPromise::resolve();
            queuedSizeWrite.reset();
            const double newest = queuedSizeValue.second;
            if (writtenSize.exchange(newest) == newest)
                return QtPromise::resolve();
            return QtPromise::resolve(archive().updateAcquisitionSize(newest));
        });
        queuedSizeWrite = write;
        sizeWrite = write;
        return write;
    }

    void resetSizeWrites()
    {
        ++sizeGeneration;
        sizeWrite = QtPromise::resolve();
        queuedSizeWrite.reset();
        // Measurements started before are of the previous file.
        queuedSizeValue = Measurement(measurementsStarted.load(), 0.0);
        writtenSize = -1.0;
    }
};

ImageDispatcher::ImageDispatcher(OpenedFilesCoordinator& coordinator, const framedata::IVolumeReducer& reducer)
    : m_d(std::make_unique<Pimpl>(coordinator, reducer))
{
    connect(&coordinator, &OpenedFilesCoordinator::writeError, this, &ImageDispatcher::writeError);
}

ImageDispatcher::~ImageDispatcher() = default;

bool ImageDispatcher::start(const MicroscopeDescription& microscope, const SetupMetadata& setup,
                            const AlgorithmSettings& algorithmSettings,
                            const HardwareAutofocusSettings& autofocusSettings)
{
    // close saves an .xvol still being written before it releases it.
    if (m_d->coordinator.mode() != Mode::NO_FILE)
        m_d->coordinator.close(false);
    const bool created = m_d->coordinator.create(microscope, setup, algorithmSettings, autofocusSettings);
    m_d->mipSettings.reset();
    m_d->resetSizeWrites();
    if (created && m_d->coordinator.mode() == Mode::XVOL_WRITING)
        m_d->mipSettings = m_d->coordinator.mainXvolFile().index().mipSettings();
    const auto& target = algorithmSettings.reconstructionSettings.targetDims();
    const std::array<int, 3> dims{target.z().value(), target.y().value(), target.x().value()};
    m_d->cropper = std::make_unique<framedata::FrameDataCropper>(
        dims, algorithmSettings.reconstructionSettings.apodization().value());
    const auto& holograms = algorithmSettings.reconstructionData.hologramDimensions();
    appConfig::AcquisitionConfig camera;
    try {
        camera = appConfig::AppConfig(getAppConfigPath()).acquisition;
    } catch (const std::exception& e) {
        storageLogger()->warn("{}:{} The fluorescence window's binning is taken as {} x {}: {}", ZV_HERE,
                              camera.fluoBinningX, camera.fluoBinningY, e.what());
    }
    m_d->voxelInFluoPixels = {
        static_cast<double>(holograms.x().value()) / (static_cast<double>(dims[2]) * camera.fluoBinningX),
        static_cast<double>(holograms.y().value()) / (static_cast<double>(dims[1]) * camera.fluoBinningY)};
    return created;
}

void ImageDispatcher::finish(bool emergency)
{
    if (emergency) {
        m_d->coordinator.close(true);
        return;
    }
    try {
        // The coordinator's completion handler runs on this thread: the wait serves its events.
        QFuture<void> saved = m_d->coordinator.markAcquisitionAsFinished();
        waitServingEvents(saved);
        saved.waitForFinished();
    } catch (const std::exception& e) {
        // The acquisition's last writes are its file's save: their failure is the acquisition's.
        storageLogger()->error("{}:{} Finishing the acquisition file failed: {}", ZV_HERE, e.what());
        emit writeError(QString::fromUtf8(e.what()));
    }
}

QPromise<void> ImageDispatcher::dispatch(int cycleNumber, const Location& location, int gridscanIndex,
                                         std::size_t /*nbGridscans*/, FocusQuality quality)
{
    return rejectingThrows([&]() -> QPromise<void> {
        if (m_d->coordinator.mode() != Mode::XVOL_WRITING) {
            storageLogger()->trace("{}:{} Not in XVOL_WRITING mode; discarding focus quality information (={})",
                                   ZV_HERE, focusQualityToString(quality));
            return QtPromise::resolve();
        }
        std::vector<QPromise<void>> writes;
        writes.push_back(QtPromise::resolve(
            m_d->coordinator.volFile(location, gridscanIndex).addFocusQuality(cycleNumber, location, quality)));
        writes.push_back(
            QtPromise::resolve(m_d->coordinator.mainXvolFile().storeFocusQuality(cycleNumber, location, quality)));
        return allSettled(writes);
    });
}

QPromise<void> ImageDispatcher::dispatch(int cycleNumber, const Location& location, CalibrationQuality quality)
{
    return rejectingThrows([&]() -> QPromise<void> {
        if (m_d->coordinator.mode() != Mode::XVOL_WRITING) {
            storageLogger()->trace("{}:{} Not in XVOL_WRITING mode; discarding calibration quality information (={})",
                                   ZV_HERE, calibQualityToString(quality));
            return QtPromise::resolve();
        }
        const auto& areas = m_d->coordinator.acquisitionSettings().areas();
        const auto area = areas.areaForLocation(location);
        if (area == areas.end())
            throw std::out_of_range("No area holds location " + location.str());
        const std::size_t positions = area->gridscan().size();
        std::vector<QPromise<void>> writes;
        if (positions > 1) {
            for (std::size_t i = 0; i < positions; ++i) {
                writes.push_back(QtPromise::resolve(m_d->coordinator.volFile(location, static_cast<int>(i))
                                                        .addCalibQuality(cycleNumber, location, quality)));
            }
        } else {
            writes.push_back(QtPromise::resolve(
                m_d->coordinator.volFile(location, -1).addCalibQuality(cycleNumber, location, quality)));
        }
        writes.push_back(
            QtPromise::resolve(m_d->coordinator.mainXvolFile().storeCalibQuality(cycleNumber, location, quality)));
        return allSettled(writes);
    });
}

QPromise<void> ImageDispatcher::dispatch(const framedata::DevelStack& stack)
{
    return rejectingThrows([&]() -> QPromise<void> {
        const auto& annotations = stack.annotations();
        return QtPromise::resolve(m_d->coordinator.volFile(annotations.location(), annotations.gridscanIndex().value())
                                      .addNewDevelStack(stack));
    });
}

QPromise<void> ImageDispatcher::dispatch(const framedata::HoloStack& stack, bool withVolume)
{
    return rejectingThrows([&]() -> QPromise<void> {
        const auto& annotations = stack.annotations();
        const QPromise<void> written =
            QtPromise::resolve(m_d->coordinator.volFile(annotations.location(), annotations.gridscanIndex().value())
                                   .addNewHoloStack(stack));
        if (withVolume || m_d->coordinator.mode() != Mode::XVOL_WRITING)
            return written;
        m_d->archive();
        Pimpl* d = m_d.get();
        const QPromise<void> marked =
            written.then([d] { return QtPromise::resolve(d->archive().markNotAllVolsProcessed()); });
        return m_d->sizeUpdateAfter(marked);
    });
}

QPromise<void> ImageDispatcher::dispatch(const framedata::WhiteLight& image)
{
    return rejectingThrows([&]() -> QPromise<void> {
        if (m_d->coordinator.mode() != Mode::XVOL_WRITING) {
            storageLogger()->error("{}:{} We should have OpenedFilesCoordinator::Mode::XVOL_WRITING", ZV_HERE);
            return QtPromise::resolve();
        }
        AsyncXvolArchive& archive = m_d->archive();
        const FrameIdentifier frame = identifierOf(image.annotations());
        return m_d->sizeUpdateAfter(stored(archive.storeWhiteLightPreview(frame, image), "white-light preview", frame));
    });
}

QPromise<void> ImageDispatcher::dispatch(const framedata::FluoImage& image)
{
    return rejectingThrows([&]() -> QPromise<void> {
        const auto& annotations = image.annotations();
        // The page says what its pixel is in the volume's voxels, which a reader of the archive
        // cannot know otherwise, to be mapped onto the volumes' field (the window, the .vol's
        // segmentation) as the preview below is.
        const QPromise<void> written =
            QtPromise::resolve(m_d->coordinator.volFile(annotations.location(), annotations.gridscanIndex().value())
                                   .addNewFluoImage(withVoxelInPagePixels(image, m_d->voxelInFluoPixels)));
        if (m_d->coordinator.mode() != Mode::XVOL_WRITING)
            return written;
        AsyncXvolArchive& archive = m_d->coordinator.mainXvolFile();
        const FrameIdentifier frame = identifierOf(annotations);
        // The preview shows the volumes' field, whatever the page's own pixel and extent.
        const framedata::FluoImage cropped = m_d->cropper->cropField(image, m_d->voxelInFluoPixels);
        const QPromise<void> preview =
            stored(archive.storeFluoPreview(frame, annotations.params().fluoChannel(), cropped), "fluorescence preview",
                   frame);
        return allSettled(std::vector<QPromise<void>>{written, m_d->sizeUpdateAfter(preview)});
    });
}

QPromise<void> ImageDispatcher::dispatch(const framedata::RIVol& volume)
{
    return rejectingThrows([&]() -> QPromise<void> {
        const auto& annotations = volume.annotations();
        const FrameIdentifier frame = identifierOf(annotations);
        VolFileManager& volFile = m_d->coordinator.volFile(annotations.location(), annotations.gridscanIndex().value());
        if (m_d->coordinator.mode() != Mode::XVOL_WRITING)
            return QtPromise::resolve(volFile.addNewRIVol(volume));
        m_d->archive();
        // The projection is queued before the write, so that the archive's worker is fed while the
        // pool writes the volumes instead of after them.
        const framedata::RIVol cropped = m_d->cropper->crop(volume);
        Pimpl* d = m_d.get();
        const QPromise<void> projection =
            QtPromise::resolve(m_d->computePreviewAsync(cropped, *m_d->mipSettings))
                .then([d, frame](const framedata::RIPlane& plane) {
                    return stored(d->archive().storeMaxProjAndPreview(frame, plane, false), "maximum projection",
                                  frame);
                });
        const QPromise<void> written = QtPromise::resolve(volFile.addNewRIVol(volume));
        return allSettled(std::vector<QPromise<void>>{written, m_d->sizeUpdateAfter(projection)});
    });
}

} // namespace zv::storage
