#include "storage/vol_files/impl/VolArchiveImpl.h"

#include "storage/LogAndThrow.h"
#include "storage/accessors/AccessorFactory.h"
#include "storage/accessors/ZipAccessor.h"
#include "storage/vol_files/FrameNames.h"

#include <definitions/sarnik/appsettings.h>
#include <definitions/sarnik/zv_paths.h>
#include <foundation/AsyncFutureQueue.h>
#include <framestore/FrameDataType.h>
#include <framestore/annotations/Annotations.h>
#include <framestore/annotations/FluoAnnotations.h>
#include <logging/Logger.h>
#include <zvtools/Exception.h>
#include <zvtools/JsonSerializer.h>

#include <boost/filesystem/operations.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <iterator>
#include <map>
#include <mutex>
#include <vector>

namespace zv::storage {

namespace {

auto storageLogger()
{
    return logger::getLogger("Storage");
}

long long milliseconds(std::chrono::duration<double> time)
{
    return std::llround(time.count() * 1000.0);
}

std::string channelOf(const AcquiredFile& file)
{
    return FluoAnnotations(file.annotations()).params().channel().value();
}

bool isType(const AcquiredFile& file, FrameDataType type)
{
    return file.frameDataType().value() == StringToFrameDataType(type);
}

// The channels of the frame's fluorescence files, each once, in file order.
FrameDescription::FluoChannelList channelsOf(const AcquiredFileList& files)
{
    FrameDescription::FluoChannelList channels;
    std::vector<std::string> seen;
    for (const auto& file : files) {
        if (!isType(file, FrameDataType::Fluorescence))
            continue;
        const std::string channel = channelOf(file);
        if (std::find(seen.begin(), seen.end(), channel) != seen.end())
            continue;
        seen.push_back(channel);
        channels.push_back(SimpleProperty<std::string>(channel, "channel", ""));
    }
    return channels;
}

void addChannel(FrameDescription& description, const std::string& channel)
{
    for (const auto& existing : description.fluoChannels()) {
        if (existing.value() == channel)
            return;
    }
    description.fluoChannels().push_back(SimpleProperty<std::string>(channel, "channel", ""));
}

// A whole name: the caller's, or a fresh UUID text, with the format's extension.
std::string fileNameFor(std::string name, SerializeFormat::format_t format)
{
    if (name.empty()) {
        boost::uuids::random_generator generator;
        name = boost::uuids::to_string(generator());
    }
    boost::filesystem::path path(name);
    path.replace_extension();
    return path.generic_string() + "." + SerializeFormat::extension(format);
}

// Lists the file once: an entry with the same path (the same bytes, written again) is replaced
// where it stands. The new entry itself joins the list; no entry is copied (assigning the list
// would copy every entry). Gives the entry as listed.
std::shared_ptr<const Property> putEntry(AcquiredFileList& files, std::unique_ptr<AcquiredFile> file)
{
    GroupProperty::Children children = files.value();
    for (auto& child : children) {
        const auto* listed = dynamic_cast<const AcquiredFile*>(child.get());
        if (listed != nullptr && listed->path().value() == file->path().value()) {
            child = std::move(file);
            std::shared_ptr<const Property> entry = child;
            files.GroupProperty::setValue(children);
            return entry;
        }
    }
    files.push_back(std::move(file));
    return files.value().back();
}

// A group's own members without its children: its text is the text of the group with an empty
// list, into which the texts of the children are spliced.
class ChildlessGroup final : public Property
{
public:
    explicit ChildlessGroup(const Property& group) : Property(group) {}

