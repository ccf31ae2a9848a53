#pragma once

// Files of older schema versions, built from the current creation script: a version 8 file lacks
// the metrics minor column, a version 7 file also the schema hash column.

#include <string>

namespace zv::storage::test {

/// The creation script without schema_version.schema_hash.
std::string versionSevenScript();

/// A file as the first schema version might have looked, with one acquisition's worth of rows
/// (a location with one MIP, a result with a mask and two metric values). Its hash is not the
/// recorded version 1 hash (the MIP table of those files is known only through what the steps
/// read from it), so it serves to run the upgrade scripts one by one, not to migrate.
std::string versionOneLikeScript();

/// A schema_version row as older software wrote it, for the given schema version.
std::string olderVersionRow(int versionNumber, const std::string& softwareVersion);

/// The schema_version columns shown by the sqlite3 shell, rows in ROWID order.
inline constexpr const char* VERSION_ROWS = "SELECT version_number, operation, software_name, software_version, "
                                            "metrics_version, metrics_version_minor, schema_hash FROM schema_version "
                                            "ORDER BY ROWID;";

} // namespace zv::storage::test
