#pragma once

// Work that finishes later, shared between a Python module and Python.

#include <zvpython/Python.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace zv {

class ZV_PYTHON_EXPORT PythonFuture
{
public:
    enum class State
    {
        IN_PROGRESS = 0,
        ABORTED = 1,
        READY = 2
    };

    explicit PythonFuture(const std::string& name);
    virtual ~PythonFuture();
    PythonFuture(const PythonFuture&) = delete;
    PythonFuture& operator=(const PythonFuture&) = delete;

    State status() const;
    /// The caller holds the interpreter lock for the value functions.
    const pybind11::object& value() const;
    void setValue(const pybind11::object& value);
    /// Any thread may end the work.
    void setReady();
    void setAborted();
    /// Ends the work aborted with the reason as its value (a Python str), set before the waiters
    /// are woken. The caller holds the interpreter lock.
    void setAborted(const std::string& reason);
    void setCancellable(const std::function<void()>& cancelFunction);
    bool isCancellable() const;
    /// Calls the cancel function (std::bad_function_call without one); the state stays.
    void cancel();
    std::string repr() const;
    /// Serves the calling thread's events until the work ends or the time-out (0: a minute) passes;
    /// true when the work has ended. Called on the thread that created the future.
    bool wait(std::chrono::duration<double> timeout);

    class Pimpl;

private:
    std::unique_ptr<Pimpl> m_pimpl;
};

} // namespace zv
