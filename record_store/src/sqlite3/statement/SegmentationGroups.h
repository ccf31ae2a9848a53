#pragma once

// The statement group of the user groups of a result: creating, renaming, refilling and deleting
// groups, and listing every group of a result with its locations in one statement.
//
// Threads: a group belongs to the one transaction that created it.

#include "sqlite3/ProviderImpl.h"
#include "sqlite3/Sqlite3SegmentationQueryIterator.h"
#include "sqlite3/statement/Sqlite3Statement.h"

#include <record_store/GroupLocationEntry.h>
#include <record_store/Ids.h>

#include <cstdint>
#include <memory>
#include <string>

struct sqlite3;

namespace zv::storage::statement {

/// Every group of one result that has locations, in SQLite's order.
class Sqlite3GroupLocationsProvider : public ProviderImpl<GroupLocationEntry>
{
public:
    void bind(Sqlite3Statement& statement) override;
    /// Fails as locationsFromPackedText, leaving the entry as it was.
    bool read(Sqlite3Statement& statement) override;

    std::int64_t resultId = -1;
};

class SegmentationGroups
{
public:
    explicit SegmentationGroups(sqlite3* db);
    SegmentationGroups(const SegmentationGroups&) = delete;
    SegmentationGroups& operator=(const SegmentationGroups&) = delete;
    ~SegmentationGroups();

    /// The new group's id. zv::RuntimeError "Failed to insert group: <name> for result Id: <r>".
    std::int64_t insertGroup(const std::string& name, ResultId resultId);
    /// zv::RuntimeError "Failed to create a relation between GroupId: <g> and LocId: <l>".
    void addLocationToGroup(std::int64_t groupId, LocationId locationId);
    /// The group id. zv::RuntimeError "Failed to delete locations related to group: <g>".
    std::int64_t clearGroupLocations(std::int64_t groupId);
    /// The group id. zv::RuntimeError "Failed to update group name of group: <g>".
    std::int64_t renameGroup(std::int64_t groupId, const std::string& name);
    /// True; the group's locations go with it. zv::RuntimeError "Failed to delete group: <g>".
    bool deleteGroup(std::int64_t groupId);
    /// The one group of the result holding the location. zv::RuntimeError "Failed to find a group
    /// for result: <r>, location: <l>" for none or several.
    std::int64_t findGroup(ResultId resultId, LocationId locationId);

    /// The listing provider of this group (not owned), set to the result.
    Sqlite3ValueProvider<Sqlite3GroupLocationsProvider>* groupsOfResult(ResultId resultId);

private:
    Sqlite3Statement m_insertGroup;
    Sqlite3Statement m_insertRelation;
    Sqlite3Statement m_deleteRelations;
    Sqlite3Statement m_rename;
    Sqlite3Statement m_deleteGroup;
    Sqlite3Statement m_findGroup;
    std::unique_ptr<Sqlite3ValueProvider<Sqlite3GroupLocationsProvider>> m_listing;
};

} // namespace zv::storage::statement
