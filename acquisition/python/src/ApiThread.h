#pragma once

// The acquisition interface lives on the thread of the system that built it (the system thread
// of a system started from Python) and is only called there. A call from the Python thread is
// run there and waited for with the interpreter lock released, since the handlers that run on
// that thread meanwhile may need the lock; its exception comes back to the caller, and a call that
// could not run (its object gone) fails with a RuntimeError instead of waiting for ever.

#include <acquisition/Api.h>
#include <foundation/ThreadUtils.h>
#include <zvtools/TState.h>

#include <pymodule/Pybind.h>

#include <QAbstractState>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace zv::acquisition::python {

template <typename Call>
auto onThreadOf(QObject& object, Call call) -> std::invoke_result_t<Call>
{
    using Result = std::invoke_result_t<Call>;
    if (QThread::currentThread() == object.thread())
        return call();
    std::exception_ptr error;
    std::conditional_t<std::is_void_v<Result>, bool, std::optional<Result>> result{};
    // The call's end comes back through a promise, whose hand-over the thread checker sees; a call
    // dropped without running (its object or thread gone) breaks the promise instead of leaving
    // the caller waiting.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    {
        std::unique_ptr<pybind11::gil_scoped_release> release;
        if (Py_IsInitialized() && PyGILState_Check())
            release = std::make_unique<pybind11::gil_scoped_release>();
        zv::postTo(&object, [&, done] {
            try {
                if constexpr (std::is_void_v<Result>)
                    call();
                else
                    result.emplace(call());
            } catch (...) {
                error = std::current_exception();
            }
            done->set_value();
        });
        finished.wait();
    }
    try {
        finished.get();
    } catch (const std::future_error&) {
        throw std::runtime_error("The acquisition interface is gone: the call was not run");
    }
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<Result>)
        return std::move(*result);
}

/// Asks, on the interface's thread, for an activity that the machine takes from idle only: at once
/// while it is idle; while it waits for the microscope (as for a moment after a stage move), at
/// its next idle entry. A request dropped because the machine left idle as it was made is asked
/// again at the next idle entry, until the activity's state is entered. While another activity
/// runs nothing is asked and the answer is false. The two connections this makes end once the
/// activity is entered; they are added to owned, so that their owner can end them first.
inline bool askFromIdle(Api& interface, const QAbstractState& activity, std::vector<QMetaObject::Connection>& owned,
                        std::function<void()> ask)
{
    std::vector<QMetaObject::Connection> made;
    const bool asked = onThreadOf(interface, [&] {
        const bool idle = interface.idleState()->active();
        if (!idle && !interface.waitForDeviceState()->active())
            return false;
        auto connections = std::make_shared<std::vector<QMetaObject::Connection>>();
        connections->push_back(QObject::connect(
            interface.idleState(), &QAbstractState::entered, &activity, [ask] { ask(); }, Qt::DirectConnection));
        connections->push_back(QObject::connect(
            &activity, &QAbstractState::entered, &activity,
            [connections] {
                for (const QMetaObject::Connection& connection : *connections)
                    QObject::disconnect(connection);
            },
            Qt::DirectConnection));
        made = *connections;
        if (idle)
            ask();
        return true;
    });
    owned.insert(owned.end(), made.begin(), made.end());
    return asked;
}

} // namespace zv::acquisition::python
