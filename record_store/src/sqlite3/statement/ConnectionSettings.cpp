/*
 * Puts a connection into defensive mode, then turns trusted_schema off, raising at the first
 * setting that does not take.
 */
#include "ConnectionSettings.h"

#include <record_store/detail/RaiseError.h>

#include <sqlite3.h>

#include <string>

namespace zv::storage::statement {

void hardenConnection(sqlite3* db)
{
    int defensive = 0;
    if (sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, &defensive) != SQLITE_OK || defensive != 1)
        detail::raiseRuntimeError(ZV_HERE, std::string("Cannot make the connection defensive: ") + sqlite3_errmsg(db));
    char* error = nullptr;
    if (sqlite3_exec(db, "PRAGMA trusted_schema = OFF;", nullptr, nullptr, &error) != SQLITE_OK) {
        // Copied before the free below: SQLite allocated the text, and raising first would leak
        // it.
        const std::string message = error ? error : sqlite3_errmsg(db);
        sqlite3_free(error);
        detail::raiseRuntimeError(ZV_HERE, "Cannot stop trusting the schema: " + message);
    }
}

} // namespace zv::storage::statement
