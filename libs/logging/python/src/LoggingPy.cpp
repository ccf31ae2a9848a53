// LoggingPy: the named loggers of the logging library and their levels, for Python code. The
// module redirects no native stream: its messages go to the logger's sinks.

#include <logging/Logger.h>

#include <pymodule/Pybind.h>

#include <boost/filesystem/path.hpp>

#include <memory>
#include <string>

namespace py = pybind11;

namespace {

/// Logs text as it is: no formatting (braces stay) and no source location.
template <spdlog::level::level_enum Level>
void logAs(spdlog::logger& logger, const std::string& text)
{
    logger.log(spdlog::source_loc{}, Level, spdlog::string_view_t(text));
}

} // namespace

PYBIND11_MODULE(LoggingPy, m)
{
    py::class_<spdlog::logger, std::shared_ptr<spdlog::logger>>(m, "Logger")
        .def("trace", &logAs<spdlog::level::trace>)
        .def("debug", &logAs<spdlog::level::debug>)
        .def("info", &logAs<spdlog::level::info>)
        .def("warn", &logAs<spdlog::level::warn>)
        .def("error", &logAs<spdlog::level::err>)
        .def("critical", &logAs<spdlog::level::critical>)
        .def("flush", &spdlog::logger::flush)
        .def_property(
            "level", [](const spdlog::logger& logger) { return logger.level(); },
            [](spdlog::logger& logger, spdlog::level::level_enum level) { logger.set_level(level); });

    py::enum_<spdlog::level::level_enum>(m, "level")
        .value("trace", spdlog::level::trace)
        .value("debug", spdlog::level::debug)
        .value("info", spdlog::level::info)
        .value("warn", spdlog::level::warn)
        .value("error", spdlog::level::err)
        .value("critical", spdlog::level::critical)
        .value("off", spdlog::level::off)
        .export_values();

    m.def("init", &zv::logger::init);
    m.def("get_logger", &zv::logger::getLogger);
    m.def("flush", &zv::logger::flush);
    m.def("change_console_level", &zv::logger::changeConsoleLevel);
    m.def("get_logger_levels_as_string", &zv::logger::getLoggerLevelsAsString);
    m.def("load_levels_from_string", &zv::logger::loadLevelsFromString);
    m.def("set_level_for_all_loggers", &zv::logger::setLevelForAllLoggers);
    m.def("write_to_file", [](const std::string& path) { zv::logger::writeToFile(boost::filesystem::path(path)); });
}
