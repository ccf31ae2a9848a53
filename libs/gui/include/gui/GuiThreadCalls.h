#pragma once

// The hand-off of calls to the GUI thread: a call travels under a mutex of its own and one queued
// call per posted function takes it on the GUI thread (a lock the thread checkers see, unlike the
// captures of a functor in Qt's event queue).

#include <QObject>

#include <deque>
#include <functional>
#include <mutex>

namespace zv::gui {

class GuiThreadCalls : public QObject
{
    Q_OBJECT

public:
    /// The one relay of the process, a child of the application object (created with it).
    static GuiThreadCalls* instance();

    /// Runs call on the GUI thread from its event loop; any thread may post.
    void post(std::function<void()> call);

    /// Called once per application object (registered as a start-up function of the library).
    static void createForApplication();

private:
    explicit GuiThreadCalls(QObject* parent);
    Q_INVOKABLE void runPosted();

    std::mutex m_mutex;
    std::deque<std::function<void()>> m_calls;
};

} // namespace zv::gui
