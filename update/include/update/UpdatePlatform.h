#pragma once

// What names the platform in the update files and in an installation.

namespace zv::update {

/// The platform part of the updater package names, in the object store and on disk.
#ifdef _WIN32
inline constexpr const char* PLATFORM_TAG = "win64";
inline constexpr const char* EXECUTABLE_SUFFIX = ".exe";
#else
inline constexpr const char* PLATFORM_TAG = "linux64";
inline constexpr const char* EXECUTABLE_SUFFIX = "";
#endif

/// The maintenance tool of an installation, in its top folder (plus EXECUTABLE_SUFFIX).
inline constexpr const char* MAINTENANCE_TOOL = "MaintenanceTool";

} // namespace zv::update
