#pragma once

// Runs work on the GUI thread (the thread of the application object) and hands its result back
// to the calling thread, which keeps delivering its own queued events while it waits.

#include <gui/GuiThreadCalls.h>

#include <foundation/WaitServingEvents.h>

#include <QCoreApplication>
#include <QFuture>
#include <QPromise>
#include <QThread>

#include <exception>
#include <functional>
#include <memory>

namespace zv::gui {

/// On the GUI thread: calls work directly. Elsewhere: posts it to the GUI thread (through
/// GuiThreadCalls, a child of the application object) and waits, serving the calling thread's
/// events, until its result is stored. An exception of work reaches the caller; a call dropped
/// unrun (the relay went with the application) gives a value-initialised T. The GUI thread must
/// be running its event loop.
template <class T>
T runInGuiThread(const std::function<T()>& work)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (QThread::currentThread() == app->thread())
        return work();

    // The promise goes with the posted call: a call dropped unrun still ends the wait.
    auto answer = std::make_shared<QPromise<T>>();
    answer->start();
    QFuture<T> result = answer->future();
    GuiThreadCalls::instance()->post([&work, answer] {
        try {
            answer->addResult(work());
        } catch (...) {
            answer->setException(std::current_exception());
        }
        answer->finish();
    });
    waitServingEvents(result);
    if (result.resultCount() == 0) {
        result.waitForFinished();
        return T{};
    }
    return result.result();
}

} // namespace zv::gui