    bool operator!=(const Property& other) const override { return this != &other; }
    std::shared_ptr<Property> clone() const override { return std::make_shared<ChildlessGroup>(*this); }
    void validate() const override {}
    std::string str() const override { return name(); }

private:
    void writeValues(SerializationWriter& writer) const override { (void)writer.serializeList("value"); }
};

// The text of the group whose children have these texts, in their order: the same bytes as the
// group's own text, since a group's children are the elements of its list, and its list is its
// last member ("value" sorts after every other member of a property).
QByteArray groupText(const GroupProperty& group, const std::vector<QByteArray>& children)
{
    QByteArray text = propertyToByteArray(ChildlessGroup(group));
    if (!text.endsWith("[]}"))
        return propertyToByteArray(group);
    text.chop(2);
    qsizetype size = text.size() + 2 + static_cast<qsizetype>(children.size());
    for (const QByteArray& child : children)
        size += child.size();
    text.reserve(size);
    for (std::size_t i = 0; i < children.size(); ++i) {
        if (i > 0)
            text.append(',');
        text.append(children[i]);
    }
    text.append("]}", 2);
    return text;
}

using KeptEntryText = VolArchiveImpl::KeptEntryText;

// The text of the record, with its entries' texts taken from the kept ones where the entry is
// the same; kept becomes the record's entries with their texts.
QByteArray recordText(const FrameIndex& record, const std::vector<KeptEntryText>& previous,
                      std::vector<KeptEntryText>& kept)
{
    const AcquiredFileList& files = record.files();
    const GroupProperty::Children& entries = files.value();
    kept.clear();
    kept.reserve(entries.size());
    std::vector<QByteArray> entryTexts;
    entryTexts.reserve(entries.size());
    // Entries mostly keep their order (files are appended, or replaced where they stand).
    std::size_t next = 0;
    for (const auto& entry : entries) {
        const QByteArray* found = nullptr;
        for (std::size_t tried = 0; tried < previous.size() && found == nullptr; ++tried) {
            const std::size_t at = (next + tried) % previous.size();
            if (previous[at].entry == entry) {
                found = &previous[at].text;
                next = at + 1;
            }
        }
        entryTexts.push_back(found != nullptr ? *found : propertyToByteArray(*entry));
        kept.push_back(KeptEntryText{entry, entryTexts.back()});
    }
    std::vector<QByteArray> children;
    children.reserve(record.value().size());
    for (const auto& child : record.value())
        children.push_back(child.get() == &files ? groupText(files, entryTexts) : propertyToByteArray(*child));
    return groupText(record, children);
}

// Whether the record is still the one a text was made of: the same entries (an entry is never
// changed in place) and equal other members, so that its text is the same bytes.
bool sameRecord(const FrameIndex& record, const FrameIndex& made)
{
    const GroupProperty::Children& children = record.value();
    const GroupProperty::Children& madeChildren = made.value();
    if (children.size() != madeChildren.size() || record.name() != made.name()
        || record.displayName() != made.displayName() || record.type() != made.type())
        return false;
    for (std::size_t i = 0; i < children.size(); ++i) {
        if (children[i].get() == &record.files()) {
            const AcquiredFileList& files = record.files();
            const AcquiredFileList& madeFiles = made.files();
            if (madeChildren[i].get() != &madeFiles || files.value() != madeFiles.value()
                || files.name() != madeFiles.name() || files.displayName() != madeFiles.displayName()
                || files.type() != madeFiles.type())
                return false;
        } else if (*children[i] != *madeChildren[i]) {
            return false;
        }
    }
    return true;
}

// The text of each record and its path, in the order of the times, and the records' entry texts
// to keep. The records are made on all cores: a save writes every record of the acquisition, and
// their text takes far longer than storing it. A record that cannot be written (a key that is no
// UTF-8) fails the whole set.
std::vector<Accessor::NamedContent> recordTexts(
    const std::map<std::chrono::duration<double>, FrameIndex>& frames,
    const std::set<std::chrono::duration<double>>& times,
    std::map<std::chrono::duration<double>, std::vector<KeptEntryText>>& kept)
{
    static const std::vector<KeptEntryText> none;
    std::vector<const FrameIndex*> changed;
    std::vector<const std::vector<KeptEntryText>*> previous;
    changed.reserve(times.size());
    previous.reserve(times.size());
    for (const auto time : times) {
        changed.push_back(&frames.at(time));
        const auto found = kept.find(time);
        previous.push_back(found != kept.end() ? &found->second : &none);
    }
    const auto count = static_cast<std::ptrdiff_t>(changed.size());
    std::vector<QByteArray> texts(changed.size());
    std::vector<std::vector<KeptEntryText>> entries(changed.size());
    std::vector<std::exception_ptr> failures(changed.size());
#pragma omp parallel for schedule(dynamic, 4) if (count >= 16)
    for (std::ptrdiff_t i = 0; i < count; ++i) {
        const auto at = static_cast<std::size_t>(i);
        try {
            texts[at] = recordText(*changed[at], *previous[at], entries[at]);
        } catch (...) {
            failures[at] = std::current_exception();
        }
    }
    for (const std::exception_ptr& failure : failures) {
        if (failure)
            std::rethrow_exception(failure);
    }
    std::size_t i = 0;
    for (const auto time : times)
        kept[time] = std::move(entries[i++]);
    std::vector<Accessor::NamedContent> records;
    records.reserve(changed.size());
    for (std::size_t k = 0; k < changed.size(); ++k)
        records.emplace_back(makeFramePath(*changed[k]) / "index.json", std::move(texts[k]));
    return records;
}

// Entries handed to the worker at a time: the recording thread wakes it once a batch.
constexpr std::size_t ENTRY_TEXT_BATCH = 16;

} // namespace

// The texts of recorded entries, made on a worker of their own while the acquisition goes on, so
// that writing the records (a save, or the journal folded) mostly joins texts already made, and
// the recording thread pays for no text. Entries are handed over in batches; what the worker has
// not made when the records are written is made there, with the records. An entry is never
// changed in place, so a text made of it stays its text. A frame the acquisition has moved on
// from is handed over too, as a copy of its record that shares its entries: the worker makes its
// whole text and compresses it for a zip archive, and the writing takes that while the record is
// still the same.
class VolArchiveImpl::EntryTextMaker
{
public:
    EntryTextMaker() = default;
    EntryTextMaker(const EntryTextMaker&) = delete;
    EntryTextMaker& operator=(const EntryTextMaker&) = delete;
    ~EntryTextMaker()
    {
        {
            std::lock_guard lock(m_mutex);
            m_batches.clear();
        }
        m_worker.stopAndWait();
    }

    /// From the recording thread, under the archive mutex.
    void add(Seconds time, std::shared_ptr<const Property> entry)
    {
        m_collecting.entries.push_back(Pending{time, std::move(entry)});
        if (m_collecting.entries.size() >= ENTRY_TEXT_BATCH)
            handOver();
    }

