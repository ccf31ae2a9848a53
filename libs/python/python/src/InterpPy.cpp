// InterpPy: Python's standard output and error, and the native streams behind them, into the log;
// and Future, the Python face of the system's futures.

#include <zvpython/PythonFuture.h>

#include <logging/Logger.h>

#include <pymodule/ImportModules.h>
#include <pymodule/NativeStreams.h>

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
