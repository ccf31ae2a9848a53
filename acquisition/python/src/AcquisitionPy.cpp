// AcquisitionPy: acquisitions and single instrument operations for Python. For now its loading
// only: the native streams, the acquisition's Qt meta-types and the sibling modules its classes
// name.

#include <acquisition/AcquisitionMetaTypes.h>

#include <pymodule/ImportModules.h>
#include <pymodule/NativeStreams.h>
#include <pymodule/Pybind.h>

PYBIND11_MODULE(AcquisitionPy, m)
{
    zv::python::redirectNativeStreams(m);
    zv::registerAcquisitionMetaTypes();
    zv::python::importModules(m, "ZvToolsPy,DefinitionsPy,DevicesPy");
}
