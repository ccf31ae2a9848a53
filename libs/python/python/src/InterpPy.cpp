// InterpPy: Python's standard output and error, and the native streams behind them, into the log;
// and Future, the Python face of the system's futures.

#include <zvpython/PythonFuture.h>

#include <logging/Logger.h>

#include <pymodule/ImportModules.h>
#include <pymodule/NativeStreams.h>

#include <pybind11/eval.h>

#include <memory>
#include <regex>
#include <string>

namespace py = pybind11;

namespace {

struct StreamRedirect
{
    spdlog::level::level_enum level;
};

void writeText(const StreamRedirect& self, const py::args& args)
{
    std::string text;
    for (const auto& argument : args)
        text += py::str(argument).cast<std::string>() + " ";
    static const std::regex blank(R"(^\s*$)");
    if (std::regex_match(text, blank))
        return;
    zv::logger::getLogger("Python")->log(spdlog::source_loc{}, self.level, spdlog::string_view_t(text));
}

} // namespace

PYBIND11_MODULE(InterpPy, m)
{
    zv::python::importModules(m, "LoggingPy");

    py::class_<StreamRedirect>(m, "StreamRedirect")
        .def(py::init([](spdlog::level::level_enum level) { return StreamRedirect{level}; }), py::arg("level"))
        .def("write", &writeText)
        .def("flush", [](const StreamRedirect&) { zv::logger::flush(); });

    auto sys = py::module_::import("sys");
    sys.attr("stdout") = py::cast(StreamRedirect{spdlog::level::info});
    sys.attr("stderr") = py::cast(StreamRedirect{spdlog::level::err});

    zv::python::redirectNativeStreams(m);

    // An uncaught error's traceback: line by line into the log (Python's own display writes a
    // line's markers one character at a time, which the redirect made one log line each), and
    // whole to the console's error stream, where the person who ran the script looks.
    py::exec(R"(
def _zv_excepthook(kind, value, trace):
    import sys, traceback
    text = "".join(traceback.format_exception(kind, value, trace))
    for line in text.splitlines():
        sys.stderr.write(line)
    console = sys.__stderr__
    if console is not None:
        try:
            console.write(text)
            console.flush()
        except (OSError, ValueError):
            pass
import sys as _zv_sys
_zv_sys.excepthook = _zv_excepthook
del _zv_sys
)",
             m.attr("__dict__"));

    py::class_<zv::PythonFuture, std::shared_ptr<zv::PythonFuture>> future(m, "Future");
    future.def(py::init<const std::string&>(), py::arg("name"))
        .def_property_readonly("status", &zv::PythonFuture::status)
        .def("value", &zv::PythonFuture::value)
        .def("is_cancellable", &zv::PythonFuture::isCancellable)
        .def("cancel", &zv::PythonFuture::cancel, py::call_guard<py::gil_scoped_release>())
        .def("wait", &zv::PythonFuture::wait, py::arg("timeout"), py::call_guard<py::gil_scoped_release>())
        .def("__repr__", &zv::PythonFuture::repr);
    py::enum_<zv::PythonFuture::State>(future, "State")
        .value("IN_PROGRESS", zv::PythonFuture::State::IN_PROGRESS)
        .value("ABORTED", zv::PythonFuture::State::ABORTED)
        .value("READY", zv::PythonFuture::State::READY);
}
