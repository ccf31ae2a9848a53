#pragma once

// Puts a configuration file in place for the start-up readers' tests: some content, nothing at
// all, or something that exists but cannot be read as a file.

#include <testsupport/TemporaryDir.h>

#include <filesystem>
#include <optional>
#include <string>

namespace zv::test {

/// Stand-ins for content: a folder where the file should be, or a link that points to itself.
inline const std::string A_FOLDER = "<a folder>";
inline const std::string A_LINK_LOOP = "<a link to itself>";

inline std::filesystem::path placeConfigurationFile(const TemporaryDir& dir, const std::string& name,
                                                    const std::optional<std::string>& content)
{
    const auto path = dir / name;
    if (!content)
        return path;
    if (*content == A_FOLDER)
        std::filesystem::create_directory(path);
    else if (*content == A_LINK_LOOP)
        std::filesystem::create_symlink(name, path);
    else
        dir.writeFile(name, *content);
    return path;
}

} // namespace zv::test
