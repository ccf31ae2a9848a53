// AlgoChainPy: single reconstruction steps of the algorithm library for Python scripts. The
// frames its chains take and give are FrameStorePy's classes (with DefinitionsPy's settings),
// so that module is imported before anything here is registered. The GPU is selected at the
// first import unless the process already has a device; without one the module still loads,
// and the chains report the missing device when they are used.

#include "procchains.h"

#include <cuda/Cuda.h>
#include <logging/Logger.h>

#include <pymodule/ImportModules.h>
#include <pymodule/NativeStreams.h>
#include <pymodule/Pybind.h>

#include <exception>

PYBIND11_MODULE(AlgoChainPy, m)
{
    zv::python::redirectNativeStreams(m);
    // Only warns when another module has already set up the logging facade.
    zv::logger::init();
    zv::python::importModules(m, "FrameStorePy");

    if (zv::Cuda::device() < 0 && zv::Cuda::init() < 0)
        zv::logger::getLogger("Algochain")->error("{}:{} Error initializing cuda; Cuda procchains won't run", ZV_HERE);

    // Every error of the library reaches Python as RuntimeError with its message, also those the
    // binding library would give another class (a failed device allocation is a std::bad_alloc);
    // the binding library's own errors keep theirs.
    pybind11::register_local_exception_translator([](std::exception_ptr error) {
        try {
            if (error)
                std::rethrow_exception(error);
        } catch (const pybind11::error_already_set&) {
            throw;
        } catch (const pybind11::builtin_exception&) {
            throw;
        } catch (const std::exception& e) {
            PyErr_SetString(PyExc_RuntimeError, e.what());
        }
    });
    zv::python::algochain::bindProcChains(m);
}
