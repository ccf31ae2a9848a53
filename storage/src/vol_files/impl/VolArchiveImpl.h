#pragma once

// The engine behind one .vol acquisition archive: its stores (the archive itself and the working
// directory beside it), the acquisition index, the frame records and the archive mutex. It owns
// the archive's layout: which file lies where and when each index file is written.
//
// Writing a frame file does not rewrite the index files: the root index grows with the frame
// count, and rewriting it (and the frame's record) for every file made the cost of a frame grow
// with the acquisition. The file's record goes as one line into the working directory's journal
// instead; the frame records and the root index are written when the journal has grown past the
// size of the index, at save, at close (unless changes are discarded), and at once when a record
// is replaced as a whole or a file is removed. Opening an archive replays the journal, so a
// writer killed at any moment loses no file whose journal line was complete.
//
// The text of each file entry of a frame record and of each frame description of the root index
// is kept once made: writing a record or the root index again makes only the texts of what
// changed since, and splices them with the kept ones into the same bytes a whole serialization
// gives.

#include "storage/accessors/Accessor.h"
#include "storage/accessors/EventNotifier.h"
#include "storage/accessors/FolderAccessor.h"
#include "storage/accessors/OpenMode.h"
#include "storage/accessors/ZipAccessor.h"
#include "storage/vol_files/VolArchive.h"
#include "vol_files/impl/IndexJournal.h"
#include "vol_files/impl/MdsConversion.h"
#include "storage/vol_files/index/AcquisitionIndex.h"
#include "storage/vol_files/index/CalibQualitiesList.h"
#include "storage/vol_files/index/ComputablesSource.h"
#include "storage/vol_files/index/FrameIndex.h"
#include "storage/vol_files/mds/index/AcquisitionIndex.h"

#include <definitions/acquisition/Quality.h>
#include <framestore/FileData.h>
#include <framestore/SerializableData.h>
#include <framestore/serialization/SerializeFormat.h>

#include <boost/filesystem/path.hpp>
#include <boost/optional.hpp>

#include <QByteArray>

#include <chrono>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zv::storage {

/// Operations ending in "Locking" take the archive mutex; those ending in "RequiresLock" must be
/// called with it held (the mutex is plain, never recursive). Every other operation says whether it
/// locks. One engine is used from many threads: frame writes, readers and quality stores at once.
class VolArchiveImpl : public ComputablesSource
{
public:
    using Seconds = std::chrono::duration<double>;
    /// A file entry of a frame record with its text. The entry is held, so that no other entry
    /// can take its address; the entries of a record are never changed in place (a changed file
    /// is a new entry), so a text found by the entry is the entry's text.
    struct KeptEntryText
    {
        std::shared_ptr<const Property> entry;
        QByteArray text;
    };

    explicit VolArchiveImpl(const boost::filesystem::path& path);
    VolArchiveImpl(const VolArchiveImpl&) = delete;
    VolArchiveImpl& operator=(const VolArchiveImpl&) = delete;
    ~VolArchiveImpl() override;

    /// A new archive at the path (a file left there is unlinked first; a folder is left alone) with
    /// a fresh working directory; its index starts in the "unsaved" store. Locks.
    void create(const MicroscopeDescription& microscope, const AcquisitionSettings& acquisitionSettings,
                const AlgorithmSettings& algorithmSettings, const HardwareAutofocusSettings& hwafSettings,
                const Location& location, int gridscanIndex);

    /// Opens the working directory and its "holograms" and "unsaved" stores, and lists what they
    /// hold (what a crashed run left is read in place of the archive's copies).
    void setupWorkingDirectoryRequiresLock(open_mode mode);
    /// The store a write of that path goes to; the choice is recorded in the unsaved or hologram set.
    Accessor* getAccessorToAddFile(const boost::filesystem::path& path, bool hologram);
    void writeToArchiveRequiresLock(const boost::filesystem::path& path, QByteArray bytes, bool hologram);
    /// The root index.json, into the "unsaved" store; at a save (intoArchive) into the archive
    /// itself, where the save would copy it, its working copy going once it is there.
    void writeIndexToArchiveRequiresLock(bool intoArchive = false);
    /// The root index's text, its size kept for the journal's threshold.
    QByteArray rootIndexTextRequiresLock();
    /// The working copy of the root index goes once the archive holds the index.
    void dropWorkingRootIndexRequiresLock();
    /// Every frame record changed since it was last written, then the root index (into the
    /// archive at a save); the journal goes once both are written. A zip archive drops the entry
    /// removed names (when not null) in the records' change.
    void writeIndexesRequiresLock(bool intoArchive = false, const boost::filesystem::path* removed = nullptr);
    /// Whether frame records or the root index hold changes not yet in their files.
    bool hasUnwrittenIndexesRequiresLock() const;
    /// The frame's index.json, into the archive.
    void writeFrameIndexRequiresLock(const FrameIndex& record);

