#pragma once

// The acquisition interface lives on the thread of the system that built it (the system thread
// of a system started from Python) and is only called there. A call from the Python thread is
// run there and waited for with the interpreter lock released, since the handlers that run on
// that thread meanwhile may need the lock; its exception comes back to the caller.

#include <pymodule/Pybind.h>

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace zv::acquisition::python {

template <typename Call>
auto onThreadOf(QObject& object, Call call) -> std::invoke_result_t<Call>
{
    using Result = std::invoke_result_t<Call>;
    if (QThread::currentThread() == object.thread())
        return call();
    std::exception_ptr error;
    std::conditional_t<std::is_void_v<Result>, bool, std::optional<Result>> result{};
    {
        std::unique_ptr<pybind11::gil_scoped_release> release;
        if (Py_IsInitialized() && PyGILState_Check())
            release = std::make_unique<pybind11::gil_scoped_release>();
        QMetaObject::invokeMethod(
            &object,
            [&] {
                try {
                    if constexpr (std::is_void_v<Result>)
                        call();
                    else
                        result.emplace(call());
                } catch (...) {
                    error = std::current_exception();
                }
            },
            Qt::BlockingQueuedConnection);
    }
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<Result>)
        return std::move(*result);
}

} // namespace zv::acquisition::python
