#pragma once

// The SQL scripts that build the .seg schema: the creation script of a new file and the steps that
// bring a file of an older schema up to date. Every CREATE TABLE text is part of the file format:
// the schema hash is computed from the texts SQLite keeps, so a token changed here (a quote, a
// comma, a keyword's case) makes every existing file unrecognisable.

#include <string>

namespace zv::storage::statement::scripts {

/// The whole current schema (without schema_version.metrics_version_minor) and the four
/// fluorescence channels; no schema_version row.
const std::string& creation();

/// The steps from the schema of version 1 to version 8, in order.
const std::string& upgradeToV2();
const std::string& upgradeToV3();
const std::string& upgradeToV4();
const std::string& upgradeToV5();
const std::string& upgradeToV6();
const std::string& upgradeToV7();
const std::string& upgradeToV8();
/// Appends schema_version.metrics_version_minor.
const std::string& addMetricsVersionMinor();

} // namespace zv::storage::statement::scripts
