/*
 * Implements a keyed set of typed values with display names that shares its storage between
 * copies. Copying raises an atomic count on the payload, and the changing methods call detach
 * before they write, so a write does not show in sets that shared the payload. release drops one
 * reference and deletes the payload with the last one. The counting relies on a new Data starting
 * at one.
 */
#include "storage/vol_files/mds/MetaDataSet.h"

#include "storage/LogAndThrow.h"
#include "storage/vol_files/mds/MdsSerializer.h"

#include <zvtools/Exception.h>

namespace zv {

MetaDataSet::MetaDataSet() : m_data(new Data) {}

MetaDataSet::MetaDataSet(const MetaDataSet& other) : m_data(other.m_data)
{
    // Relaxed order is enough: the source already holds a reference, so the payload cannot go away
    // meanwhile.
    m_data->ref.fetch_add(1, std::memory_order_relaxed);
}

MetaDataSet& MetaDataSet::operator=(const MetaDataSet& other)
{
    if (m_data != other.m_data) {
        other.m_data->ref.fetch_add(1, std::memory_order_relaxed);
        release(m_data);
        m_data = other.m_data;
    }
    return *this;
}

MetaDataSet::~MetaDataSet()
{
    release(m_data);
}

void MetaDataSet::release(Data* data)
{
    // The last owner deletes: acquire so that every other owner's reads happened before.
    if (data->ref.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete data;
}

void MetaDataSet::detach()
{
    // A count of one means that no other set shares the payload, so it can be changed in place.
    if (m_data->ref.load(std::memory_order_acquire) == 1)
        return;
    auto* copy = new Data;
    copy->entries = m_data->entries;
    // Must come after the copy: the other owners may have let go in the meantime, and this release
    // would then delete the payload.
    release(m_data);
    m_data = copy;
}

const MetaDataSet::Entry& MetaDataSet::entry(const std::string& key) const
{
    const auto found = m_data->entries.find(key);
    if (found == m_data->entries.end())
        storage::logAndThrow<OutOfRange>(ZV_HERE, "MetaData: key \"" + key + "\" is missing.");
    return found->second;
}

const MetaDataSet::Value& MetaDataSet::at(const std::string& key) const
{
    return entry(key).value;
}

MetaDataSet::Value& MetaDataSet::at(const std::string& key)
{
    detach();
    return const_cast<Entry&>(entry(key)).value;
}

const std::string& MetaDataSet::displayName(const std::string& key) const
{
    const Entry& found = entry(key);
    // Returns the stored key and not the parameter, because the result is a reference and the
    // caller's string may be a temporary.
    return found.displayName ? *found.displayName : m_data->entries.find(key)->first;
}

bool MetaDataSet::has(const std::string& key) const
{
    return m_data->entries.count(key) != 0;
}

std::set<std::string> MetaDataSet::keys() const
{
    std::set<std::string> keys;
    for (const auto& entry : m_data->entries)
        keys.insert(keys.end(), entry.first);
    return keys;
}

MetaDataSet& MetaDataSet::set(const std::string& key, const Value& value, const std::string& displayName)
{
    detach();
    Entry& entry = m_data->entries[key];
    entry.displayName = displayName;
    entry.value = value;
    return *this;
}

// Entries of the other set win, display name included: {a:1, b:2} merged with {b:3, c:4} gives
// {a:1, b:3, c:4}.
MetaDataSet& MetaDataSet::merge(const MetaDataSet& other)
{
    if (other.m_data == m_data)
        return *this;
    // Holding a copy keeps the other payload alive and unchanged while this one detaches.
    const MetaDataSet source(other);
    detach();
    for (const auto& [key, entry] : source.m_data->entries)
        m_data->entries[key] = entry;
    return *this;
}

// An absent key is not an error; the entries then stay as they are.
MetaDataSet& MetaDataSet::remove(const std::string& key)
{
    detach();
    m_data->entries.erase(key);
    return *this;
}

std::string MetaDataSet::toString() const
{
    return storage::mds::MdsSerializer::toString(*this);
}

bool MetaDataSet::operator==(const MetaDataSet& other) const
{
    if (m_data == other.m_data)
        return true;
    const auto& mine = m_data->entries;
    const auto& theirs = other.m_data->entries;
    if (mine.size() != theirs.size())
        return false;
    // The sizes are equal here, so one end check covers both iterators. Comparing pair by pair
    // relies on both containers iterating in key order.
    for (auto a = mine.begin(), b = theirs.begin(); a != mine.end(); ++a, ++b) {
        if (a->first != b->first || a->second.displayName != b->second.displayName
            || !(a->second.value == b->second.value))
            return false;
    }
    return true;
}

std::ostream& operator<<(std::ostream& stream, const MetaDataSet& set)
{
    return stream << set.toString();
}

} // namespace zv
