#include "impl/OfflineReconstructionXVol.h"

#include "impl/OfflineReconstructionSteps.h"

#include "api/LogAndThrow.h"

#include <algochain/IVolumeGenerator.h>
#include <definitions/FrameIdentifier.h>
#include <definitions/sarnik/zv_paths.h>
#include <framestore/processing/FrameDataCropper.h>
#include <framestore/processing/VolumeReducer.h>
#include <framestore/serialization/SerializeFormat.h>
#include <logging/Guard.h>
#include <logging/Logger.h>
#include <storage/vol_files/FrameAccessor.h>
#include <storage/vol_files/VolArchive.h>
#include <storage/xvol_files/AsyncXvolArchive.h>
#include <storage/xvol_files/XvolLayout.h>
#include <storage/xvol_files/index/AssayIndex.h>
#include <zvtools/Exception.h>

#include <boost/filesystem/operations.hpp>

#include <cmath>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <future>
#include <set>
#include <string>
#include <system_error>
#include <utility>

namespace zv::api {

namespace {

namespace fs = boost::filesystem;

auto apiLog()
{
    return logger::getLogger("Api");
}

/// Whether path, links followed, is folder (when that counts) or lies below it, links followed
/// too. False when either does not resolve.
bool resolvesWithin(const fs::path& folder, const fs::path& path, bool folderItselfCounts)
{
    boost::system::error_code error;
    const fs::path root = fs::canonical(folder, error);
    if (error)
        return false;
    const fs::path resolved = fs::canonical(path, error);
    if (error)
        return false;
    auto part = resolved.begin();
    for (const fs::path& rootPart : root) {
        if (part == resolved.end() || *part != rootPart)
            return false;
        ++part;
    }
    return folderItselfCounts || part != resolved.end();
}

fs::path folderOf(const fs::path& file)
{
    const fs::path parent = file.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

/// The .vol files of the archive's index, in its order, joined to the archive's folder. The names
/// are outside input: one whose file does not exist, is no regular file or leaves the folder
/// (through a link) is left out.
std::vector<fs::path> volFilesOf(const storage::AsyncXvolArchive& archive, const storage::AssayIndex& index)
{
    const fs::path folder = folderOf(archive.path());
    std::vector<fs::path> files;
    for (const storage::VolMetaData& vol : index.volMetaData()) {
        const fs::path path = folder / vol.filename().value();
        boost::system::error_code error;
        if (fs::is_regular_file(path, error) && resolvesWithin(folder, path, false)) {
            files.push_back(path);
        } else {
            apiLog()->warn("{}:{} {} doesn't exist. Either calibration failed or it was moved. Skipping.", ZV_HERE,
                           path.string());
        }
    }
    return files;
}

/// The bytes of the regular files below folder. Links are neither entered nor counted.
double sizeOfFilesBelow(const std::filesystem::path& folder)
{
    double total = 0.0;
    std::error_code error;
    std::filesystem::recursive_directory_iterator entry(folder, error);
    for (; !error && entry != std::filesystem::recursive_directory_iterator(); entry.increment(error)) {
        std::error_code entryError;
        if (!std::filesystem::is_regular_file(entry->symlink_status(entryError)) || entryError)
            continue;
        const std::uintmax_t size = entry->file_size(entryError);
        if (!entryError)
            total += static_cast<double>(size);
    }
    return total;
}

bool isRealFolder(const fs::path& path)
{
    boost::system::error_code error;
    return fs::is_directory(fs::symlink_status(path, error));
}

/// The archive's answer: false when its task failed (logged) or was cancelled. The first failure's
/// text goes into failure, which the job's reason is made of.
bool answerOf(QFuture<bool> future, const std::string& what, std::string& failure)
{
    const std::string text = "the xvol archive could not " + what;
    const bool answer = logger::guard(
        "Api", ZV_HERE, "The xvol archive could not " + what,
        [&] {
            future.waitForFinished();
            return !future.isCanceled() && future.resultCount() > 0 && future.result();
        },
        [&](const std::string& error) {
            if (failure.empty())
                failure = text + ": " + error;
            return false;
        });
    if (!answer && failure.empty())
        failure = text;
    return answer;
}

void waitFor(QFuture<void> future, const std::string& what)
{
    logger::guard("Api", ZV_HERE, "The xvol archive could not " + what, [&] { future.waitForFinished(); });
}

FrameIdentifier identifierOf(const annotations::Annotations& annotations)
{
    return FrameIdentifier(CycleId(annotations.cycleNumber().value()), annotations.location(),
                           annotations.gridscanIndex().value());
}

std::unique_ptr<framedata::FrameDataCropper> cropperOf(const storage::AssayIndex& index)
{
    const ReconstructionSettings& settings = index.reconstructionSettings();
    return std::make_unique<framedata::FrameDataCropper>(settings.targetDims().asArray(),
                                                         settings.apodization().value());
}

} // namespace

OfflineReconstructionXVol::OfflineReconstructionXVol(storage::AsyncXvolArchive& archive, bool removeHolograms,
                                                     std::unique_ptr<IVolumeGenerator> generator)
    : m_archive(archive), m_generator(std::move(generator)), m_fileManager(nullptr),
      m_reducer(framedata::createVolumeReducer(framedata::VolumeReducerType::MaxProj)),
      m_future(QFutureInterfaceBase::NoState), m_failure(std::make_shared<std::string>()),
      m_removeHolograms(removeHolograms)
{
    const storage::AssayIndex index = m_archive.index();
    m_cropper = cropperOf(index);
    m_volFiles = volFilesOf(m_archive, index);
    m_currentFile = m_volFiles.cbegin();
}

OfflineReconstructionXVol::~OfflineReconstructionXVol() = default;

QFuture<bool> OfflineReconstructionXVol::future()
{
    return m_future.future();
}

std::shared_ptr<const std::string> OfflineReconstructionXVol::failure() const
{
    return m_failure;
}

void OfflineReconstructionXVol::run()
{
    apiLog()->info("{}:{} Starting offline reconstruction for ZV-K1 acquisition", ZV_HERE);
    offline::runJob(
        m_future, [this] { return reconstructArchive(); }, *m_failure);
}

bool OfflineReconstructionXVol::reconstructArchive()
{
    bool result = true;
    m_currentFile = m_volFiles.cbegin();
    while (!m_future.isCanceled() && m_currentFile != m_volFiles.cend()) {
        m_fileManager.load(*m_currentFile);
        if (reconstructPendingFrames()) {
            apiLog()->info("{}:{} Saving modified .vol ...", ZV_HERE);
            m_fileManager.archive()->save(nullptr);
            m_fileManager.closeArchive(false, false);
            if (!storeProjections()) {
                result = false;
                break;
            }
            m_projections.clear();
        } else if (!completeProjectionsAndPreviews()) {
            result = false;
            break;
        }
        ++m_currentFile;
        setProgress(0);
    }

    const QFuture<void> size = recordAcquisitionSize();
    if (!m_future.isCanceled())
        waitFor(m_archive.markAllVolsAsProcessed(), "mark its vol files as processed");
    // The urgent save below would overtake the size still queued, and leave it out of the archive.
    waitFor(size, "record the acquisition size");
    apiLog()->info("{}:{} Saving xvol", ZV_HERE);
    if (result)
        result = answerOf(m_archive.save(true), "save", *m_failure);
    return result;
}

bool OfflineReconstructionXVol::reconstructPendingFrames()
{
    storage::VolArchive* archive = m_fileManager.archive();
    if (archive == nullptr)
        logAndThrow<LogicError>(ZV_HERE, "No vol file is open for the offline reconstruction");
    const std::vector<offline::Seconds> pending = archive->pendingFrames(-1, -1);
    const std::size_t count = pending.size();
    apiLog()->info("{}:{} Frames to be reconstructed for current .vol: {}", ZV_HERE, count);
    if (count == 0)
        return false;
    // A volume is written while the next frame is reconstructed: the write costs a fifth of a
    // reconstruction. The frames keep their order: a store starts once the one before it has
    // ended, the next holograms are read before it starts (both would wait for the archive's
    // lock), and the step ends only after the last store.
    std::future<void> storing;
    const auto finishStoring = [&storing] {
        if (storing.valid())
            storing.get();
    };
    // Read once: the index is not read while a store changes it. The model is the .vol's own.
    const bool refocus = offline::digitalRefocusFor(*archive);
    try {
        framedata::HoloStack stack = offline::hologramsAt(*archive, pending[0]);
        for (std::size_t k = 0; k < count; ++k) {
            setProgress(static_cast<int>(std::lround(100.0 * static_cast<double>(k) / static_cast<double>(count))));
            m_generator->enableDigitalRefocus(refocus);
            const framedata::RIVol volume = offline::reconstruct(*m_generator, stack);
            finishStoring();
            std::exception_ptr nextFailure;
            if (k + 1 < count && !m_future.isCanceled()) {
                try {
                    stack = offline::hologramsAt(*archive, pending[k + 1]);
                } catch (...) {
                    // Raised once this frame's volume is stored.
                    nextFailure = std::current_exception();
                }
            }
            storing = std::async(std::launch::async, [this, volume] { store(volume); });
            if (m_future.isCanceled())
                break;
            if (nextFailure) {
                finishStoring();
                std::rethrow_exception(nextFailure);
            }
        }
        finishStoring();
    } catch (...) {
        // A store still running ends before the .vol is touched again.
        if (storing.valid())
            storing.wait();
        throw;
    }
    return true;
}

void OfflineReconstructionXVol::store(const framedata::RIVol& volume)
{
    storage::VolArchive& archive = *m_fileManager.archive();
    archive.putFrameData(volume, false, SerializeFormat::TIFF, "");
    if (m_reducer) {
        const MipSettings settings = archive.index().mipSettings();
        m_projections.push_back(m_reducer->process(m_cropper->crop(volume), settings));
    }
    if (m_removeHolograms)
        m_fileManager.removeHolograms(volume.annotations().timepoint().value());
    emit m_fileManager.framesChanged();
}

bool OfflineReconstructionXVol::storeProjections()
{
    std::vector<QFuture<bool>> stores;
    stores.reserve(m_projections.size());
    for (const framedata::RIPlane& projection : m_projections)
        stores.push_back(m_archive.storeMaxProjAndPreview(identifierOf(projection.annotations()), projection, false));
    bool stored = true;
    for (const QFuture<bool>& store : stores) {
        if (!answerOf(store, "store a maximum projection", *m_failure)) {
            stored = false;
            break;
        }
    }
    if (stored)
        stored = answerOf(m_archive.save(false), "save", *m_failure);
    for (QFuture<bool> store : stores) {
        try {
            store.waitForFinished();
        } catch (...) {
            // Logged where the step failed.
        }
    }
    return stored;
}

bool OfflineReconstructionXVol::completeProjectionsAndPreviews()
{
    apiLog()->info("{}:{} Starting Xvol reconstruction", ZV_HERE);
    storage::VolArchive* archive = m_fileManager.archive();
    if (archive == nullptr)
        logAndThrow<LogicError>(ZV_HERE, "No vol file is open for the offline reconstruction");
    const std::size_t frames = archive->index().frames().size();
    const int gridscanIndex = archive->index().gridscanIndex().value();
    const Location location = archive->index().location();
    const std::set<ImageIdentifier> contents = m_archive.allAvailableContents();
    const std::set<ImageIdentifier> arrays = m_archive.allAvailableArrays();
    const MipSettings settings = m_archive.index().mipSettings();
    for (std::size_t i = 0; i < frames; ++i) {
        const offline::Seconds time = archive->indexToFrame(i);
        // Only a stored volume can give a projection; a frame without one (fluorescence only)
        // has none to complete.
        if (!archive->hasFrameData<framedata::RIVol>(time))
            continue;
        // The cycle of the frame's own annotations: with RI volumes taken every few cycles, the
        // frame's position in the file is not its cycle.
        const int cycle = archive->defaultFrameDataAnnotations<framedata::RIVol>(time).cycleNumber().value();
        const FrameIdentifier frame(CycleId(cycle), location, gridscanIndex);
        if (contents.count(storage::xvol::riPreviewId(frame)) > 0 && arrays.count(storage::xvol::maxProjId(frame)) > 0)
            continue;
        apiLog()->info("{}:{} MIP and/or preview missing for {} volfile", ZV_HERE, m_currentFile->string());
        const std::unique_ptr<framedata::IVolumeReducer> reducer =
            framedata::createVolumeReducer(framedata::VolumeReducerType::MaxProj);
        const storage::FrameAccessor accessor(&m_fileManager, time, false, true);
        const framedata::RIPlane projection = reducer->process(accessor.riVol(), settings);
        if (!answerOf(m_archive.storeMaxProjAndPreview(frame, projection, true), "store a maximum projection",
                      *m_failure))
            return false;
    }
    if (m_archive.hasUnsavedData())
        return answerOf(m_archive.save(false), "save", *m_failure);
    return true;
}

void OfflineReconstructionXVol::setProgress(int fileProgress)
{
    const int files = static_cast<int>(m_volFiles.size());
    const int file = static_cast<int>(m_currentFile - m_volFiles.cbegin());
    m_future.setProgressValue((file * 100 + fileProgress) / files);
}

QFuture<void> OfflineReconstructionXVol::recordAcquisitionSize()
{
    std::error_code error;
    double size = 0.0;
    const std::uintmax_t archiveSize = std::filesystem::file_size(m_archive.path().string(), error);
    if (!error)
        size += static_cast<double>(archiveSize);
    if (!m_volFiles.empty()) {
        // The folder is walked by its resolved name, and only when that stays by the archive.
        const fs::path archiveFolder = folderOf(m_archive.path());
        const fs::path volFolder = folderOf(m_volFiles.front());
        boost::system::error_code resolveError;
        const fs::path resolved = fs::canonical(volFolder, resolveError);
        if (!resolveError && resolvesWithin(archiveFolder, volFolder, true))
            size += sizeOfFilesBelow(resolved.string());
    }
    const fs::path workingDir = getWorkingDir(m_archive.path());
    if (isRealFolder(workingDir))
        size += sizeOfFilesBelow(workingDir.string());
    return m_archive.updateAcquisitionSize(size);
}

} // namespace zv::api
