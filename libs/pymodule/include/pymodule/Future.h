#pragma once

// The one way a module makes the futures it hands to Python. A future holds a Python value, and
// its last reference may drop on a library worker thread that does not hold the interpreter
// lock: the deleter takes the lock for the destruction. Only modules that link zvpython include
// this header.

#include <zvpython/PythonFuture.h>

#include <pymodule/Pybind.h>

#include <memory>
#include <string>

namespace zv::python {

inline std::shared_ptr<PythonFuture> makeFuture(const std::string& description)
{
    return std::shared_ptr<PythonFuture>(new PythonFuture(description), [](PythonFuture* future) {
        // After the interpreter has gone its value cannot be released any more: the future is left.
        if (!Py_IsInitialized())
            return;
        pybind11::gil_scoped_acquire lock;
        delete future;
    });
}

} // namespace zv::python
