#pragma once

// Settings every connection to a .seg file receives before it reads anything. A foreign file may
// carry triggers or views: defensive mode keeps statements from corrupting the file's schema and
// an untrusted schema may not call functions with side effects or virtual tables.

struct sqlite3;

namespace zv::storage::statement {

/// zv::RuntimeError when the connection refuses a setting.
void hardenConnection(sqlite3* db);

} // namespace zv::storage::statement