    /// A frame's record to make whole, after the entries handed over before it. From the
    /// recording thread, under the archive mutex.
    void addRecord(Seconds time, std::shared_ptr<const FrameIndex> record)
    {
        m_collecting.records.push_back(PendingRecord{time, std::move(record)});
    }

    struct Made
    {
        std::map<Seconds, std::vector<KeptEntryText>> entryTexts;
        std::map<Seconds, MadeRecord> records;
        /// The texts of the records' descriptions, for the root index.
        std::map<Seconds, KeptDescriptionText> descriptions;
    };

    /// What was made since the last call, by time; what was not made yet is left to the caller.
    /// Under the archive mutex.
    Made take()
    {
        m_collecting = Batch{};
        std::lock_guard lock(m_mutex);
        m_batches.clear();
        return Made{std::exchange(m_made, {}), std::exchange(m_madeRecords, {}), std::exchange(m_madeDescriptions, {})};
    }

    /// Until the worker has made every batch handed over.
    void await()
    {
        std::unique_lock lock(m_mutex);
        m_idle.wait(lock, [this] { return !m_working; });
    }

private:
    struct Pending
    {
        Seconds time;
        std::shared_ptr<const Property> entry;
    };

    struct PendingRecord
    {
        Seconds time;
        std::shared_ptr<const FrameIndex> record;
    };

    struct Batch
    {
        std::vector<Pending> entries;
        std::vector<PendingRecord> records;
    };

    void handOver()
    {
        std::lock_guard lock(m_mutex);
        m_batches.push_back(std::move(m_collecting));
        m_collecting = Batch{};
        if (m_working)
            return;
        m_working = true;
        if (!m_worker.isRunning())
            m_worker.start(QThread::LowPriority);
        (void)m_worker.enqueue<void>([this] { work(); }, AsyncFutureQueue::Priority::Normal);
    }

    void work()
    {
        for (;;) {
            Batch batch;
            {
                std::lock_guard lock(m_mutex);
                if (m_batches.empty()) {
                    m_working = false;
                    m_idle.notify_all();
                    return;
                }
                batch = std::move(m_batches.front());
                m_batches.pop_front();
            }
            std::vector<KeptEntryText> texts;
            texts.reserve(batch.entries.size());
            for (Pending& pending : batch.entries) {
                // An entry that cannot be written is left to the records' writing, which reports it.
                try {
                    texts.push_back(KeptEntryText{pending.entry, propertyToByteArray(*pending.entry)});
                } catch (const std::exception&) {
                    texts.push_back(KeptEntryText{});
                }
            }
            {
                std::lock_guard lock(m_mutex);
                for (std::size_t i = 0; i < batch.entries.size(); ++i) {
                    if (texts[i].entry)
                        m_made[batch.entries[i].time].push_back(std::move(texts[i]));
                }
            }
            for (PendingRecord& pending : batch.records)
                makeRecord(pending);
        }
    }

    void makeRecord(PendingRecord& pending)
    {
        std::vector<KeptEntryText> entryTexts;
        {
            std::lock_guard lock(m_mutex);
            const auto found = m_made.find(pending.time);
            if (found != m_made.end())
                entryTexts = found->second;
        }
        // A record that cannot be written is left to the records' writing, which reports it.
        try {
            std::vector<KeptEntryText> unused;
            ZipAccessor::Compressed compressed =
                ZipAccessor::compressAhead(recordText(*pending.record, entryTexts, unused));
            // The record's description is the one the root index lists, while both are unchanged.
            std::shared_ptr<const Property> description(pending.record, &pending.record->description());
            QByteArray descriptionText = propertyToByteArray(*description);
            std::lock_guard lock(m_mutex);
            m_madeDescriptions[pending.time] = KeptDescriptionText{std::move(description), std::move(descriptionText)};
            m_madeRecords[pending.time] = MadeRecord{std::move(pending.record), std::move(compressed)};
        } catch (const std::exception&) {
        }
    }

