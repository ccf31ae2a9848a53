#pragma once

// Runs work on the GUI thread (the thread of the application object) and hands its result back
// to the calling thread, which keeps delivering its own queued events while it waits.

#include <gui/GuiThreadCalls.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QThread>

#include <functional>
#include <memory>
#include <mutex>

namespace zv::gui {

/// On the GUI thread: calls work directly. Elsewhere: posts it to the GUI thread (through
/// GuiThreadCalls, a child of the application object) and waits in a local event loop until its
/// result is stored. The calling thread needs an event
/// loop of its own; the GUI thread must be running its event loop.
template <class T>
T runInGuiThread(const std::function<T()>& work)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (QThread::currentThread() == app->thread())
        return work();

    // The answer and its flag travel under a mutex; the quit is queued to the waiting loop, so
    // that an answer stored before the loop runs still ends it (a direct quit() before exec() is
    // lost), and a flag already set spares the loop altogether.
    struct Handoff
    {
        std::mutex mutex;
        bool done = false;
        T result{};
    };
    QEventLoop loop;
    Handoff handoff;
    GuiThreadCalls::instance()->post([&work, &handoff, &loop] {
        T result = work();
        // The quit is posted before the lock lets the caller see the flag: a caller that sees it
        // returns and destroys its loop, whose posted events go with it.
        std::lock_guard lock(handoff.mutex);
        handoff.result = std::move(result);
        handoff.done = true;
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    bool done = false;
    {
        std::lock_guard lock(handoff.mutex);
        done = handoff.done;
    }
    while (!done) {
        loop.exec();
        std::lock_guard lock(handoff.mutex);
        done = handoff.done;
    }
    std::lock_guard lock(handoff.mutex);
    return std::move(handoff.result);
}

} // namespace zv::gui
