#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zv::diagnostics {

/// Writer of a recording's rows. Used by one thread at a time (the recording thread); each
/// operation returns whether its row was written.
class IDiagnosticsDatabase
{
public:
    virtual ~IDiagnosticsDatabase() = default;

    [[nodiscard]] virtual bool insertContext(std::int64_t id, const std::string& name, std::int64_t start,
                                             std::int64_t parent, std::int64_t thread,
                                             std::optional<std::int64_t> value) = 0;
    [[nodiscard]] virtual bool updateContextValue(std::int64_t id, std::int64_t value) = 0;
    [[nodiscard]] virtual bool updateContextStop(std::int64_t id, std::int64_t stop) = 0;
    [[nodiscard]] virtual bool insertEvent(std::int64_t contextId, std::int64_t time, std::int64_t thread,
                                           const std::string& file, std::int64_t line, const std::string& variable,
                                           const std::string& message) = 0;
};

} // namespace zv::diagnostics
