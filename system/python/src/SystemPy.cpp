// SystemPy: starts and stops the whole instrument system inside a Python process and hands out
// its storage, coordinator, frame accessor, microscope and prompts.
//
// The interpreter lock: stop waits for the system thread with the lock released; the handlers of
// the system thread take it only through the futures' own deleters. A process that ends without
// stop stops the system from an exit hook, before the interpreter goes.

#include "PythonSystem.h"

#include <system/ZVSystem.h>

#include <storage/OpenedFilesCoordinator.h>
#include <storage/vol_files/VolFileManager.h>
#include <storage/vol_files/FrameAccessor.h>
#include <devices/Morvane.h>
#include <zvpython/Python.h>
#include <zvtools/CallbacksRegistry.h>

#include <pymodule/ImportModules.h>
#include <pymodule/NativeStreams.h>
#include <pymodule/Pybind.h>

#include <pybind11/stl.h>

#include <stdexcept>

namespace py = pybind11;

namespace {

zv::ZVSystem& runningSystem()
{
    zv::ZVSystem* system = zv::python::getZVSystem();
    if (!system)
        throw std::runtime_error("No system is running");
    return *system;
}

} // namespace

PYBIND11_MODULE(SystemPy, m)
{
    using zv::devices::EmulationMode;
    using zv::devices::EmulationZvModel;
    using zv::python::System;
    zv::python::redirectNativeStreams(m);
    zv::python::importModules(m, "AcquisitionPy,DevicesPy,InterpPy,StoragePy");

    py::enum_<EmulationMode>(m, "EmulationMode")
        .value("ON", EmulationMode::ON)
        .value("OFF", EmulationMode::OFF)
        .value("MOCK", EmulationMode::MOCK);
    py::enum_<EmulationZvModel>(m, "EmulationZvModel")
        .value("ON", EmulationZvModel::ON)
        .value("OFF", EmulationZvModel::OFF)
        .value("ZVK1", EmulationZvModel::ZVK1)
        .value("ZVK2", EmulationZvModel::ZVK2)
        .value("ZVK6", EmulationZvModel::ZVK6)
        .value("ZVK4", EmulationZvModel::ZVK4);

    const auto reference = py::return_value_policy::reference;
    py::class_<System, std::shared_ptr<System>>(m, "System")
        .def(py::init(&System::instance))
        .def("init", &System::initFromConsole)
        .def_property_readonly("ready", [](const System&) { return zv::python::getZVSystem() != nullptr; })
        .def_property_readonly(
            "storage", [](const System&) -> zv::storage::VolFileManager& { return runningSystem().volfileManager(); },
            reference)
        .def_property_readonly(
            "file_coordinator",
            [](const System&) -> zv::storage::OpenedFilesCoordinator& {
                return runningSystem().openedFilesCoordinator();
            },
            reference)
        .def_property_readonly(
            "frame_accessor",
            [](const System&) -> zv::storage::FrameAccessor& { return *runningSystem().mainFrameAccessor(); },
            reference)
        .def_property_readonly(
            "morvane", [](const System&) -> zv::devices::Morvane& { return runningSystem().morvane(); }, reference)
        .def_property_readonly(
            "callbacks",
            [](const System&) -> const zv::Callbacks& { return runningSystem().callbacks().demultiplexer(); },
            reference)
        .def("set_fast_mock", &System::setFastMock)
        .def("stop", &System::stop);

    // An exit without stop: the system thread ends before the interpreter does.
    py::module_::import("atexit").attr("register")(py::cpp_function([] { System::instance()->stop(); }));
}
