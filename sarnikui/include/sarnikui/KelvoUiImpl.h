#pragma once

// The analysis application's native dialogs for its local API: the update question and plain
// notifications. Both run a nested event loop and must be called on the GUI thread; callers on
// other threads marshal the call there first.

#include <networking/KelvoUi.h>

#include <string>

namespace zv {

class KelvoUiImpl : public KelvoUi
{
public:
    KelvoUiImpl() = default;
    KelvoUiImpl(const KelvoUiImpl&) = default;
    KelvoUiImpl(KelvoUiImpl&&) = default;
    KelvoUiImpl& operator=(const KelvoUiImpl&) = default;
    KelvoUiImpl& operator=(KelvoUiImpl&&) = default;
    ~KelvoUiImpl() = default;

    /// Whether the user chose "Download and Install".
    bool showUpdateDialog(const std::string& newVersion, const std::string& message) override;
    /// An information box with OK; title and message are shown as plain text.
    void showUserNotification(const std::string& title, const std::string& message) override;
};

} // namespace zv
