#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace zv {

/// Thrown when a name or a value breaks a rule. A group collects the errors of all its failing
/// children into one error whose errors() hold them, each with the dotted path of the groups
/// that enclose the failing property.
class ValidationError : public std::runtime_error
{
public:
    explicit ValidationError(const std::string& message);
    /// A collected error: "Validation Errors", with every element's path prefixed by path.
    ValidationError(const std::string& path, const std::vector<ValidationError>& errors);
    ValidationError(const ValidationError&) = default;
    ValidationError& operator=(const ValidationError&) = default;
    ~ValidationError() override;

    const std::vector<ValidationError>& errors() const { return m_errors; }
    const std::string& path() const { return m_path; }

private:
    void augmentPath(const std::string& prefix);

    std::vector<ValidationError> m_errors;
    std::string m_path;
};

} // namespace zv
