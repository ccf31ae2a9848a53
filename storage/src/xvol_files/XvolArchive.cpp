#include "storage/xvol_files/XvolArchive.h"

#include "storage/LogAndThrow.h"
#include "storage/utils/FloatArrayCompression.h"
#include "storage/utils/ImageConversions.h"
#include "storage/xvol_files/XvolLayout.h"
#include "xvol_files/impl/XvolArchiveImpl.h"

#include <framestore/processing/FrameDataUtils.h>
#include <logging/Guard.h>
#include <logging/Logger.h>
#include <memory/ManagedCPUArray.h>
#include <memory/UnmanagedConstArray.h>
#include <zvtools/Exception.h>

#include <boost/filesystem/operations.hpp>

#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace fs = boost::filesystem;

namespace zv::storage {

namespace {

auto storageLogger()
{
    return logger::getLogger("Storage");
}

/// Where the annotation JSON of an array entry starts: the end of its fpzip stream. A decoder
/// that reads through a buffered stream may report the bytes it buffered rather than the bytes
/// the stream holds; the stream is then measured by compressing the decoded values again, which
/// gives the same bytes (lossless and deterministic).
std::size_t streamLength(const QByteArray& bytes, std::size_t reported, const float* values,
                         const ArrayDimensions& dims)
{
    if (reported < static_cast<std::size_t>(bytes.size()) && bytes[static_cast<qsizetype>(reported)] == '{')
        return reported;
    memory::ManagedCPUArray<unsigned char, 1> scratch({dims[0] * dims[1] * dims[2] * dims[3] * sizeof(float) + 32});
    return compressArray(values, dims, scratch, 0);
}

} // namespace

XvolArchive::XvolArchive(const fs::path& path, const AssayIndex& index)
    : m_impl(std::make_unique<XvolArchiveImpl>(path))
{
    m_impl->createFile(index);
}

XvolArchive::XvolArchive(const fs::path& path, open_mode mode) : m_impl(std::make_unique<XvolArchiveImpl>(path))
{
    m_impl->openFile(mode);
}

XvolArchive::~XvolArchive()
{
    // The journal stays for the next opening, which replays it.
    logger::guard("Storage", ZV_HERE,
                  "The lists of " + m_impl->m_archivePath.string() + " could not be written at closing",
                  [this] { m_impl->foldListsIntoWorkingDirectory(); });
    try {
        m_impl->m_folderAccessor.reset();
        const fs::path& workdir = m_impl->m_workingDirectory;
        if (fs::is_directory(fs::symlink_status(workdir)) && fs::is_empty(workdir))
            fs::remove(workdir);
    } catch (...) {
        // Nothing may leave a destructor; an undeleted empty folder is harmless.
    }
}

fs::path XvolArchive::path() const
{
    return m_impl->m_archivePath;
}

const AssayIndex& XvolArchive::index() const
{
    return *m_impl->m_index;
}

const CalibQualitiesList& XvolArchive::getCalibQualities() const
{
    return m_impl->m_calibQualities;
}

bool XvolArchive::canWrite() const
{
    return m_impl->canWrite();
}

bool XvolArchive::hasUnsavedData() const
{
    return !m_impl->m_unsavedFiles.empty() || m_impl->hasJournaledLists();
}

std::uint64_t XvolArchive::sizeOnDisk() const
{
    std::uint64_t size = m_impl->m_zipAccessor->sizeOnDisk();
    if (m_impl->m_folderAccessor)
        size += m_impl->m_folderAccessor->sizeOnDisk();
    return size;
}

std::set<ImageIdentifier> XvolArchive::allAvailableArrays() const
{
    return m_impl->m_availableArrays;
}

std::set<ImageIdentifier> XvolArchive::allAvailableContents() const
{
    return m_impl->m_availableContents;
}

XvolArchive::Preview XvolArchive::riPreview(const FrameIdentifier& frame) const
{
    return m_impl->readImage(xvol::riPreviewId(frame));
}

XvolArchive::Preview XvolArchive::fluoPreview(const FrameIdentifier& frame, FluoChannel channel) const
{
    return m_impl->readImage(xvol::fluoPreviewId(frame, channel));
}

framedata::RIPlane XvolArchive::maxProj(const FrameIdentifier& frame) const
{
    QByteArray bytes = m_impl->readCompressedArray(xvol::maxProjId(frame));
    const memory::UnmanagedConstArray<unsigned char, 1> input(
        {static_cast<std::size_t>(bytes.size())}, reinterpret_cast<const unsigned char*>(bytes.constData()));
    const ArrayDimensions dims = compressedDimensions(input);
    // The decoder writes every value the stream declares: a stream of more than one plane would
    // run past a plane's buffer.
    if (dims[2] != 1 || dims[3] != 1) {
        logAndThrow<RuntimeError>(
            ZV_HERE, "The stored projection " + framedata::utils::makeUniqueName(xvol::maxProjId(frame)).toStdString()
                         + " declares " + std::to_string(dims[0]) + " x " + std::to_string(dims[1]) + " x "
                         + std::to_string(dims[2]) + " x " + std::to_string(dims[3]) + " values, not one plane");
    }
    const std::size_t first = dims[1];
    const std::size_t second = dims[0];
    if (first * second == 0)
        throw std::logic_error("Empty arrays are not supported");
    auto values = std::make_unique<float[]>(first * second);
    const std::size_t used = streamLength(bytes, decompressArray(input, values.get(), dims), values.get(), dims);
    const auto group = m_impl->readCompressedAnnotations(bytes, used);
    if (!group)
        throw std::logic_error("The annotations of the stored projection are not a record");
    return framedata::RIPlane({static_cast<int>(first), static_cast<int>(second)}, std::move(values),
                              annotations::RIPlane(*group));
}

bool XvolArchive::storeMaxProjAndPreview(const FrameIdentifier& frame, const framedata::RIPlane& projection,
                                         bool forceUpdate)
{
    QFuture<QByteArray> preview;
    try {
        const ImageIdentifier previewId = xvol::riPreviewId(frame);
        const ImageIdentifier arrayId = xvol::maxProjId(frame);
        // A preview stored without its array is the trace of an earlier failed call: only the
        // array is missing, so the frame is completed rather than refused.
        const bool halfStored = !forceUpdate && m_impl->m_availableContents.count(previewId) != 0
                                && m_impl->m_availableArrays.count(arrayId) == 0;
        if (!halfStored) {
            if (!m_impl->admitPreview(previewId, forceUpdate))
                return false;
            // The picture and its PNG are made on the pool while this thread compresses the array.
            preview = QtConcurrent::run(
                [&projection] { return xvol::previewEntry(asQImage(projection), projection.annotations()); });
        }
        const auto& dims = projection.dims();
        const std::size_t count = static_cast<std::size_t>(std::max(dims[0], 0)) * std::max(dims[1], 0);
        if (projection.data() == nullptr || count == 0)
            throw std::logic_error("Empty arrays are not supported");
        memory::ManagedCPUArray<unsigned char, 1> buffer({count * sizeof(float) + 32});
        const std::size_t length = compressArray(
            projection.data(), {static_cast<std::size_t>(dims[1]), static_cast<std::size_t>(dims[0]), 1, 1}, buffer, 0);
        if (!halfStored)
            m_impl->storeEncodedPreview(previewId, preview.result(), projection.annotations().timepoint().value());
        const memory::UnmanagedConstArray<unsigned char, 1> compressed({length}, buffer.data());
        return m_impl->storeCompressedArray(arrayId, compressed, projection.annotations(), forceUpdate);
    } catch (const std::exception& e) {
        // The preview's task reads the projection: it must end before the projection may go.
        preview.waitForFinished();
        storageLogger()->error("{}:{} Could not store image. Error message {}", ZV_HERE, e.what());
        // A failed write is no refusal: its own text (the file, the system's reason) goes on.
        throw;
    }
}

bool XvolArchive::storeFluoPreview(const FrameIdentifier& frame, FluoChannel channel, const Preview& preview)
{
    return m_impl->storeImage(xvol::fluoPreviewId(frame, channel), preview, false);
}

bool XvolArchive::storeWhiteLightPreview(const FrameIdentifier& frame, const Preview& preview)
{
    return m_impl->storeImage(xvol::whiteLightId(frame), preview, false);
}

void XvolArchive::storeCalibQuality(int cycle, const Location& location, CalibrationQuality quality)
{
    m_impl->storeCalibQuality(cycle, location, quality);
}

void XvolArchive::storeFocusQuality(int cycle, const Location& location, FocusQuality quality)
{
    m_impl->storeFocusQuality(cycle, location, quality);
}

void XvolArchive::storeLastKnownCycle(int cycle)
{
    m_impl->storeLastKnownCycle(cycle);
}

void XvolArchive::storePauseInfo(const acquisition::PauseInformation& pause)
{
    m_impl->storePauseInfo(pause);
}

XvolArchive::Seconds XvolArchive::findLastTimepoint()
{
    return m_impl->findLastTimepoint();
}

bool XvolArchive::xvolIsComplete() const
{
    return m_impl->xvolIsComplete();
}

bool XvolArchive::save()
{
    XvolArchiveImpl& impl = *m_impl;
    try {
        // Rethrown first: an error left by an earlier background write must not pass for success.
        impl.m_notifier.rethrowLastException();
        impl.writeListsToArchive();
        while (!impl.m_unsavedFiles.empty()) {
            const fs::path path = *impl.m_unsavedFiles.begin();
            impl.m_zipAccessor->writeFile(impl.m_folderAccessor->readFile(path), path);
            impl.m_notifier.rethrowLastException();
            // Only a document the archive now holds leaves the working directory.
            impl.m_folderAccessor->rmFile(path);
            impl.m_unsavedFiles.erase(impl.m_unsavedFiles.begin());
        }
        return true;
    } catch (const std::exception&) {
        // The accessors have logged the failure; the caller sees false and may save again.
        return false;
    }
}

void XvolArchive::allVolsHaveBeenProcessed()
{
    if (!index().allDataReconstructed().value() && xvolIsComplete()) {
        m_impl->m_index->allDataReconstructed().setValue(true);
        m_impl->writeIndexToDisk();
    }
}

void XvolArchive::unprocessedDataStoredInVols()
{
    if (index().allDataReconstructed().value()) {
        m_impl->m_index->allDataReconstructed().setValue(false);
        m_impl->writeIndexToDisk();
    }
}

void XvolArchive::markAutoExtractAsFinished()
{
    auto& enabled = m_impl->m_index->setupMetadata().autoextractOptions().enabled();
    if (enabled.value()) {
        enabled.setValue(false);
        m_impl->writeIndexToDisk();
    }
}

void XvolArchive::updateAcquisitionSize(double size)
{
    m_impl->m_index->acquisitionSize().setValue(size);
    m_impl->writeIndexToDisk();
}

void XvolArchive::updateFrameCount(const std::map<std::uint64_t, std::uint64_t>& counts)
{
    auto& vols = m_impl->m_index->volMetaData();
    for (const auto& [position, count] : counts) {
        if (position >= vols.size())
            throw std::out_of_range("invalid vector subscript");
        vols[static_cast<std::size_t>(position)].numberOfFrames().setValue(static_cast<int>(count));
    }
    m_impl->writeIndexToDisk();
}

void XvolArchive::updateUserNotes(const std::string& notes)
{
    auto& userNotes = m_impl->m_index->setupMetadata().userNotes();
    if (userNotes.value() != notes) {
        userNotes.setValue(notes);
        m_impl->writeIndexToDisk();
    }
}

} // namespace zv::storage
