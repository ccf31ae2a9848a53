/*
 * Serves an acquisition archive that lives in two places: the archive proper, reached through
 * m_main, and a working directory with separate stores for unsaved files and for holograms. create
 * or open sets these up, the put methods hand in files together with their index records, save
 * copies the working files into the archive, and close drops the stores and indexes, after which
 * calls that need the index throw. The state sits in one VolArchiveImpl guarded by m_mutex: its
 * methods ending in RequiresLock are called here with the mutex held, those ending in Locking
 * without it.
 */
#include "storage/vol_files/VolArchive.h"

#include "storage/LogAndThrow.h"
#include "storage/accessors/AccessorFactory.h"
#include "storage/accessors/FolderAccessor.h"
#include "storage/accessors/ZipAccessor.h"
#include "storage/vol_files/FrameNames.h"
#include "vol_files/impl/VolArchiveImpl.h"

#include <definitions/sarnik/zv_paths.h>
#include <framestore/serialization/tiffutils.h>
#include <logging/Logger.h>
#include <zvtools/Events.h>
#include <zvtools/Exception.h>
#include <zvtools/JsonSerializer.h>

#include <QCoreApplication>
#include <QObject>

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <climits>
#include <cmath>

namespace zv::storage {

namespace {

auto storageLogger()
{
    return logger::getLogger("Storage");
}

// Rounds instead of cutting off, so 2.9996 s gives 3000 where a plain cast would give 2999. The
// result only goes into messages here; frames are looked up by the time itself.
long long milliseconds(std::chrono::duration<double> time)
{
    return std::llround(time.count() * 1000.0);
}

// Records hold their type as text. StringToFrameDataType, despite its name, turns the enum value
// into that text here, so two strings are compared. Both putRawFile overloads pass the answer on
// with the bytes they write.
bool isHologram(const AcquiredFile& file)
{
    return file.frameDataType().value() == StringToFrameDataType(FrameDataType::HologramStack);
}

} // namespace

VolArchive::VolArchive(const boost::filesystem::path& path) : m_impl(std::make_unique<VolArchiveImpl>(path))
{
    storageLogger()->trace("{}:{} Creating an acquisition archive at path {}", ZV_HERE, path.string());
}

// Defined here because the unique_ptr needs the complete VolArchiveImpl to destroy it.
VolArchive::~VolArchive() = default;

void VolArchive::create(const MicroscopeDescription& microscope, const AcquisitionSettings& acquisitionSettings,
                        const AlgorithmSettings& algorithmSettings, const HardwareAutofocusSettings& hwafSettings)
{
    // A caller without a location still passes one on: both well numbers at INT_MAX, a default
    // position and a grid scan index of -1, so both overloads run the same creation.
    const Location location(WellAddress(INT_MAX, INT_MAX, ""), Position(), 0, "location", "Location");
    create(microscope, acquisitionSettings, algorithmSettings, hwafSettings, location, -1);
}

void VolArchive::create(const MicroscopeDescription& microscope, const AcquisitionSettings& acquisitionSettings,
                        const AlgorithmSettings& algorithmSettings, const HardwareAutofocusSettings& hwafSettings,
                        const Location& location, int gridscanIndex)
{
    m_impl->create(microscope, acquisitionSettings, algorithmSettings, hwafSettings, location, gridscanIndex);
}

// The steps build on each other: the archive's accessor is made and opened, the working directory
// is set up for the same mode, and only then is the acquisition read. An archive never saved has
// its index only in the unsaved folder, so reading before the working directory is ready would
// find nothing.
void VolArchive::open(open_mode mode, QObject* /*receiver*/)
{
    if (mode == CREATE)
        logAndThrow<LogicError>(ZV_HERE, "Archive cannot be opened with that mode.");
    auto& e = *m_impl;
    std::lock_guard lock(e.m_mutex);
    // An archive never saved is only its working directory (a writer killed before its first
    // frame): that one opens. Otherwise a missing path would fail later, on a missing index.
    boost::system::error_code error;
    // With the error code, status does not throw. A path that exists but cannot be examined gets
    // another type than file_not_found, so it does not count as missing and the accessor below
    // meets the real problem.
    const bool missing = boost::filesystem::status(e.m_path, error).type() == boost::filesystem::file_not_found;
    if (missing && !FolderAccessor::hasIndexFile(getWorkingDir(e.m_path) / "unsaved"))
        logAndThrow<InvalidArgument>(ZV_HERE, "File " + e.m_path.string() + " doesn't exist.");
    e.m_main = accessorFactory(e.m_path, e.m_notifier.get(), mode);
    e.m_main->open(mode);
    e.setupWorkingDirectoryRequiresLock(mode);
    e.readAcquisitionFromDiskRequiresLock();
    // The index's text grows with the frames: made only when it is logged.
    if (const auto log = storageLogger(); log->should_log(spdlog::level::trace))
        log->trace("{}:{} {}", ZV_HERE, e.m_index->str());
}

// Copies first and deletes last. Until the copies are made and the notifier has no error to throw,
// the unsaved folder and the list of working files stay, so a save that throws on the way can be
// repeated. It needs an archive created or opened for writing.
void VolArchive::save(QObject* receiver)
{
    auto& e = *m_impl;
    std::lock_guard lock(e.m_mutex);
    storageLogger()->debug("{}:{} Saving archive", ZV_HERE);
    if (!e.m_unsaved)
        logAndThrow<RuntimeError>(ZV_HERE, "Archive not created yet");
    if (e.isOpenInReadOnlyRequiresLock())
        logAndThrow<LogicError>(ZV_HERE, "Archive cannot be saved as it was loaded read-only");
    // The index files first, the root index straight into the archive: what is copied below is
    // then complete, and the journal is gone. The progress counts them as one step and each
    // working file copied as one more.
    const bool indexes = e.hasUnwrittenIndexesRequiresLock();
    if (indexes)
        e.writeIndexesRequiresLock(true);
    else
        e.m_journal->remove();
    // With unwritten indexes and three working files there are four steps, reported as 25, 50, 75
    // and 100 percent. With neither, steps is 0, but stepDone is then not called, so nothing is
    // divided by it.
    const int steps = (indexes ? 1 : 0) + static_cast<int>(e.m_unsavedFiles.size());
    int done = 0;
    const auto stepDone = [&] {
        ++done;
        // Qt owns a posted event and deletes it. The receiver handles it later from its own event
        // loop, not inside this call, so its handler does not run under the mutex held here.
        if (receiver)
            QCoreApplication::postEvent(receiver, new ProgressEvent(100 * done / steps, QString(), QString(), false));
    };
    if (indexes)
        stepDone();
    for (const auto& file : e.m_unsavedFiles) {
        e.m_main->writeFile(e.m_unsaved->readFile(file), file);
        stepDone();
    }
    // An error the notifier has kept is thrown here at the latest: past this line the working
    // copies are deleted.
    e.m_notifier->rethrowLastException();
    const auto workdir = getWorkingDir(e.m_path);
    // The store is closed and released before its folder goes, and a fresh one is made afterwards,
    // because later writes, sizeOnDisk and the next save need m_unsaved to be set.
    e.m_unsaved->close();
    e.m_unsaved.reset();
    boost::filesystem::remove_all(workdir / "unsaved");
    e.m_unsaved = e.m_workdir->subAccessor("unsaved");
    // The directory check comes first since is_empty throws on a missing path. A working directory
    // that still holds something, such as a holograms folder, stays.
    if (boost::filesystem::is_directory(workdir) && boost::filesystem::is_empty(workdir))
        boost::filesystem::remove(workdir);
    e.m_unsavedFiles.clear();
    // Told before the receiver hears of it: a log shows whether a save that began has ended.
    storageLogger()->debug("{}:{} Saved archive", ZV_HERE);
    if (receiver)
        QCoreApplication::postEvent(receiver, new DoneEvent(true));
}

// Without discardChanges the unsaved folder stays on disk, so its files outlive the closing. With
// it, the journal and that folder are both removed and the indexes are not written.
void VolArchive::close(bool discardChanges)
{
    auto& e = *m_impl;
    std::lock_guard lock(e.m_mutex);
    // Settled before anything is closed, since it asks the archive's accessor whether it is open.
    // A read-only archive gets neither its journal removed nor its indexes written.
    const bool writable = e.m_main && e.m_main->isOpen() && !e.isOpenInReadOnlyRequiresLock();
    if (writable && discardChanges) {
        e.m_journal->remove();
    } else if (writable && e.hasUnwrittenIndexesRequiresLock()) {
        try {
            e.writeIndexesRequiresLock();
        } catch (const std::exception& error) {
            // Closing goes on: the journal keeps every file for the next open.
            storageLogger()->error("{}:{} The indexes of {} could not be written at closing: {}", ZV_HERE,
                                   e.m_path.string(), error.what());
        }
    }
    if (e.m_main)
        e.m_main->close();
    if (discardChanges)
        boost::filesystem::remove_all(getWorkingDir(e.m_path) / "unsaved");
    // The hologram and unsaved stores were made from the working directory's accessor by
    // subAccessor, so they are closed before it. Any of the three may be null when the archive was
    // never opened.
    for (auto* store : {e.m_holograms.get(), e.m_unsaved.get(), e.m_workdir.get()}) {
        if (store && store->isOpen())
            store->close();
    }
    e.m_unsavedFiles.clear();
    e.m_hologramFiles.clear();
    // The null pointers left from here on are what other calls test: save and sizeOnDisk then
    // throw that the archive is not created yet, and index does the same once m_index is gone.
    e.m_holograms.reset();
    e.m_unsaved.reset();
    e.m_workdir.reset();
    e.m_frames.clear();
    e.m_positions.clear();
    e.m_unwrittenFrames.clear();
    e.dropKeptTextsRequiresLock();
    e.m_indexUnwritten = false;
    e.m_journal.reset();
    e.m_index.reset();
    e.m_mdsForm = false;
}

// Changes the flag alone: no hologram already written is moved.
void VolArchive::setHologramPlacement(HologramPlacement placement)
{
    std::lock_guard lock(m_impl->m_mutex);
    m_impl->m_hologramsInside = placement == HologramPlacement::Inside;
}

boost::filesystem::path VolArchive::path() const
{
    return m_impl->m_path;
}

// Adds up the archive, the hologram store and the unsaved store, so data waiting for a save is
// counted too.
std::uint64_t VolArchive::sizeOnDisk() const
{
    auto& e = *m_impl;
    std::lock_guard lock(e.m_mutex);
    if (!e.m_main || !e.m_holograms || !e.m_unsaved)
        logAndThrow<RuntimeError>(ZV_HERE, "Archive not created yet");
    return e.m_main->sizeOnDisk() + e.m_holograms->sizeOnDisk() + e.m_unsaved->sizeOnDisk();
}

bool VolArchive::isOpenInReadOnly() const
{
    std::lock_guard lock(m_impl->m_mutex);
    return m_impl->isOpenInReadOnlyRequiresLock();
}

// Both parts are needed: the indexes can lag behind even when no working file waits to be copied.
bool VolArchive::hasUnsavedData() const
{
    std::lock_guard lock(m_impl->m_mutex);
    return !m_impl->m_unsavedFiles.empty() || m_impl->hasUnwrittenIndexesRequiresLock();
}

// The reference leads into the archive's own index: it shows later changes and ends with close,
// which destroys the index. Copy what must last longer.
const AcquisitionIndex& VolArchive::index() const
{
    if (!m_impl->m_index)
        logAndThrow<RuntimeError>(ZV_HERE, "Index not created yet");
    return *m_impl->m_index;
}

void VolArchive::updateIndex(const AcquisitionIndex& index)
{
    auto& e = *m_impl;
    std::lock_guard lock(e.m_mutex);
    storageLogger()->trace("{}:{} updating acquisition index", ZV_HERE);
    if (!e.m_index)
        logAndThrow<RuntimeError>(ZV_HERE, "Index not created yet");
    // The engine's view: an archive read in the newer form is read-only too, and never gets an
    // index of the older form written into its working directory.
    if (e.isOpenInReadOnlyRequiresLock())
        logAndThrow<LogicError>(ZV_HERE, "Archive was loaded read-only");
    *e.m_index = index;
    e.writeIndexesRequiresLock();
}

// Returns a copy made under the lock, so the caller may keep it while the archive goes on
// changing.
FrameIndex VolArchive::frameIndex(Seconds time)
{
    std::lock_guard lock(m_impl->m_mutex);
    return m_impl->frameRequiresLock(time);
}

void VolArchive::updateFrameIndex(const FrameIndex& record)
{
    auto& e = *m_impl;
    std::lock_guard lock(e.m_mutex);
    if (!e.m_index)
        logAndThrow<RuntimeError>(ZV_HERE, "Index not created yet");
    if (e.isOpenInReadOnlyRequiresLock())
        logAndThrow<LogicError>(ZV_HERE, "Archive was loaded read-only");
    const Seconds time = record.description().time().value();
    storageLogger()->trace("{}:{} updating frame index at time {}", ZV_HERE, milliseconds(time));
    FrameIndex& held = e.ensureFrameInAcquisitionIndexRequiresLock(time);
    e.m_index->computables().clear();
    // The description is held twice, in the root index's frame list and in the frame's own record,
    // and both must be replaced to agree. The call above makes sure the frame exists, so at finds
    // its position.
    e.m_index->frames()[e.m_positions.at(time)] = record.description();
    held = record;
    // A whole record replaced is no single file the journal could hold: the indexes are written.
    e.m_unwrittenFrames.insert(time);
    e.m_indexUnwritten = true;
    e.writeIndexesRequiresLock();
}

std::uint64_t VolArchive::frameCount() const
{
    return m_impl->frameCount();
}

// A time without a frame throws, since at does not insert. requireFrame gives the same refusal
// with a readable message.
std::uint64_t VolArchive::frameToIndex(Seconds time) const
{
    std::lock_guard lock(m_impl->m_mutex);
    return m_impl->m_positions.at(time);
}

// The reverse of frameToIndex, with positions counted from 0: of three frames, 0 to 2 are valid
// and 3 throws. An archive without an index throws the same out_of_range.
VolArchive::Seconds VolArchive::indexToFrame(std::uint64_t position)
{
    std::lock_guard lock(m_impl->m_mutex);
    if (!m_impl->m_index || position >= m_impl->m_index->frames().size())
        throw std::out_of_range("frame position beyond the frame list");
    return m_impl->m_index->frames()[position].time().value();
}

bool VolArchive::hasFrame(Seconds time) const
{
    std::lock_guard lock(m_impl->m_mutex);
    return m_impl->m_positions.count(time) > 0;
}

// FrameAccessor::setFrame relies on this throw to go back to its previous cache. The message gives
// the time in milliseconds, 12500 for 12.5 s.
void VolArchive::requireFrame(Seconds time) const
{
    if (!hasFrame(time))
        logAndThrow<LogicError>(ZV_HERE, "No frame at time " + std::to_string(milliseconds(time)));
}

FramesContentMap VolArchive::framesContent()
{
    return m_impl->framesContent();
}

const FrameDescription& VolArchive::framesContent(Seconds time) const
{
    return m_impl->framesContent(time);
}

// Lists the times of frames that have holograms but no refractive index volume yet, in frame
// order. The mutex is taken anew by the calls inside and not held over the loop, so the list is no
// snapshot of one moment.
std::vector<VolArchive::Seconds> VolArchive::pendingFrames(int first, int last)
{
    std::vector<Seconds> pending;
    const auto count = static_cast<long long>(frameCount());
    if (count == 0)
        return pending;
    long long from = first > 0 ? first : 0;
    // Both ends are included, and a negative last means the final frame. With five frames, -3 and
    // -1 cover positions 0 to 4, and 2 and 3 cover just those two. A first beyond last gives an
    // empty list; a last of 7 ends in the out_of_range of indexToFrame.
    long long to = last < 0 ? count - 1 : last;
    for (long long i = from; i <= to; ++i) {
        const Seconds time = indexToFrame(static_cast<std::uint64_t>(i));
        const FrameDescription& description = framesContent(time);
        if (!description.hasRiVol().value() && description.hasHolograms().value())
            pending.push_back(time);
    }
    return pending;
}

void VolArchive::putFrameData(const SerializableData& data, bool processed, SerializeFormat::format_t format,
                              std::string fileName)
{
    m_impl->putDataLocking(data, processed, false, format, std::move(fileName));
}

// Differs from putFrameData only in the third argument, true here.
void VolArchive::putFrameDataAtRoot(const SerializableData& data, bool processed, SerializeFormat::format_t format,
                                    std::string fileName)
{
    m_impl->putDataLocking(data, processed, true, format, std::move(fileName));
}

void VolArchive::putRawFile(const AcquiredFile& file, const QByteArray& bytes)
{
    auto& e = *m_impl;
    std::lock_guard lock(e.m_mutex);
    if (!e.m_index)
        logAndThrow<RuntimeError>(ZV_HERE, "Index not created yet");
    // The record's path is outside input: refused before it is recorded.
    e.checkRecordPathRequiresLock(file.path().value());
    e.m_index->files().push_back(file);
    e.m_index->computables().clear();
    e.m_indexUnwritten = true;
    e.writeIndexesRequiresLock();
    // A root file belongs to no frame, so its record went into the root index above and no frame
    // record is touched.
    e.writeToArchiveRequiresLock(file.path().value(), bytes, isHologram(file));
}

void VolArchive::putRawFile(Seconds time, const AcquiredFile& file, const QByteArray& bytes)
{
    auto& e = *m_impl;
    std::lock_guard lock(e.m_mutex);
    if (!e.m_index)
        logAndThrow<RuntimeError>(ZV_HERE, "Index not created yet");
    // Worked out before the frame is ensured: if the record's path is refused here, no frame has
    // been added and no byte written.
    const auto path = e.framePathOfRecordRequiresLock(time, file.path().value());
    e.ensureFrameInAcquisitionIndexRequiresLock(time);
    // The bytes go first and the record after them, so a write that throws leaves no record of a
    // file that was not stored.
    e.writeToArchiveRequiresLock(path, bytes, isHologram(file));
    e.recordFrameFileRequiresLock(time, std::make_unique<AcquiredFile>(file));
}

QByteArray VolArchive::rawFileData(const AcquiredFile& file)
{
    return m_impl->istreamLocking(file.path().value());
}

QByteArray VolArchive::rawFileData(Seconds time, const AcquiredFile& file)
{
    boost::filesystem::path path;
    {
        // The lock covers only the path. Its block must end before istreamLocking, which is called
        // without the mutex throughout this code.
        std::lock_guard lock(m_impl->m_mutex);
        path = m_impl->framePathOfRecordRequiresLock(time, file.path().value());
    }
    return m_impl->istreamLocking(path);
}

void VolArchive::removeFrameData(const AcquiredFile& file)
{
    auto& e = *m_impl;
    std::lock_guard lock(e.m_mutex);
    if (!e.m_index)
        logAndThrow<RuntimeError>(ZV_HERE, "Index not created yet");
    // There is no time parameter: the timepoint in the file's annotations picks the frame, so it
    // must be the one the file was stored under.
    const Seconds time = file.annotations().timepoint().value();
    const auto path = e.framePathOfRecordRequiresLock(time, file.path().value());
    FrameIndex& record = e.frameRequiresLock(time);
    record.removeFile(file);
    e.m_unwrittenFrames.insert(time);
    e.m_indexUnwritten = true;
    // erase both tests and unregisters: it returns 0 for a file that is not in the hologram store.
    // When the last hologram goes, its folder goes too, and a new store is made at once because
    // sizeOnDisk and later calls expect m_holograms to be set.
    if (e.m_hologramFiles.erase(path) > 0) {
        e.m_holograms->rmFile(path);
        if (e.m_hologramFiles.empty()) {
            e.m_holograms->close();
            e.m_holograms.reset();
            boost::filesystem::remove_all(getWorkingDir(e.m_path) / "holograms");
            e.m_holograms = e.m_workdir->subAccessor("holograms");
        }
    }
    if (e.m_unsavedFiles.erase(path) > 0)
        e.m_unsaved->rmFile(path);
    e.removeFileFromFrameRequiresLock(time, file);
    // A removal is no line of the journal: the indexes are written now, without the file. While
    // the root index is the only working file, it goes into the archive with the frame's record,
    // as a save leaves it: an archive closed without saving then lists what it holds, not the
    // removed file; and a zip archive drops the entry in that same change, its directory written
    // once for the whole removal, with no durable working copy of the index made to be copied.
    const bool indexAlone = std::all_of(e.m_unsavedFiles.begin(), e.m_unsavedFiles.end(),
                                        [](const auto& unsaved) { return unsaved == "index.json"; });
    // A writable zip is left alone here and gets the path with the index write below. A folder
    // archive, or a zip opened read-only, takes the rmFile branch.
    const bool zip = dynamic_cast<ZipAccessor*>(e.m_main.get()) != nullptr && !e.isOpenInReadOnlyRequiresLock();
    if (!zip) {
        try {
            e.m_main->rmFile(path);
        } catch (const RuntimeError&) {
            // Not in the archive (a hologram kept outside it, say): nothing to remove there.
        }
    }
    // The first argument is the flag with which save writes the root index straight into the
    // archive. It is true when the set of working files is empty or holds index.json alone, and
    // false once any other file waits there.
    e.writeIndexesRequiresLock(indexAlone, zip ? &path : nullptr);
}

void VolArchive::storeCalibQuality(int cycle, const Location& location, CalibrationQuality quality)
{
    m_impl->storeCalibQuality(cycle, location, quality);
}

void VolArchive::storeFocusQuality(int cycle, const Location& location, FocusQuality quality)
{
    m_impl->storeFocusQuality(cycle, location, quality);
}

std::vector<PostProcessingData> VolArchive::acquisitionData()
{
    return m_impl->acquisitionData();
}

AcquiredFileList VolArchive::frameFiles(Seconds time) const
{
    std::lock_guard lock(m_impl->m_mutex);
    return m_impl->frameRequiresLock(time).files();
}

boost::filesystem::path VolArchive::framePathOfRecord(Seconds time, const std::string& recordPath) const
{
    std::lock_guard lock(m_impl->m_mutex);
    return m_impl->framePathOfRecordRequiresLock(time, recordPath);
}

// The path counts from the archive's root: a root record's path serves as it stands, a frame
// record's path must first go through framePathOfRecord.
QByteArray VolArchive::fileBytes(const boost::filesystem::path& path) const
{
    return m_impl->istreamLocking(path);
}

bool VolArchive::hasFile(FrameDataType type, Seconds time) const
{
    return m_impl->hasFileLocking(type, time);
}

AcquiredFile VolArchive::defaultFile(FrameDataType type, Seconds time) const
{
    return m_impl->defaultFileLocking(type, time);
}

// Returns the decoded post-processing documents in index order and skips files of other types. One
// document that cannot be read or decoded fails the whole call; no partial list is returned.
std::vector<PostProcessingData> VolArchiveImpl::acquisitionData()
{
    AcquiredFileList files;
    {
        std::lock_guard lock(m_mutex);
        if (!m_index)
            logAndThrow<LogicError>(ZV_HERE, "Index not created yet");
        // Copied under the lock so that the loop can read file after file without it, and changes
        // to the index meanwhile do not disturb the iteration.
        files = m_index->files();
    }
    std::vector<PostProcessingData> result;
    const std::string typeName = StringToFrameDataType(FrameDataType::PostProcessing);
    for (const auto& file : files) {
        if (file.frameDataType().value() != typeName)
            continue;
        try {
            const QByteArray bytes = istreamLocking(file.path().value());
            result.push_back(PostProcessingData::unserialize(
                bytes, SerializeFormat::formatFromString(file.serializeFormat().value()), file.annotations()));
        } catch (const RuntimeError& error) {
            // A document the archive cannot give back, or whose bytes do not decode: the archive
            // is damaged there, as for a frame.
            logAndThrow<framedata::CorruptFile>(ZV_HERE, "Corrupt acquisition data in " + file.path().value() + ": "
                                                             + error.what());
        }
    }
    return result;
}

} // namespace zv::storage
