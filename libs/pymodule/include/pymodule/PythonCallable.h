#pragma once

// A Python callable that native code calls back, on whichever thread: the one wrapper of the
// callables that scripts give to native code (signal subscriptions, procedure code). The
// interpreter lock is taken to convert the arguments, to call and to let the callable go. Called
// as a slot, a raising callable (or an argument without a Python type) is reported as unraisable
// and the caller goes on, since the emitting code could not handle the error; invoke lets the
// error pass instead. Qt and std::function copy it freely: every copy shares one reference.

#include <pymodule/Pybind.h>

#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

namespace zv::python {

class PythonCallable
{
public:
    /// With the interpreter lock held.
    explicit PythonCallable(pybind11::function callable) : m_holder(std::make_shared<Holder>(std::move(callable))) {}

    /// The return value is dropped.
    template <typename... Args>
    void operator()(const Args&... arguments) const
    {
        if (!Py_IsInitialized())
            return;
        const pybind11::gil_scoped_acquire lock;
        callLocked(arguments...);
    }

    /// As the call operator, with the interpreter lock already held.
    template <typename... Args>
    void callLocked(const Args&... arguments) const
    {
        const pybind11::handle callable(m_holder->callable);
        try {
            callable(arguments...);
        } catch (pybind11::error_already_set& error) {
            error.discard_as_unraisable(pybind11::reinterpret_borrow<pybind11::object>(callable));
        } catch (const std::exception& error) {
            PyErr_SetString(PyExc_RuntimeError, error.what());
            PyErr_WriteUnraisable(callable.ptr());
        }
    }

    /// Calls with the interpreter lock and lets a Python error pass as pybind11::error_already_set
    /// (the way into native code that handles it); the result is converted to Result under the lock.
    template <typename Result = void, typename... Args>
    Result invoke(const Args&... arguments) const
    {
        pybind11::gil_scoped_acquire lock;
        const pybind11::object result = pybind11::handle(m_holder->callable)(arguments...);
        if constexpr (!std::is_void_v<Result>)
            return result.cast<Result>();
    }

private:
    struct Holder
    {
        explicit Holder(pybind11::function function) : callable(function.release().ptr()) {}
        Holder(const Holder&) = delete;
        Holder& operator=(const Holder&) = delete;
        ~Holder()
        {
            // After the interpreter is gone there is nothing left to release.
            if (!Py_IsInitialized())
                return;
            pybind11::gil_scoped_acquire lock;
            Py_DECREF(callable);
        }

        PyObject* callable;
    };

    std::shared_ptr<Holder> m_holder;
};

} // namespace zv::python
