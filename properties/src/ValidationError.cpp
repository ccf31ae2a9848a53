/*
 * Carries either a message or a path with the errors found below it.
 */
#include "properties/ValidationError.h"

namespace zv {

ValidationError::ValidationError(const std::string& message) : std::runtime_error(message) {}

ValidationError::ValidationError(const std::string& path, const std::vector<ValidationError>& errors)
    : std::runtime_error("Validation Errors"), m_errors(errors), m_path(path)
{
    for (auto& error : m_errors)
        error.augmentPath(path);
}

ValidationError::~ValidationError() = default;

void ValidationError::augmentPath(const std::string& prefix)
{
    // Prefix "size" turns "x" into "size.x"; an empty path becomes "size", without a dot.
    m_path = m_path.empty() ? prefix : prefix + "." + m_path;
}

} // namespace zv