    /// The recording thread's batch being filled, under the archive mutex only.
    Batch m_collecting;
    std::mutex m_mutex;
    std::deque<Batch> m_batches;
    std::map<Seconds, std::vector<KeptEntryText>> m_made;
    std::map<Seconds, MadeRecord> m_madeRecords;
    std::map<Seconds, KeptDescriptionText> m_madeDescriptions;
    /// A task of the worker's is queued or running, and takes the batches handed over.
    bool m_working = false;
    std::condition_variable m_idle;
    AsyncFutureQueue m_worker;
};

namespace {

// The journal is folded into the index files once it is longer than the root index text and
// than this: a short acquisition writes its indexes at save only, and replaying this much takes
// a fraction of a second.
constexpr std::uint64_t JOURNAL_FLOOR_BYTES = 8u << 20;

} // namespace

VolArchiveImpl::VolArchiveImpl(const boost::filesystem::path& path)
    : m_notifier(std::make_unique<EventNotifier>()), m_path(path), m_journalFloor(JOURNAL_FLOOR_BYTES),
      m_mdsConversion(MdsConversion::schemas())
{
}

VolArchiveImpl::~VolArchiveImpl()
{
    m_entryTextMaker.reset();
    m_frames.clear();
    m_positions.clear();
    m_index.reset();
    m_unsaved.reset();
    m_holograms.reset();
    m_workdir.reset();
    m_main.reset();
}

void VolArchiveImpl::create(const MicroscopeDescription& microscope, const AcquisitionSettings& acquisitionSettings,
                            const AlgorithmSettings& algorithmSettings, const HardwareAutofocusSettings& hwafSettings,
                            const Location& location, int gridscanIndex)
{
    std::lock_guard lock(m_mutex);
    // A leftover archive file goes; a folder at the path is left to the accessor (never removed
    // here, even when empty).
    ::unlink(m_path.c_str());
    open_mode mode = CREATE;
    m_main = accessorFactory(m_path, m_notifier.get(), mode);
    m_main->open(mode);
    setupWorkingDirectoryRequiresLock(mode);
    // A journal left by an earlier archive at this path belongs to that one.
    m_journal->remove();
    m_unwrittenFrames.clear();
    dropKeptTextsRequiresLock();
    m_index = std::make_unique<AcquisitionIndex>(microscope, acquisitionSettings, algorithmSettings, hwafSettings,
                                                 AcquisitionComputables(this), location, gridscanIndex);
    writeIndexToArchiveRequiresLock();
    m_indexUnwritten = false;
}

void VolArchiveImpl::setupWorkingDirectoryRequiresLock(open_mode mode)
{
    const auto workdir = getWorkingDir(m_path);
    m_journal = std::make_unique<IndexJournal>(workdir / "index.journal");
    storageLogger()->trace("{}:{} Created working directory {}", ZV_HERE, workdir.string());
    m_holograms.reset();
    m_unsaved.reset();
    m_workdir = std::make_unique<FolderAccessor>(workdir, m_notifier.get());
    m_workdir->open(mode);
    const auto listInto = [&](const char* name, std::unique_ptr<FolderAccessor>& store,
                              std::set<boost::filesystem::path>& files) {
        store = m_workdir->subAccessor(name);
        const auto folder = workdir / name;
        if (!boost::filesystem::is_directory(folder))
            return;
        for (boost::filesystem::recursive_directory_iterator it(folder), end; it != end; ++it) {
            if (boost::filesystem::is_regular_file(it->symlink_status()))
                files.insert(it->path().lexically_relative(folder));
        }
    };
    listInto("holograms", m_holograms, m_hologramFiles);
    listInto("unsaved", m_unsaved, m_unsavedFiles);
}

Accessor* VolArchiveImpl::getAccessorToAddFile(const boost::filesystem::path& path, bool hologram)
{
    if (hologram && !m_hologramsInside && !appConfig::UserConfig::getInstance()->saveHolograms()) {
        if (!m_holograms->isOpen())
            m_holograms->open(CREATE);
        m_hologramFiles.insert(path);
        return m_holograms.get();
    }
    // Called for every file: the texts of a line are made only when it is written.
    const auto log = storageLogger();
    const bool tracing = log->should_log(spdlog::level::trace);
    if (!path.has_parent_path() && path.extension() == ".json") {
        if (tracing)
            log->trace("{}:{} adding file {} to working directory", ZV_HERE, path.generic_string());
        m_unsavedFiles.insert(path);
        return m_unsaved.get();
    }
    if (tracing)
        log->trace("{}:{} adding file {} directly into archive", ZV_HERE, path.generic_string());
    if (m_unsavedFiles.erase(path) > 0)
        m_unsaved->rmFile(path);
    return &mainStore();
}

void VolArchiveImpl::writeToArchiveRequiresLock(const boost::filesystem::path& path, QByteArray bytes, bool hologram)
{
    Accessor* store = getAccessorToAddFile(path, hologram);
    store->writeFile(std::move(bytes), path);
    m_notifier->rethrowLastException();
}

QByteArray VolArchiveImpl::rootIndexTextRequiresLock()
{
    QByteArray text = indexTextRequiresLock();
    m_indexBytes = static_cast<std::uint64_t>(text.size());
    return text;
}

void VolArchiveImpl::dropWorkingRootIndexRequiresLock()
{
    // Until the index is in the archive, the working copy of before and the journal still give
    // the whole index; that copy goes before the journal, so that a reopening never takes an old
    // copy without the journal that completes it.
    const boost::filesystem::path path("index.json");
    if (m_unsavedFiles.erase(path) > 0)
        m_unsaved->rmFile(path);
}

void VolArchiveImpl::writeIndexToArchiveRequiresLock(bool intoArchive)
{
    QByteArray text = rootIndexTextRequiresLock();
    if (!intoArchive) {
        writeToArchiveRequiresLock("index.json", std::move(text), false);
        return;
    }
    // Straight where the save copies the working files: no durable working copy made only to be
    // copied and removed.
    mainStore().writeFile(std::move(text), "index.json");
    m_notifier->rethrowLastException();
    dropWorkingRootIndexRequiresLock();
}

void VolArchiveImpl::writeIndexesRequiresLock(bool intoArchive, const boost::filesystem::path* removed)
{
    // Records first, all in one go: an index that lists a frame always finds its record. A
    // failure leaves the journal, and with it every file, for the next attempt or the next open.
    bool indexWritten = false;
    if (!m_unwrittenFrames.empty()) {
        takeMadeEntryTextsRequiresLock();
        auto* const zip = dynamic_cast<ZipAccessor*>(&mainStore());
        std::vector<std::pair<boost::filesystem::path, ZipAccessor::Compressed>> madeAhead;
        std::set<Seconds> toMake;
        for (const Seconds time : m_unwrittenFrames) {
            const auto made = m_madeRecords.find(time);
            if (zip != nullptr && made != m_madeRecords.end() && sameRecord(m_frames.at(time), *made->second.record))
                madeAhead.emplace_back(makeFramePath(time) / "index.json", std::move(made->second.compressed));
            else
                toMake.insert(time);
        }
        m_madeRecords.clear();
        std::vector<Accessor::NamedContent> records = recordTexts(m_frames, toMake, m_entryTexts);
        // A path below a frame folder goes to the archive itself; an unsaved copy is dropped.
        for (const auto& [path, bytes] : records)
            getAccessorToAddFile(path, false);
        for (const auto& [path, compressed] : madeAhead)
            getAccessorToAddFile(path, false);
        if (const auto log = storageLogger(); log->should_log(spdlog::level::debug)) {
            log->debug("{}:{} Writing {} frame records, {} of them made ahead", ZV_HERE,
                       records.size() + madeAhead.size(), madeAhead.size());
        }
        // At a save into a zip the root index joins the records' change: the archive's directory
        // is written once, and the index is there exactly when its records are.
        const bool indexWithRecords = intoArchive && zip != nullptr;
        if (indexWithRecords)
            records.emplace_back("index.json", rootIndexTextRequiresLock());
        if (zip != nullptr)
            zip->writeFiles(std::move(records), std::move(madeAhead),
                            removed != nullptr ? std::vector<boost::filesystem::path>{*removed}
                                               : std::vector<boost::filesystem::path>{});
        else
            mainStore().writeFiles(std::move(records));
        m_notifier->rethrowLastException();
        m_unwrittenFrames.clear();
        if (indexWithRecords) {
            dropWorkingRootIndexRequiresLock();
            indexWritten = true;
        }
    }
    if (!indexWritten)
        writeIndexToArchiveRequiresLock(intoArchive);
    m_indexUnwritten = false;
    m_journal->remove();
}

QByteArray VolArchiveImpl::indexTextRequiresLock()
{
    const FramesContentMap& frames = m_index->frames();
    const GroupProperty::Children& descriptions = frames.value();
    m_descriptionTexts.resize(descriptions.size());
    std::vector<std::size_t> changed;
    for (std::size_t i = 0; i < descriptions.size(); ++i) {
        const KeptDescriptionText& kept = m_descriptionTexts[i];
        if (!kept.description || *kept.description != *descriptions[i])
            changed.push_back(i);
    }
    const auto count = static_cast<std::ptrdiff_t>(changed.size());
    std::vector<std::exception_ptr> failures(changed.size());
#pragma omp parallel for schedule(dynamic, 16) if (count >= 64)
    for (std::ptrdiff_t k = 0; k < count; ++k) {
        const std::size_t at = changed[static_cast<std::size_t>(k)];
        try {
            m_descriptionTexts[at] =
                KeptDescriptionText{descriptions[at]->clone(), propertyToByteArray(*descriptions[at])};
        } catch (...) {
            m_descriptionTexts[at] = KeptDescriptionText{};
            failures[static_cast<std::size_t>(k)] = std::current_exception();
        }
    }
    for (const std::exception_ptr& failure : failures) {
        if (failure)
            std::rethrow_exception(failure);
    }
    std::vector<QByteArray> descriptionTexts;
    descriptionTexts.reserve(m_descriptionTexts.size());
    for (const KeptDescriptionText& kept : m_descriptionTexts)
        descriptionTexts.push_back(kept.text);
    std::vector<QByteArray> children;
    children.reserve(m_index->value().size());
    for (const auto& child : m_index->value())
        children.push_back(child.get() == &frames ? groupText(frames, descriptionTexts) : propertyToByteArray(*child));
    return groupText(*m_index, children);
}

void VolArchiveImpl::dropKeptTextsRequiresLock()
{
    // The worker ends with what it holds: its texts are of entries that go too.
    m_entryTextMaker.reset();
    m_entryTexts.clear();
    m_madeRecords.clear();
    m_lastNewFrame.reset();
    m_descriptionTexts.clear();
}

void VolArchiveImpl::awaitEntryTexts()
{
    std::lock_guard lock(m_mutex);
    if (m_entryTextMaker)
        m_entryTextMaker->await();
}

void VolArchiveImpl::takeMadeEntryTextsRequiresLock()
{
    if (!m_entryTextMaker)
        return;
    EntryTextMaker::Made made = m_entryTextMaker->take();
    for (auto& [time, texts] : made.entryTexts) {
        std::vector<KeptEntryText>& kept = m_entryTexts[time];
        kept.insert(kept.end(), std::make_move_iterator(texts.begin()), std::make_move_iterator(texts.end()));
    }
    for (auto& [time, record] : made.records)
        m_madeRecords[time] = std::move(record);
    // A description text is taken while the root index still lists that description.
    const GroupProperty::Children& listed = m_index->frames().value();
    for (auto& [time, description] : made.descriptions) {
        const auto position = m_positions.find(time);
        if (position == m_positions.end() || position->second >= listed.size()
            || *listed[position->second] != *description.description)
            continue;
        if (m_descriptionTexts.size() < listed.size())
            m_descriptionTexts.resize(listed.size());
        m_descriptionTexts[position->second] = std::move(description);
    }
}

bool VolArchiveImpl::hasUnwrittenIndexesRequiresLock() const
{
    return m_indexUnwritten || !m_unwrittenFrames.empty();
}

void VolArchiveImpl::writeFrameIndexRequiresLock(const FrameIndex& record)
{
    writeToArchiveRequiresLock(makeFramePath(record) / "index.json", propertyToByteArray(record), false);
}

QByteArray VolArchiveImpl::istreamRequiresLock(const boost::filesystem::path& path) const
{
    if (m_unsavedFiles.count(path) > 0)
        return m_unsaved->readFile(path);
    if (m_hologramFiles.count(path) > 0)
        return m_holograms->readFile(path);
    return mainStore().readFile(path);
}

QByteArray VolArchiveImpl::istreamLocking(const boost::filesystem::path& path) const
{
    std::lock_guard lock(m_mutex);
    return istreamRequiresLock(path);
}

void VolArchiveImpl::putDataLocking(const SerializableData& data, bool processed, bool atRoot,
                                    SerializeFormat::format_t format, std::string fileName)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_unsaved)
            logAndThrow<RuntimeError>(ZV_HERE, "Archive not created yet");
        if (isOpenInReadOnlyRequiresLock())
            logAndThrow<LogicError>(ZV_HERE, "Archive \"" + m_path.generic_string() + "\" was opened read-only");
    }
    const FrameDataType type = data.type();
    if (type == FrameDataType::RIVolume && format == SerializeFormat::TIFF)
        format = SerializeFormat::TIFF16;
    const std::string name = fileNameFor(std::move(fileName), format);
    auto entry = std::make_unique<AcquiredFile>(StringToFrameDataType(type), SerializeFormat::formatToString(format),
                                                name, AcquiredFile::RELATIVE, data.annotations(), processed);
    QByteArray bytes = data.serialize(format);
    const Seconds time = data.annotations().timepoint().value();
    const boost::filesystem::path path = atRoot ? boost::filesystem::path(name) : makeFramePath(time) / name;

    std::lock_guard lock(m_mutex);
    // The archive may have been closed while the data was serialized.
    if (!m_unsaved || !m_index)
        logAndThrow<RuntimeError>(ZV_HERE, "Archive not created yet");
    // A volume reconstructed from holograms of a calibration graded below high carries the
    // quality warning in its record, whatever the reconstruction itself found.
    annotations::Annotations& record = entry->annotations();
    if (type == FrameDataType::RIVolume && record.hasChild("has_quality_warning")
        && calibratedBelowHighRequiresLock(record)) {
        if (const auto warning = std::dynamic_pointer_cast<annotations::BoolProperty>(record.at("has_quality_warning")))
            warning->setValue(true);
    }
    Accessor* store = getAccessorToAddFile(path, type == FrameDataType::HologramStack);
    if (const auto log = storageLogger(); log->should_log(spdlog::level::debug))
        log->debug("{}:{} Writing {} into {}", ZV_HERE, path.generic_string(), store->path().string());
    const auto size = bytes.size();
    store->writeFile(std::move(bytes), path);
    // A file whose write failed (a full disk) is never recorded: the caller gets the error.
    m_notifier->rethrowLastException();
    if (const auto log = storageLogger(); log->should_log(spdlog::level::debug))
        log->debug("{}:{} Wrote {} into {} ({} bytes)", ZV_HERE, path.generic_string(), store->path().string(), size);
    if (atRoot) {
        putEntry(m_index->files(), std::move(entry));
        m_indexUnwritten = true;
        writeIndexesRequiresLock();
    } else {
        recordFrameFileRequiresLock(time, std::move(entry));
    }
}

