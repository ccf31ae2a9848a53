// Writing an archive's indexes: the frame records and the root index, whole or from kept texts.

#include "VolArchiveEntryTextMaker.h"
#include "VolArchiveParts.h"

#include "storage/accessors/ZipAccessor.h"
#include "storage/vol_files/FrameNames.h"
#include "vol_files/impl/VolArchiveImpl.h"

#include <zvtools/JsonSerializer.h>

#include <cstddef>
#include <exception>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace zv::storage {

using vol_archive::groupText;
using vol_archive::recordTexts;
using vol_archive::sameRecord;
using vol_archive::storageLogger;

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
    std::vector<const QByteArray*> descriptionTexts;
    descriptionTexts.reserve(m_descriptionTexts.size());
    for (const KeptDescriptionText& kept : m_descriptionTexts)
        descriptionTexts.push_back(&kept.text);
    const GroupProperty::Children& members = m_index->value();
    m_rootMemberTexts.resize(members.size());
    std::vector<const QByteArray*> memberTexts(members.size(), nullptr);
    std::optional<std::size_t> framesAt;
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (members[i].get() == &frames) {
            framesAt = i;
            continue;
        }
        KeptDescriptionText& kept = m_rootMemberTexts[i];
        if (!kept.description || *kept.description != *members[i]) {
            QByteArray text = propertyToByteArray(*members[i]);
            kept = KeptDescriptionText{members[i]->clone(), std::move(text)};
        }
        memberTexts[i] = &kept.text;
    }
    if (!framesAt) {
        std::vector<QByteArray> children;
        children.reserve(members.size());
        for (const QByteArray* text : memberTexts)
            children.push_back(*text);
        return groupText(*m_index, children);
    }
    groupText(*m_index, memberTexts, *framesAt, descriptionTexts, m_rootIndexText);
    return m_rootIndexText;
}

bool VolArchiveImpl::hasUnwrittenIndexesRequiresLock() const
{
    return m_indexUnwritten || !m_unwrittenFrames.empty();
}

void VolArchiveImpl::writeFrameIndexRequiresLock(const FrameIndex& record)
{
    writeToArchiveRequiresLock(makeFramePath(record) / "index.json", propertyToByteArray(record), false);
}

} // namespace zv::storage
