/*
 * Records what the user would have seen and keeps each dialog or box open in a nested event loop.
 * A dialog is recorded when it opens, a notification when it closes.
 */
#include "networking/testing/Fakes.h"

#include <QEventLoop>
#include <QTimer>

namespace zv::test {

bool FakeUi::showUpdateDialog(const std::string& newVersion, const std::string& message)
{
    {
        std::lock_guard lock(m_mutex);
        m_dialogs.push_back({newVersion, message});
    }
    // Runs without the lock: the nested loop may serve another call on this thread, which would
    // deadlock on the mutex.
    stayOpen(dialogTime);
    std::lock_guard lock(m_mutex);
    return accept;
}

void FakeUi::showUserNotification(const std::string& title, const std::string& message)
{
    stayOpen(boxTime);
    std::lock_guard lock(m_mutex);
    m_notifications.push_back({title, message});
    m_changed.notify_all();
}

std::vector<FakeUi::Shown> FakeUi::dialogs() const
{
    std::lock_guard lock(m_mutex);
    return m_dialogs;
}

std::vector<FakeUi::Shown> FakeUi::notifications() const
{
    std::lock_guard lock(m_mutex);
    return m_notifications;
}

bool FakeUi::waitForNotifications(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    // The condition is checked before the first wait, so boxes that closed earlier count too.
    return m_changed.wait_for(lock, timeout, [&] { return m_notifications.size() >= count; });
}

void FakeUi::stayOpen(std::chrono::milliseconds time)
{
    QEventLoop loop;
    QTimer::singleShot(time, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace zv::test