bool VolArchiveImpl::hasFileLocking(FrameDataType type, Seconds time) const
{
    std::lock_guard lock(m_mutex);
    if (m_positions.count(time) == 0)
        return false;
    for (const auto& file : frameRequiresLock(time).files()) {
        if (isType(file, type) && !file.processed().value())
            return true;
    }
    return false;
}

AcquiredFile VolArchiveImpl::defaultFileLocking(FrameDataType type, Seconds time) const
{
    std::lock_guard lock(m_mutex);
    for (const auto& file : frameRequiresLock(time).files()) {
        if (isType(file, type) && !file.processed().value())
            return file;
    }
    logAndThrow<LogicError>(ZV_HERE,
                            "no file of type " + StringToFrameDataType(type) + " found at time " + makeFrameName(time));
}

FramesContentMap VolArchiveImpl::framesContentLocking() const
{
    std::lock_guard lock(m_mutex);
    if (!m_index)
        logAndThrow<RuntimeError>(ZV_HERE, "Index not created yet");
    return m_index->frames();
}

FrameIndex& VolArchiveImpl::frameRequiresLock(Seconds time) const
{
    const auto found = m_frames.find(time);
    if (found != m_frames.end())
        return found->second;
    return readFrameFromDiskRequiresLock(time, boost::none);
}

