// FrameStorePy: the frames of the system for Python code, their memory seen from NumPy, frames
// built from arrays, volume reduction, spot detection and slice rolls. The annotation record
// derives from GroupProperty and the constructors take definition records, so PropertiesPy and
// DefinitionsPy are imported before anything of this module is registered.

#include "BoundTypes.h"

#include <cuda/VectorTypes.h>

#include <pymodule/ImportModules.h>
#include <pymodule/NativeStreams.h>
#include <pymodule/Pybind.h>

#include <pybind11/numpy.h>

#include <typeinfo>

namespace py = pybind11;
using namespace zv::python::framestore;

PYBIND11_MODULE(FrameStorePy, m)
{
    zv::python::redirectNativeStreams(m);
    // The registration outlives a load that fails later (a sibling that cannot be imported):
    // the next attempt finds it in place.
    if (!py::detail::get_numpy_internals().get_type_info(typeid(float2), false))
        PYBIND11_NUMPY_DTYPE(float2, x, y);
    zv::python::importModules(m, "PropertiesPy,DefinitionsPy");

    FrameClasses classes(m);
    bindFrameClasses(classes);
    bindFrameConstructors(classes);
    bindProcessing(m);
}
