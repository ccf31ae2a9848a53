#pragma once

// The worker that makes the texts of an archive's recorded entries and records ahead of their
// writing.

#include "VolArchiveParts.h"

#include "storage/accessors/ZipAccessor.h"
#include "vol_files/impl/VolArchiveImpl.h"

#include <foundation/AsyncFutureQueue.h>
#include <zvtools/JsonSerializer.h>

#include <QThread>

#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace zv::storage {

namespace vol_archive {

// Entries handed to the worker at a time: the recording thread wakes it once a batch.
constexpr std::size_t ENTRY_TEXT_BATCH = 16;

} // namespace vol_archive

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
        if (m_collecting.entries.size() >= vol_archive::ENTRY_TEXT_BATCH)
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
                ZipAccessor::compressAhead(vol_archive::recordText(*pending.record, entryTexts, unused));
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

} // namespace zv::storage