FrameIndex& VolArchiveImpl::ensureFrameInAcquisitionIndexRequiresLock(Seconds time)
{
    // A frame already in the index keeps its stored files: its record is read before anything is
    // added to it, and no second description is appended.
    if (m_positions.count(time) > 0)
        return frameRequiresLock(time);
    const auto found = m_frames.find(time);
    if (found != m_frames.end())
        return found->second;
    handOverFrameMovedOnFromRequiresLock();
    m_lastNewFrame = time;
    const FrameDescription description(time);
    auto& record = m_frames.try_emplace(time, description, m_index->id().value()).first->second;
    const auto position = static_cast<std::uint64_t>(m_index->frames().size());
    m_index->frames().push_back(description);
    m_positions[time] = position;
    m_unwrittenFrames.insert(time);
    m_indexUnwritten = true;
    return record;
}

std::shared_ptr<const Property> VolArchiveImpl::addEntryToFrameRequiresLock(Seconds time, FrameIndex& record,
                                                                            std::unique_ptr<AcquiredFile> file)
{
    const AcquiredFile& added = *file;
    std::shared_ptr<const Property> entry = putEntry(record.files(), std::move(file));
    m_index->computables().clear();
    addFileToFrameRequiresLock(record, added);
    m_unwrittenFrames.insert(time);
    m_indexUnwritten = true;
    return entry;
}

