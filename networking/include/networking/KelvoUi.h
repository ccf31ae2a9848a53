#pragma once

// What the local HTTP API asks of the analysis application's user interface. Implemented by the
// user-interface library; the API holds it by reference and never deletes it.

#include <string>

namespace zv {

/// Where the update dialog keeps the version the user chose to skip, and where the local API reads
/// it: the key in the settings of the application "common" of the organisation.
inline constexpr const char* SKIPPED_VERSION_SETTINGS = "common";
inline constexpr const char* SKIPPED_VERSION_KEY = "sarnikui/versionToSkip";

class KelvoUi
{
public:
    /// Shows the update dialog; whether the user accepted the update. Runs a nested event loop.
    virtual bool showUpdateDialog(const std::string& newVersion, const std::string& message) = 0;
    /// Shows a notification and returns once the user has closed it. Runs a nested event loop.
    virtual void showUserNotification(const std::string& title, const std::string& message) = 0;

protected:
    KelvoUi() = default;
    KelvoUi(const KelvoUi&) = default;
    KelvoUi& operator=(const KelvoUi&) = default;
    ~KelvoUi() = default;
};

} // namespace zv
