#pragma once

#include <boost/filesystem/path.hpp>

#include <exception>

class QString;

namespace zv::detail {

/// xxxx-xxxx-xxxx-xxxx of random lower-case hexadecimal digits from the system's secure source.
boost::filesystem::path uniqueTemporaryName();

/// Creates a new file (never an existing one, nor through a link) that only its owner may read
/// and write, and writes text into it as UTF-8. Throws "Could not open file: <path>" or
/// "Could not write file: <path>" through the library's log-then-throw step.
void writeNewPrivateTextFile(const boost::filesystem::path& path, const QString& text);

/// Logs a failed removal on "Foundation"; for destructors, which must not throw.
void logRemovalFailure(const char* source, int line, const std::exception& error);

} // namespace zv::detail
