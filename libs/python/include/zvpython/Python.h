#pragma once

// The one embedded interpreter of the process: started and owned by an application, or attached
// to the interpreter of a Python process, and the code runs on it.

#include <pymodule/Pybind.h>

#include <functional>
#include <memory>
#include <string>

// pybind11's types are hidden, and so would be every function that names one without this.
#define ZV_PYTHON_EXPORT __attribute__((visibility("default")))

namespace zv {
class ZVSystem;
}

namespace zv::python {

/// Gives the interpreter lock back to the thread that released it when destroyed (on that thread).
using GilHandle = std::unique_ptr<pybind11::gil_scoped_release, std::function<void(pybind11::gil_scoped_release*)>>;

/// Starts and owns the interpreter when no evaluator exists; otherwise only evaluates "None".
ZV_PYTHON_EXPORT void initialiseFromCpp();
/// Attaches to the running interpreter (the caller holds its lock) when no evaluator exists.
ZV_PYTHON_EXPORT void initialiseFromPython();
/// Runs code (a null dictionary: the evaluator's own namespace, kept from call to call); logs it
/// unless quiet. Creates an owning evaluator when none exists.
ZV_PYTHON_EXPORT void execute(const std::string& code, pybind11::dict* dictionary = nullptr, bool quiet = false);
/// Releases the interpreter lock held by the calling thread.
ZV_PYTHON_EXPORT GilHandle releaseGil();
/// Destroys the evaluator (with the interpreter when it owns it); the caller holds the lock.
ZV_PYTHON_EXPORT void shutdown();
/// Runs the hand-off loop of an attached evaluator on the calling thread until stopEventLoop;
/// false at once when the evaluator owns the interpreter.
ZV_PYTHON_EXPORT bool startEventLoop();
ZV_PYTHON_EXPORT bool stopEventLoop();
ZV_PYTHON_EXPORT bool canRunEventLoop();

ZV_PYTHON_EXPORT void registerZVSystem(ZVSystem* system);
ZV_PYTHON_EXPORT ZVSystem* getZVSystem();

} // namespace zv::python
