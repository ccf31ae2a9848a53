#pragma once

// The user groups of one segmentation result: named sets of locations the user defines on the
// result, held in memory and changed only after the open .seg file has been changed in a write
// transaction. No lock: the engine serializes the calls.

#include <definitions/stage/LocationList.h>
#include <record_store/GroupLocationEntry.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zv::storage {
class RecordStore;
class SegmentationWriteTransaction;
} // namespace zv::storage

namespace zv::kelvo_analytics {

class UserGroupManager
{
public:
    /// Ends a write transaction; the commit by default. Tests can refuse it.
    using Commit = std::function<bool(storage::SegmentationWriteTransaction&)>;

    explicit UserGroupManager(storage::RecordStore& store, Commit commit = {});
    virtual ~UserGroupManager();
    UserGroupManager(const UserGroupManager&) = delete;
    UserGroupManager& operator=(const UserGroupManager&) = delete;

    /// Replaces the cache by the groups of result; record-database failures pass through with
    /// the cache cleared.
    void loadGroups(std::uint64_t result);
    /// The cached groups in ascending id order; none after a reset.
    std::vector<storage::GroupLocationEntry> groups() const;
    /// The new group's id. A location list equal to a cached group's is refused.
    std::uint64_t addGroup(const std::string& name, const LocationList& locations);
    /// An empty location list is refused: such a group would not come back at the next load.
    void updateGroup(std::uint64_t id, const std::string& name, const LocationList& locations);
    void removeGroup(std::uint64_t id);
    /// Forgets the cache and the loaded result (the .seg file was closed): the groups are then
    /// empty, and changes are refused until the next loadGroups.
    void reset();

private:
    void requireLoaded() const;
    bool commit(storage::SegmentationWriteTransaction& transaction) const;

    storage::RecordStore& m_store;
    Commit m_commit;
    std::map<std::uint64_t, storage::GroupLocationEntry> m_cache;
    std::optional<std::uint64_t> m_loadedResult;
    /// Set by reset: no result is loaded, but the groups of the closed file read as none.
    bool m_forgotten = false;
};

} // namespace zv::kelvo_analytics
