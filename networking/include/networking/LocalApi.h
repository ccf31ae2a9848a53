#pragma once

// What the analysis application's local HTTP API and its client share: the routes, the texts of
// the installation-problem notification, the API version and the per-launch token.

#include <foundation/VersionNumber.h>

namespace zv::networking::local_api {

inline constexpr const char* API_INFO = "/api/info";
inline constexpr const char* API_CLOSE = "/api/close";
inline constexpr const char* KELVO_INFO = "/kelvo/info";
inline constexpr const char* MICROSCOPES = "/kelvo/microscopes";
inline constexpr const char* PROTOCOLS = "/kelvo/protocols";
inline constexpr const char* NOTIFICATION = "/kelvo/notification";
inline constexpr const char* QUIT = "/kelvo/quit";
inline constexpr const char* SKIP_VERSIONS = "/updates/skip-versions";
inline constexpr const char* NEW_VERSION = "/updates/new-version";
inline constexpr const char* ACCEPT_UPDATE = "/updates/accept-update";
inline constexpr const char* INSTALL_UPDATER = "/updates/kelvo-updater/install";

inline constexpr const char* INSTALL_PROBLEM_TITLE = "Kelvo Updater";
inline constexpr const char* INSTALL_PROBLEM_MESSAGE = "A problem occurred while checking for updates.";

inline constexpr VersionNumber API_VERSION(1, 0, 0, 0);

/// The API trusts only the process it started: the updater gets the per-launch token in this
/// environment variable (never on its command line, which other users can read) ...
inline constexpr const char* TOKEN_VARIABLE = "ZV_LOCAL_API_TOKEN";
/// ... and every request carries it in this header.
inline constexpr const char* TOKEN_HEADER = "X-Zv-Token";

} // namespace zv::networking::local_api
