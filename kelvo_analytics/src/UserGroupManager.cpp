#include "UserGroupManager.h"

#include <kelvo_analytics/LogAndThrow.h>

#include <zvtools/Exception.h>
#include <record_store/RecordStore.h>
#include <record_store/SegmentationStorage.h>

namespace zv::kelvo_analytics {

namespace {

constexpr const char* NOT_LOADED = "No group loaded. Did you call loadGroups?";

void rollBack(storage::SegmentationWriteTransaction& transaction)
{
    try {
        transaction.rollback();
    } catch (const std::exception& error) {
        analyticsLog()->error("{}:{} Could not roll the group change back: {}", ZV_HERE, error.what());
    }
}

} // namespace

UserGroupManager::UserGroupManager(storage::RecordStore& store, Commit commit)
    : m_store(store), m_commit(std::move(commit))
{
}

UserGroupManager::~UserGroupManager() = default;

void UserGroupManager::requireLoaded() const
{
    if (!m_loadedResult)
        logAndThrow<zv::RuntimeError>(ZV_HERE, NOT_LOADED);
}

bool UserGroupManager::commit(storage::SegmentationWriteTransaction& transaction) const
{
    return m_commit ? m_commit(transaction) : transaction.commit();
}

void UserGroupManager::loadGroups(std::uint64_t result)
{
    m_cache.clear();
    auto read = m_store.getCurrentSegmentation().readTransaction();
    for (const auto& entry : read->getGroupLocations(storage::ResultId{static_cast<std::int64_t>(result)}))
        m_cache.emplace(static_cast<std::uint64_t>(entry.id), entry);
    m_loadedResult = result;
    m_forgotten = false;
}

std::vector<storage::GroupLocationEntry> UserGroupManager::groups() const
{
    if (m_forgotten)
        return {};
    requireLoaded();
    std::vector<storage::GroupLocationEntry> out;
    out.reserve(m_cache.size());
    for (const auto& [id, entry] : m_cache)
        out.push_back(entry);
    return out;
}

std::uint64_t UserGroupManager::addGroup(const std::string& name, const LocationList& locations)
{
    requireLoaded();
    for (const auto& [id, entry] : m_cache)
        if (entry.locations == locations)
            logAndThrow<zv::RuntimeError>(ZV_HERE, "The locations list is already present in the list of group");

    auto write = m_store.getCurrentSegmentation().writeTransaction();
    std::int64_t newId = 0;
    try {
        newId = write->addGroup(name, storage::ResultId{static_cast<std::int64_t>(*m_loadedResult)}, locations);
        if (!commit(*write))
            throw zv::RuntimeError("The new group was not committed");
        m_cache[static_cast<std::uint64_t>(newId)] = storage::GroupLocationEntry{newId, name, locations};
    } catch (const std::exception& error) {
        analyticsLog()->error("{}:{} Adding the group {} failed: {}", ZV_HERE, name, error.what());
        rollBack(*write);
        logAndThrow<zv::RuntimeError>(ZV_HERE, "Couldn't create a new group");
    }
    return static_cast<std::uint64_t>(newId);
}

void UserGroupManager::updateGroup(std::uint64_t id, const std::string& name, const LocationList& locations)
{
    requireLoaded();
    if (!m_cache.contains(id))
        logAndThrow<zv::RuntimeError>(ZV_HERE, "Couldn't find the group id: " + std::to_string(id));
    if (locations.empty())
        logAndThrow<zv::RuntimeError>(ZV_HERE, "Couldn't edit the group: " + std::to_string(id));

    auto write = m_store.getCurrentSegmentation().writeTransaction();
    try {
        const auto groupId = static_cast<std::int64_t>(id);
        write->renameGroup(groupId, name);
        write->setGroupLocations(groupId, locations);
        if (!commit(*write))
            throw zv::RuntimeError("The group change was not committed");
        m_cache[id] = storage::GroupLocationEntry{groupId, name, locations};
    } catch (const std::exception& error) {
        analyticsLog()->error("{}:{} Editing the group {} failed: {}", ZV_HERE, id, error.what());
        rollBack(*write);
        logAndThrow<zv::RuntimeError>(ZV_HERE, "Couldn't edit the group: " + std::to_string(id));
    }
}

void UserGroupManager::removeGroup(std::uint64_t id)
{
    requireLoaded();
    if (!m_cache.contains(id))
        logAndThrow<zv::RuntimeError>(ZV_HERE, "Couldn't find the group id: " + std::to_string(id));

    auto write = m_store.getCurrentSegmentation().writeTransaction();
    try {
        write->deleteGroup(static_cast<std::int64_t>(id));
        if (!commit(*write))
            throw zv::RuntimeError("The group removal was not committed");
        m_cache.erase(id);
    } catch (const std::exception& error) {
        analyticsLog()->error("{}:{} Removing the group {} failed: {}", ZV_HERE, id, error.what());
        rollBack(*write);
        logAndThrow<zv::RuntimeError>(ZV_HERE, "Couldn't edit the group: " + std::to_string(id));
    }
}

void UserGroupManager::reset()
{
    m_cache.clear();
    m_loadedResult.reset();
    m_forgotten = true;
}

} // namespace zv::kelvo_analytics
