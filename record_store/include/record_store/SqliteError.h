#pragma once

#include <stdexcept>
#include <string>

namespace zv::storage {

/// A statement SQLite refused to compile or run: what() is the statement's text, cause() SQLite's
/// own message about it.
class SqliteError : public std::runtime_error
{
public:
    SqliteError(const std::string& statement, const std::string& cause) : std::runtime_error(statement), m_cause(cause)
    {
    }

    const std::string& cause() const noexcept { return m_cause; }

private:
    std::string m_cause;
};

} // namespace zv::storage