void VolArchiveImpl::handOverFrameMovedOnFromRequiresLock()
{
    if (!m_lastNewFrame || !m_entryTextMaker || m_unwrittenFrames.count(*m_lastNewFrame) == 0
        || dynamic_cast<ZipAccessor*>(&mainStore()) == nullptr)
        return;
    const auto found = m_frames.find(*m_lastNewFrame);
    if (found == m_frames.end())
        return;
    const FrameIndex& record = found->second;
    // A copy that shares the entries: the description and the identifier are copied.
    auto copy = std::make_shared<FrameIndex>(record.description(), record.acquisitionId().value());
    copy->files().GroupProperty::setValue(record.files().value());
    m_entryTextMaker->addRecord(*m_lastNewFrame, std::move(copy));
}

void VolArchiveImpl::takePlaceOfFirstFrameRequiresLock(const Location& frame)
{
    // An acquisition without locations (a single shot, a time lapse where the stage stands) makes
    // its archive at the placeholder of no well, at the origin, before the stage has said where
    // it is; its frames carry the stage's own place. The archive is where its first frame was
    // taken. Only the position changes: the well and the number, which find the archive's frames,
    // stay, and a location of a well (an .xvol's) stays as it was planned.
    Location& stored = m_index->location();
    const Position& at = stored.centerOffset();
    const bool atOrigin =
        at.coord(Axis::X).count() == 0.0 && at.coord(Axis::Y).count() == 0.0 && at.coord(Axis::Z).count() == 0.0;
    if (stored.well().isValid() || !atOrigin || frame.quickID() != stored.quickID())
        return;
    stored.centerOffset() = frame.centerOffset();
    m_indexUnwritten = true;
}

void VolArchiveImpl::recordFrameFileRequiresLock(Seconds time, std::unique_ptr<AcquiredFile> file)
{
    if (m_index->frames().empty())
        takePlaceOfFirstFrameRequiresLock(file->annotations().location());
    FrameIndex& record = ensureFrameInAcquisitionIndexRequiresLock(time);
    std::shared_ptr<const Property> entry = addEntryToFrameRequiresLock(time, record, std::move(file));
    // The description's text costs more than the rest of recording a file: made only when wanted.
    if (const auto log = storageLogger(); log->should_log(spdlog::level::trace))
        log->trace("{}:{} frame description: {}", ZV_HERE, record.description().str());
    m_journal->append(time, *entry);
    if (!m_entryTextMaker)
        m_entryTextMaker = std::make_unique<EntryTextMaker>();
    m_entryTextMaker->add(time, std::move(entry));
    if (m_journal->size() > std::max(m_journalFloor, m_indexBytes))
        writeIndexesRequiresLock();
}

void VolArchiveImpl::addFileToFrameRequiresLock(FrameIndex& record, const AcquiredFile& file)
{
    const Seconds time = record.description().time().value();
    if (const auto log = storageLogger(); log->should_log(spdlog::level::trace)) {
        log->trace("{}:{} Adding file of type {} to frame at time {}", ZV_HERE, file.frameDataType().value(),
                   milliseconds(time));
    }
    FrameDescription& listed = m_index->frames()[m_positions.at(time)];
    const FrameDataType type = FrameDataTypeFromString(file.frameDataType().value());
    for (FrameDescription* description : {&listed, &record.description()}) {
        if (type == FrameDataType::HologramStack)
            description->hasHolograms() = true;
        else if (type == FrameDataType::RIVolume)
            description->hasRiVol() = true;
        else if (type == FrameDataType::Fluorescence)
            addChannel(*description, channelOf(file));
    }
}

void VolArchiveImpl::removeFileFromFrameRequiresLock(Seconds time, const AcquiredFile& file)
{
    storageLogger()->trace("{}:{} removing file of type {} from frame at time {}", ZV_HERE,
                           file.frameDataType().value(), milliseconds(time));
    FrameDescription& listed = m_index->frames()[m_positions.at(time)];
    const FrameDataType type = FrameDataTypeFromString(file.frameDataType().value());
    const auto found = m_frames.find(time);
    const auto apply = [&](FrameDescription& description) {
        if (type == FrameDataType::HologramStack)
            description.hasHolograms() = false;
        else if (type == FrameDataType::RIVolume)
            description.hasRiVol() = false;
        else if (type == FrameDataType::Fluorescence)
            description.fluoChannels() =
                found != m_frames.end() ? channelsOf(found->second.files()) : FrameDescription::FluoChannelList();
    };
    apply(listed);
    if (found != m_frames.end())
        apply(found->second.description());
}

