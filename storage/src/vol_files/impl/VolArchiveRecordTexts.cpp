// The texts of an archive's records: made from the entries' kept texts, spliced into the bytes a
// whole serialization gives, and the worker's texts taken in.

#include "VolArchiveEntryTextMaker.h"
#include "VolArchiveParts.h"

#include "storage/vol_files/FrameNames.h"
#include "vol_files/impl/VolArchiveImpl.h"

#include <zvtools/JsonSerializer.h>

#include <cstddef>
#include <exception>
#include <iterator>
#include <map>
#include <vector>

namespace zv::storage {

namespace vol_archive {

namespace {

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

} // namespace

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

void groupText(const GroupProperty& group, const std::vector<const QByteArray*>& children, std::size_t nested,
               const std::vector<const QByteArray*>& nestedChildren, QByteArray& text)
{
    const auto& inner = dynamic_cast<const GroupProperty&>(*group.value().at(nested));
    QByteArray outerText = propertyToByteArray(ChildlessGroup(group));
    QByteArray innerText = propertyToByteArray(ChildlessGroup(inner));
    if (!outerText.endsWith("[]}") || !innerText.endsWith("[]}")) {
        // A group written otherwise: each of the two as its own text gives it.
        const auto copies = [](const std::vector<const QByteArray*>& texts) {
            std::vector<QByteArray> copied;
            copied.reserve(texts.size());
            for (const QByteArray* piece : texts)
                copied.push_back(piece != nullptr ? *piece : QByteArray());
            return copied;
        };
        std::vector<QByteArray> outer = copies(children);
        outer.at(nested) = groupText(inner, copies(nestedChildren));
        text = groupText(group, outer);
        return;
    }
    outerText.chop(2);
    innerText.chop(2);
    qsizetype size = outerText.size() + 2 + static_cast<qsizetype>(children.size()) + innerText.size() + 2
                     + static_cast<qsizetype>(nestedChildren.size());
    for (std::size_t i = 0; i < children.size(); ++i)
        size += i == nested ? 0 : children[i]->size();
    for (const QByteArray* child : nestedChildren)
        size += child->size();
    // The root index of a long acquisition is hundreds of kB, written whole at each removal: made
    // at its final size, in the room of the last one, which pages need not be mapped in again.
    text.resize(0);
    text.reserve(size);
    text.append(outerText);
    for (std::size_t i = 0; i < children.size(); ++i) {
        if (i > 0)
            text.append(',');
        if (i != nested) {
            text.append(*children[i]);
            continue;
        }
        text.append(innerText);
        for (std::size_t k = 0; k < nestedChildren.size(); ++k) {
            if (k > 0)
                text.append(',');
            text.append(*nestedChildren[k]);
        }
        text.append("]}", 2);
    }
    text.append("]}", 2);
}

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

} // namespace vol_archive

void VolArchiveImpl::dropKeptTextsRequiresLock()
{
    // The worker ends with what it holds: its texts are of entries that go too.
    m_entryTextMaker.reset();
    m_entryTexts.clear();
    m_madeRecords.clear();
    m_lastNewFrame.reset();
    m_descriptionTexts.clear();
    m_rootMemberTexts.clear();
    m_rootIndexText.clear();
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

} // namespace zv::storage
