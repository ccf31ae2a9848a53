#pragma push_macro("slots")
#undef slots
#include <pybind11/embed.h>
#pragma pop_macro("slots")

#include "kelvo_analytics/testing/EmbeddedPython.h"

#include <memory>
#include <stdexcept>

namespace py = pybind11;

namespace zv::kelvo_analytics::testing {

namespace {

std::unique_ptr<py::scoped_interpreter> s_interpreter;
std::unique_ptr<py::gil_scoped_release> s_released;

} // namespace

void EmbeddedPythonEnvironment::SetUp()
{
    s_interpreter = std::make_unique<py::scoped_interpreter>();
    s_released = std::make_unique<py::gil_scoped_release>();
}

void EmbeddedPythonEnvironment::TearDown()
{
    s_released.reset();
    s_interpreter.reset();
}

void runPython(const std::string& code)
{
    py::gil_scoped_acquire lock;
    try {
        py::exec(code, py::module_::import("__main__").attr("__dict__"));
    } catch (const py::error_already_set& error) {
        throw std::runtime_error(error.what());
    }
}

std::string evalPython(const std::string& expression)
{
    py::gil_scoped_acquire lock;
    try {
        return py::str(py::eval(expression, py::module_::import("__main__").attr("__dict__")));
    } catch (const py::error_already_set& error) {
        throw std::runtime_error(error.what());
    }
}

} // namespace zv::kelvo_analytics::testing
