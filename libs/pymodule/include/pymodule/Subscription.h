#pragma once

// A script's callable subscribed to a Qt signal: the one way the modules connect what a script
// gives them to a signal. The callable runs directly on the thread that emits, with the signal's
// first Shown arguments (a private signal's last argument is Qt's tag, which no script sees).
//
// The connection returned is what the script disconnects, with the interpreter lock held. An
// emission that has already reached the callable then waits for that lock; once it has the lock
// it finds the connection gone and does not call. So after a script's disconnect returns, its
// callable is never called again.

#include <pymodule/PythonCallable.h>

#include <QMetaObject>
#include <QObject>

#include <cstddef>
#include <memory>
#include <tuple>
#include <utility>

namespace zv::python {

/// The first of the arguments that all holds, as references to them.
template <typename Tuple, std::size_t... Index>
auto firstArguments(const Tuple& all, std::index_sequence<Index...>)
{
    return std::forward_as_tuple(std::get<Index>(all)...);
}

/// With the interpreter lock held (the connection is written under it before any emission can
/// read it).
template <std::size_t Shown, typename Sender, typename Signal>
QMetaObject::Connection subscribe(const Sender* sender, Signal signal, pybind11::function callable)
{
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(
        sender, signal, sender,
        [connection, slot = PythonCallable(std::move(callable))](const auto&... arguments) {
            if (!Py_IsInitialized())
                return;
            const pybind11::gil_scoped_acquire lock;
            if (!*connection)
                return;
            std::apply([&slot](const auto&... shown) { slot.callLocked(shown...); },
                       firstArguments(std::forward_as_tuple(arguments...), std::make_index_sequence<Shown>()));
        },
        Qt::DirectConnection);
    return *connection;
}

} // namespace zv::python
