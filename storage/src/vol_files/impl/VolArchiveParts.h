#pragma once

// What the sources of the .vol archive's engine share: its logger and the making of record texts,
// which the worker, the index writing and the frame records all use.

#include "storage/accessors/Accessor.h"
#include "vol_files/impl/VolArchiveImpl.h"

#include <logging/Logger.h>

#include <QByteArray>

#include <chrono>
#include <map>
#include <set>
#include <vector>

namespace zv::storage::vol_archive {

using KeptEntryText = VolArchiveImpl::KeptEntryText;

inline auto storageLogger()
{
    return logger::getLogger("Storage");
}

// The text of the group whose children have these texts, in their order: the same bytes as the
// group's own text.
QByteArray groupText(const GroupProperty& group, const std::vector<QByteArray>& children);

// The text of the group whose children have these texts, but for the child at position nested,
// a group whose own children have the texts nestedChildren: the same bytes as groupText of the
// group with groupText of the nested group in that place, made in one buffer, text (whose room
// is used again when nothing else shares it).
void groupText(const GroupProperty& group, const std::vector<const QByteArray*>& children, std::size_t nested,
               const std::vector<const QByteArray*>& nestedChildren, QByteArray& text);

// The text of the record, with its entries' texts taken from the kept ones where the entry is
// the same; kept becomes the record's entries with their texts.
QByteArray recordText(const FrameIndex& record, const std::vector<KeptEntryText>& previous,
                      std::vector<KeptEntryText>& kept);

// Whether the record is still the one a text was made of.
bool sameRecord(const FrameIndex& record, const FrameIndex& made);

// The text of each record and its path, in the order of the times, made on all cores, and the
// records' entry texts to keep.
std::vector<Accessor::NamedContent> recordTexts(
    const std::map<std::chrono::duration<double>, FrameIndex>& frames,
    const std::set<std::chrono::duration<double>>& times,
    std::map<std::chrono::duration<double>, std::vector<KeptEntryText>>& kept);

} // namespace zv::storage::vol_archive
