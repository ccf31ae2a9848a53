#pragma once

// Files of older schema versions, built from the current creation script: a version 8 file lacks
// the metrics minor column, a version 7 file also the schema hash column.

#include <string>

namespace zv::storage::test {

/// The creation script without schema_version.schema_hash.
std::string versionSevenScript();

/// A schema_version row as older software wrote it, for the given schema version.
std::string olderVersionRow(int versionNumber, const std::string& softwareVersion);

/// The schema_version columns shown by the sqlite3 shell, rows in ROWID order.
inline constexpr const char* VERSION_ROWS = "SELECT version_number, operation, software_name, software_version, "
                                            "metrics_version, metrics_version_minor, schema_hash FROM schema_version "
                                            "ORDER BY ROWID;";

} // namespace zv::storage::test
