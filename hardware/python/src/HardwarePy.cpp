// HardwarePy: the loss of one module of an emulated instrument, for scripts that exercise the
// system's disconnection handling. It imports no other module.
//
// The call runs on the calling thread with the interpreter lock held: the loss handler an
// emulated port registered only posts the loss to its own worker.

#include <hardware/ModuleType.h>
#include <hardware/serial/SerialPortEnumerator.h>

#include <pymodule/NativeStreams.h>
#include <pymodule/Pybind.h>

namespace py = pybind11;

PYBIND11_MODULE(HardwarePy, m)
{
    using zv::devices::ModuleType;
    zv::python::redirectNativeStreams(m);

    py::enum_<ModuleType>(m, "ModuleType")
        .value("Control", ModuleType::Control)
        .value("Fluo", ModuleType::Fluo)
        .value("Camera", ModuleType::Camera)
        .value("Stage", ModuleType::Stage);

    m.def("simulate_disconnection", [](ModuleType type) { zv::devices::simulateDisconnection(type); });
}
