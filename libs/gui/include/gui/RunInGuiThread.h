#pragma once

// Runs work on the GUI thread (the thread of the application object) and hands its result back
// to the calling thread, which keeps delivering its own queued events while it waits.

#include <gui/GuiThreadCalls.h>

#include <foundation/CallOn.h>
#include <foundation/WaitServingEvents.h>

#include <QCoreApplication>
#include <QFuture>
#include <QThread>

#include <functional>

namespace zv::gui {

/// On the GUI thread: calls work directly. Elsewhere: hands it to the GUI thread (to GuiThreadCalls,
/// a child of the application object) and waits, serving the calling thread's events, until its
/// result is stored. An exception of work reaches the caller; a call dropped unrun (the relay went
/// with the application) gives a value-initialised T. The GUI thread must be running its event
/// loop.
template <class T>
T runInGuiThread(const std::function<T()>& work)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (QThread::currentThread() == app->thread())
        return work();

    QFuture<T> result = callOn(GuiThreadCalls::instance(), [&work] { return work(); });
    waitServingEvents(result);
    try {
        return result.takeResult();
    } catch (const CallFailure& failure) {
        if (failure.reason() != CallFailure::Reason::Dropped)
            throw;
    }
    return T{};
}

} // namespace zv::gui