    /// From "unsaved" when the path is there, else from "holograms", else from the archive.
    QByteArray istreamRequiresLock(const boost::filesystem::path& path) const;
    virtual QByteArray istreamLocking(const boost::filesystem::path& path) const;
    /// Serializes the data outside the mutex, writes the file and records it: a frame file in the
    /// frame record and the journal (recordFrameFileRequiresLock), a file at the root (atRoot) in
    /// the index's root file list, after which the index files are written.
    virtual void putDataLocking(const SerializableData& data, bool processed, bool atRoot,
                                SerializeFormat::format_t format, std::string fileName);
    /// A time without a frame gives false.
    virtual bool hasFileLocking(FrameDataType type, Seconds time) const;
    AcquiredFile defaultFileLocking(FrameDataType type, Seconds time) const override;
    FramesContentMap framesContentLocking() const override;

    /// The frame record of the time, read from the frame's index.json on first use.
    FrameIndex& frameRequiresLock(Seconds time) const;
    /// The record of the time: an existing frame's record (read from disk when not yet loaded),
    /// or a new frame appended to the index when the time has no frame position.
    FrameIndex& ensureFrameInAcquisitionIndexRequiresLock(Seconds time);
    void addFileToFrameRequiresLock(FrameIndex& record, const AcquiredFile& file);
    /// Lists the file in the frame's record (in place of an entry with the same path: one file,
    /// one entry), updates the frame's description and journals the entry; the index files are
    /// rewritten when the journal has grown past the root index.
    void recordFrameFileRequiresLock(Seconds time, std::unique_ptr<AcquiredFile> file);
    /// Before the archive's first frame: an index still at the placeholder of no well takes the
    /// frame's position (where the stage stood for it).
    void takePlaceOfFirstFrameRequiresLock(const Location& frame);
    /// Call after the file has left the frame record: the channel list is rebuilt from the
    /// remaining fluorescence entries.
    void removeFileFromFrameRequiresLock(Seconds time, const AcquiredFile& file);

    /// A copy of the frame list; locks.
    FramesContentMap framesContent();
    /// The description inside the index; valid until the frame list changes. Locks.
    const FrameDescription& framesContent(Seconds time) const;
    std::uint64_t frameCount() const;
    bool isOpenInReadOnlyRequiresLock() const;

    /// Reads index.json in either form (the newer one makes the archive read-only); the older
    /// form then takes in the files of the working directory's journal.
    void readAcquisitionFromDiskRequiresLock();
    FrameIndex& readFrameFromDiskRequiresLock(Seconds time, boost::optional<mds::AcquisitionIndex> mdsIndex) const;

    /// Both take the archive mutex.
    void storeCalibQuality(int cycle, const Location& location, CalibrationQuality quality);
    void storeFocusQuality(int cycle, const Location& location, FocusQuality quality);

    const boost::filesystem::path& path() const { return m_path; }
    std::mutex& mutex() const { return m_mutex; }
    /// Fails with zv::InvalidArgument "Invalid file name ..." for a record path that leaves the
    /// archive (absolute, a root part, ".."), before it is joined to a frame folder.
    void checkRecordPathRequiresLock(const std::string& recordPath) const;
    /// The frame folder joined with the record's path, after checkRecordPathRequiresLock.
    boost::filesystem::path framePathOfRecordRequiresLock(Seconds time, const std::string& recordPath) const;

    std::vector<PostProcessingData> acquisitionData();

    /// The journal length below which the index files are not rewritten while writing (8 MiB;
    /// above it they are once the journal is longer than the root index). Locks.
    void setJournalFloor(std::uint64_t bytes);

    /// Until the texts of the entries recorded so far are made, as far as they were handed to
    /// the worker (for tests: a save made right after takes them). Locks.
    void awaitEntryTexts();

    /// Replaces how the newer index form becomes settings and file records.
    void setMdsConversion(std::shared_ptr<const MdsConversion> conversion);

private:
    friend class VolArchive;

