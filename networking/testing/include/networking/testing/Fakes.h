#pragma once

// Small fakes of the collaborators of the local HTTP API, for the tests of the API and of its
// client, the updater. They are called on the server's thread and read by the test's thread, so
// every field is guarded.

#include <networking/IKelvoAnalyticsInformer.h>
#include <networking/IZvDatabase.h>
#include <networking/KelvoUi.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace zv::test {

/// A user who takes a while: the dialog and the box stay open (in a nested event loop, as real
/// ones do) for the given time, then the dialog answers as told.
class FakeUi : public KelvoUi
{
public:
    struct Shown
    {
        std::string first;
        std::string second;
    };

    bool showUpdateDialog(const std::string& newVersion, const std::string& message) override;
    void showUserNotification(const std::string& title, const std::string& message) override;

    std::vector<Shown> dialogs() const;
    /// The notifications whose box was closed, in order.
    std::vector<Shown> notifications() const;
    /// Waits until count notification boxes have closed; false after timeout.
    bool waitForNotifications(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

    // Set before the server runs.
    std::chrono::milliseconds dialogTime{0};
    std::chrono::milliseconds boxTime{0};
    bool accept = true;

private:
    static void stayOpen(std::chrono::milliseconds time);

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<Shown> m_dialogs;
    std::vector<Shown> m_notifications;
};

class FakeDatabase : public networking::IZvDatabase
{
public:
    void setMicroscopeInfo(const networking::MicroscopeInfo& info) override { microscopes.push_back(info); }
    std::vector<networking::MicroscopeInfo> getMicroscopesInfo() const override
    {
        if (failure)
            throw std::runtime_error("microscopes.json is unreadable");
        return microscopes;
    }

    std::vector<networking::MicroscopeInfo> microscopes;
    bool failure = false;
};

class FakeInformer : public networking::IKelvoAnalyticsInformer
{
public:
    std::vector<networking::InstalledProtocolInfo> getProtocolsInfo() override { return protocols; }

    std::vector<networking::InstalledProtocolInfo> protocols;
};

} // namespace zv::test
