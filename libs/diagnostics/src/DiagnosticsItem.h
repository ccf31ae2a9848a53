#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zv::diagnostics {

class IDiagnosticsDatabase;

/// One queued change of a recording. Owns its texts; moved into the queue and out of it.
struct DiagnosticsItem
{
    enum Kind : std::int32_t
    {
        ContextStart = 0,
        ContextValue = 1,
        ContextStop = 2,
        Event = 3,
        Shutdown = 4,
    };

    std::int32_t kind = Shutdown;
    std::int64_t contextId = -1;
    std::int64_t time = -1;
    std::string text; // context name (ContextStart) or source file name (Event)
    std::int64_t parentId = -1;
    std::int64_t thread = -1;
    std::optional<std::int64_t> value;
    std::int64_t line = -1;
    std::string variable;
    std::string message;

    /// Writes the item; false for Shutdown and for an unknown kind (which is logged), both of
    /// which end the recording. A failed write is logged by the database and still gives true.
    bool dispatch(IDiagnosticsDatabase& database) const;
};

} // namespace zv::diagnostics