    void storeCalibQualitiesRequiresLock();
    /// Whether the calibration of the frame's cycle and location was graded poor or bad: by the
    /// grades stored since the archive was opened, else by the ones its file held before.
    bool calibratedBelowHighRequiresLock(const annotations::Annotations& frame) const;
    Accessor& mainStore() const;
    /// The files of the journal a previous writer left, added as they were written.
    void replayJournalRequiresLock();
    /// Lists the file in the record and in the frame's description, without journaling; gives
    /// the entry as listed.
    std::shared_ptr<const Property> addEntryToFrameRequiresLock(Seconds time, FrameIndex& record,
                                                                std::unique_ptr<AcquiredFile> file);
    /// The text of the root index, from the kept texts of the frame descriptions (made first for
    /// those that changed).
    QByteArray indexTextRequiresLock();
    /// Every kept text goes (the index and the records are read or made afresh).
    void dropKeptTextsRequiresLock();
    /// The entry texts the worker has made since the last call, joined to the kept ones, and the
    /// records it has made.
    void takeMadeEntryTextsRequiresLock();
    /// The frame recorded before the one now starting goes to the worker to be made whole.
    void handOverFrameMovedOnFromRequiresLock();

    class EntryTextMaker;

    std::unique_ptr<EventNotifier> m_notifier;
    boost::filesystem::path m_path;
    std::set<boost::filesystem::path> m_unsavedFiles;
    std::set<boost::filesystem::path> m_hologramFiles;
    std::unique_ptr<Accessor> m_main;
    std::unique_ptr<FolderAccessor> m_workdir;
    std::unique_ptr<FolderAccessor> m_holograms;
    std::unique_ptr<FolderAccessor> m_unsaved;
    std::unique_ptr<AcquisitionIndex> m_index;
    mutable std::map<Seconds, FrameIndex> m_frames;
    std::map<Seconds, std::uint64_t> m_positions;
    std::unique_ptr<IndexJournal> m_journal;
    /// Frames whose record is newer than its index.json.
    std::set<Seconds> m_unwrittenFrames;
    /// The texts of each frame record's entries as last written, in the record's file order,
    /// followed by those the worker has made of entries recorded since.
    std::map<Seconds, std::vector<KeptEntryText>> m_entryTexts;
    /// Makes the texts of recorded entries on a thread of its own; made on the first entry.
    std::unique_ptr<EntryTextMaker> m_entryTextMaker;
    /// A frame record the worker made whole ahead of its writing, compressed for the zip archive,
    /// with the record as it was made of.
    struct MadeRecord
    {
        std::shared_ptr<const FrameIndex> record;
        ZipAccessor::Compressed compressed;
    };
    /// By time, for frames not yet written.
    std::map<Seconds, MadeRecord> m_madeRecords;
    /// The frame whose record was started last.
    std::optional<Seconds> m_lastNewFrame;
    /// A frame description of the root index as its text was made, and the text. A description
    /// is changed in place (a frame's flags, and a script's view of the index changes anything),
    /// so its text is kept only while it is still equal to that copy.
    struct KeptDescriptionText
    {
        std::shared_ptr<const Property> description;
        QByteArray text;
    };
    /// By frame position.
    std::vector<KeptDescriptionText> m_descriptionTexts;
    /// The root index's other members (its settings, dates, ...) by position, with their texts:
    /// each removal writes the root index, whose members but one description stay the same.
    std::vector<KeptDescriptionText> m_rootMemberTexts;
    /// The root index's last text, kept for its room: the next one is made in it once the store
    /// has let it go.
    QByteArray m_rootIndexText;
    /// The root index is newer than its index.json.
    bool m_indexUnwritten = false;
    /// The length of the root index text last written: the journal is folded into the index
    /// files once it is longer than that (and than a floor), so that rewriting the index costs
    /// no more than the lines it replaces, and replaying the journal stays short.
    std::uint64_t m_indexBytes = 0;
    std::uint64_t m_journalFloor;
    CalibQualitiesList m_calibQualities;
    /// The grades the archive's file held when it was opened, read when first needed.
    mutable std::optional<CalibQualitiesList> m_storedCalibQualities;
    bool m_mdsForm = false;
    /// Hologram stacks go into the archive whatever the user configuration says.
    bool m_hologramsInside = false;
    std::shared_ptr<const MdsConversion> m_mdsConversion;
    mutable std::mutex m_mutex;
};

} // namespace zv::storage