FramesContentMap VolArchiveImpl::framesContent()
{
    return framesContentLocking();
}

const FrameDescription& VolArchiveImpl::framesContent(Seconds time) const
{
    if (!m_index)
        logAndThrow<RuntimeError>(ZV_HERE, "Index not created yet");
    std::lock_guard lock(m_mutex);
    if (m_positions.empty())
        logAndThrow<RuntimeError>(ZV_HERE, "FramesIndexes empty");
    const auto position = m_positions.at(time);
    if (position >= m_index->frames().size())
        throw std::out_of_range("frame position beyond the frame list");
    return m_index->frames()[position];
}

std::uint64_t VolArchiveImpl::frameCount() const
{
    std::lock_guard lock(m_mutex);
    return m_index ? m_index->frames().size() : 0;
}

bool VolArchiveImpl::isOpenInReadOnlyRequiresLock() const
{
    if (!m_main)
        return false;
    return m_main->isOpenInReadOnly() || m_mdsForm;
}

void VolArchiveImpl::storeCalibQuality(int cycle, const Location& location, CalibrationQuality quality)
{
    std::lock_guard lock(m_mutex);
    if (!m_unsaved)
        logAndThrow<RuntimeError>(ZV_HERE, "Archive not created yet");
    m_calibQualities.insertOrGet(cycle, location).calibQuality() = calibQualityToString(quality);
    storeCalibQualitiesRequiresLock();
}

void VolArchiveImpl::storeFocusQuality(int cycle, const Location& location, FocusQuality quality)
{
    std::lock_guard lock(m_mutex);
    if (!m_unsaved)
        logAndThrow<RuntimeError>(ZV_HERE, "Archive not created yet");
    m_calibQualities.insertOrGet(cycle, location).focusQuality() = focusQualityToString(quality);
    storeCalibQualitiesRequiresLock();
}

namespace {

/// The grade of the cycle's calibration at the location, when the list holds one.
std::optional<CalibrationQuality> gradeIn(const CalibQualitiesList& list, int cycle, const Location& location)
{
    for (std::size_t i = 0; i < list.size(); ++i) {
        const CalibQualityByLocation& entry = list[i];
        if (entry.cycleID().value() == cycle && entry.location() == static_cast<const Property&>(location))
            return calibQualityFromString(entry.calibQuality().value());
    }
    return std::nullopt;
}

} // namespace

bool VolArchiveImpl::calibratedBelowHighRequiresLock(const annotations::Annotations& frame) const
{
    const int cycle = frame.cycleNumber().value();
    std::optional<CalibrationQuality> grade = gradeIn(m_calibQualities, cycle, frame.location());
    if (!grade) {
        if (!m_storedCalibQualities) {
            m_storedCalibQualities.emplace();
            // An archive without grades, or whose grades do not read, has no grade to give.
            try {
                if (m_unsavedFiles.count("calibration_qualities.json") == 0 && m_main) {
                    // A zip lists its entries' names, a folder the files' full paths.
                    const boost::filesystem::path name("calibration_qualities.json");
                    const std::vector<boost::filesystem::path> files = m_main->listFiles();
                    if (std::any_of(files.begin(), files.end(), [&](const boost::filesystem::path& file) {
                            return file == name || file == m_main->path() / name;
                        })) {
                        const auto group = std::dynamic_pointer_cast<GroupProperty>(
                            byteArrayToProperty(m_main->readFile("calibration_qualities.json")));
                        if (group)
                            m_storedCalibQualities.emplace(*group);
                    }
                }
            } catch (const std::exception& error) {
                storageLogger()->warn("{}:{} The calibration grades of {} do not read: {}", ZV_HERE, m_path.string(),
                                      error.what());
            }
        }
        grade = gradeIn(*m_storedCalibQualities, cycle, frame.location());
    }
    return grade == CalibrationQuality::Poor || grade == CalibrationQuality::Bad;
}

void VolArchiveImpl::storeCalibQualitiesRequiresLock()
{
    const boost::filesystem::path path("calibration_qualities.json");
    m_unsaved->writeFile(propertyToByteArray(m_calibQualities), path);
    m_unsavedFiles.insert(path);
}

void VolArchiveImpl::checkRecordPathRequiresLock(const std::string& recordPath) const
{
    mainStore().checkEntryName(recordPath);
}

boost::filesystem::path VolArchiveImpl::framePathOfRecordRequiresLock(Seconds time, const std::string& recordPath) const
{
    checkRecordPathRequiresLock(recordPath);
    return makeFramePath(time) / recordPath;
}

void VolArchiveImpl::setJournalFloor(std::uint64_t bytes)
{
    std::lock_guard lock(m_mutex);
    m_journalFloor = bytes;
}

void VolArchiveImpl::setMdsConversion(std::shared_ptr<const MdsConversion> conversion)
{
    std::lock_guard lock(m_mutex);
    m_mdsConversion = std::move(conversion);
}

Accessor& VolArchiveImpl::mainStore() const
{
    if (!m_main)
        logAndThrow<RuntimeError>(ZV_HERE, "Archive not created yet");
    return *m_main;
}

} // namespace zv::storage
