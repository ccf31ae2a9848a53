#pragma once

// The acquisition interface lives on the thread of the system that built it (the system thread
// of a system started from Python) and is only called there. A call from the Python thread is
// run there and waited for with the interpreter lock released, since the handlers that run on
// that thread meanwhile may need the lock; its exception comes back to the caller, and a call that
// could not run (its object gone) fails with a RuntimeError instead of waiting for ever.

#include <acquisition/Api.h>
#include <acquisition/AskFromIdle.h>
#include <foundation/CallOn.h>

#include <pymodule/Pybind.h>

#include <QAbstractState>
#include <QFuture>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <functional>
#include <memory>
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
    QFuture<Result> answer = zv::callOn(&object, std::move(call));
    {
        std::unique_ptr<pybind11::gil_scoped_release> release;
        if (Py_IsInitialized() && PyGILState_Check())
            release = std::make_unique<pybind11::gil_scoped_release>();
        try {
            answer.waitForFinished();
        } catch (...) {
            // Rethrown below, with the interpreter lock held again.
        }
    }
    try {
        if constexpr (std::is_void_v<Result>)
            answer.waitForFinished();
        else
            return answer.takeResult();
    } catch (const zv::CallFailure& failure) {
        if (failure.reason() == zv::CallFailure::Reason::Dropped)
            throw std::runtime_error("The acquisition interface is gone: the call was not run");
        throw;
    }
}

/// zv::acquisition::askFromIdle, asked on the interface's thread; the connections it makes are
/// added to owned here.
inline bool askFromIdle(Api& interface, const QAbstractState& activity, std::vector<QMetaObject::Connection>& owned,
                        std::function<void()> ask)
{
    std::vector<QMetaObject::Connection> made;
    const bool asked = onThreadOf(interface, [&] { return acquisition::askFromIdle(interface, activity, made, ask); });
    owned.insert(owned.end(), made.begin(), made.end());
    return asked;
}

} // namespace zv::acquisition::python
