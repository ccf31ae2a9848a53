/*
 * Keeps the user groups of a result and their links to locations, through statements prepared once
 * and run again for each call. Each writing method resets its statement, binds, executes, and
 * turns a failure into a raised runtime error naming the ids involved. The listing works
 * differently: groupsOfResult only stores the result id in the row provider, which binds it later
 * and then unpacks each row into one group with its locations.
 */
#include "sqlite3/statement/SegmentationGroups.h"

#include "record_store/detail/RaiseError.h"
#include "sqlite3/statement/PackedLocations.h"

#include <string>

namespace zv::storage::statement {

namespace {

const std::string INSERT_GROUP = "INSERT INTO user_group (name, result_id) VALUES (?1, ?2);";
// Names no columns, so the values follow the table's declared column order: the group id first,
// then the location id. Reordering that table would swap the two ids.
const std::string INSERT_RELATION = "INSERT INTO user_group_location VALUES (?1, ?2);";
const std::string DELETE_RELATIONS = "DELETE from user_group_location WHERE group_id=?1;";
const std::string RENAME = "UPDATE user_group SET name = ?1 WHERE id = ?2;";
const std::string DELETE_GROUP = "DELETE from user_group WHERE id=?1;";
// A location that sits in two groups of the result yields two rows, which findGroup treats as a
// failure just like none.
const std::string FIND_GROUP =
    "SELECT id FROM user_group INNER JOIN user_group_location on user_group_location.group_id "
    "= user_group.id WHERE result_id = ?1 AND loc_id = ?2;";
// Packs the locations of a group into one text column, fields split by ':' and locations by '|'.
// Location 7 in well (2, 3) with offsets 0.5 and -0.5 and index 1 becomes "7:2:3:0.5:-0.5:1". The
// field order has to match what locationsFromPackedText expects. The inner joins drop a group
// without locations.
const std::string LISTING =
    "SELECT user_group.id, user_group.name, GROUP_CONCAT(location.id || ':' || location.well_address_x || ':' || "
    "location.well_address_y || ':' || location.offset_x || ':' || location.offset_y || ':' || "
    "location.index_in_well, '|')FROM user_group INNER JOIN user_group_location ON user_group.id = "
    "user_group_location.group_id INNER JOIN location ON user_group_location.loc_id = location.id WHERE "
    "user_group.result_id = ?1 GROUP BY user_group.id;";

} // namespace

void Sqlite3GroupLocationsProvider::bind(Sqlite3Statement& statement)
{
    statement.bindInt64(1, resultId);
}

bool Sqlite3GroupLocationsProvider::read(Sqlite3Statement& statement)
{
    // Unpacked into a local before the entry is touched, because this is the step that can fail on
    // malformed text.
    LocationList locations = locationsFromPackedText(statement.columnText(2));
    entry.id = statement.columnInt64(0);
    entry.name = statement.columnText(1);
    entry.locations = locations;
    return true;
}

SegmentationGroups::SegmentationGroups(sqlite3* db)
    : m_insertGroup(db, INSERT_GROUP, StatementKind::Persistent),
      m_insertRelation(db, INSERT_RELATION, StatementKind::Persistent),
      m_deleteRelations(db, DELETE_RELATIONS, StatementKind::Persistent),
      m_rename(db, RENAME, StatementKind::Persistent), m_deleteGroup(db, DELETE_GROUP, StatementKind::Persistent),
      m_findGroup(db, FIND_GROUP, StatementKind::Persistent),
      m_listing(std::make_unique<Sqlite3ValueProvider<Sqlite3GroupLocationsProvider>>(db, LISTING))
{
}

SegmentationGroups::~SegmentationGroups() = default;

std::int64_t SegmentationGroups::insertGroup(const std::string& name, ResultId resultId)
{
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so the reset
    // comes before the binds here and in the methods below.
    m_insertGroup.reset();
    m_insertGroup.bind(1, name);
    m_insertGroup.bind(2, resultId);
    if (!m_insertGroup.execute())
        detail::raiseRuntimeError(ZV_HERE, "Failed to insert group: " + name
                                               + " for result Id: " + std::to_string(resultId.value()));
    // SQLite keeps this id per connection, so it has to be read before another insert runs on it.
    return m_insertGroup.lastInsertRowId();
}

void SegmentationGroups::addLocationToGroup(std::int64_t groupId, LocationId locationId)
{
    m_insertRelation.reset();
    m_insertRelation.bindInt64(1, groupId);
    m_insertRelation.bind(2, locationId);
    if (!m_insertRelation.execute())
        detail::raiseRuntimeError(ZV_HERE, "Failed to create a relation between GroupId: " + std::to_string(groupId)
                                               + " and LocId: " + std::to_string(locationId.value()));
}

std::int64_t SegmentationGroups::clearGroupLocations(std::int64_t groupId)
{
    m_deleteRelations.reset();
    m_deleteRelations.bindInt64(1, groupId);
    if (!m_deleteRelations.execute())
        detail::raiseRuntimeError(ZV_HERE, "Failed to delete locations related to group: " + std::to_string(groupId));
    return groupId;
}

// An UPDATE that matches no row is no error in SQL, so the returned id does not prove that the
// group exists. The same holds for the deletes.
std::int64_t SegmentationGroups::renameGroup(std::int64_t groupId, const std::string& name)
{
    m_rename.reset();
    m_rename.bind(1, name);
    m_rename.bindInt64(2, groupId);
    if (!m_rename.execute())
        detail::raiseRuntimeError(ZV_HERE, "Failed to update group name of group: " + std::to_string(groupId));
    return groupId;
}

bool SegmentationGroups::deleteGroup(std::int64_t groupId)
{
    m_deleteGroup.reset();
    m_deleteGroup.bindInt64(1, groupId);
    if (!m_deleteGroup.execute())
        detail::raiseRuntimeError(ZV_HERE, "Failed to delete group: " + std::to_string(groupId));
    return true;
}

std::int64_t SegmentationGroups::findGroup(ResultId resultId, LocationId locationId)
{
    m_findGroup.reset();
    m_findGroup.bind(1, resultId);
    m_findGroup.bind(2, locationId);
    try {
        return m_findGroup.stepUnique([](Sqlite3Statement& row) { return row.columnInt64(0); });
    } catch (const std::exception&) {
        // With several matches the statement may still stand on a row; the reset ends that read
        // before the error leaves.
        m_findGroup.reset();
        detail::raiseRuntimeError(ZV_HERE, "Failed to find a group for result: " + std::to_string(resultId.value())
                                               + ", location: " + std::to_string(locationId.value()));
    }
}

Sqlite3ValueProvider<Sqlite3GroupLocationsProvider>* SegmentationGroups::groupsOfResult(ResultId resultId)
{
    // The one provider is reused, so a later call with another result changes the id in the object
    // that earlier callers also point to.
    m_listing->rowProvider().resultId = resultId.value();
    return m_listing.get();
}

} // namespace zv::storage::statement
