// StoragePy: acquisition archives for Python code: the .vol archive, the vol-file manager with
// its frame accessors and the opened-files coordinator. The records derive from GroupProperty and
// the calls take and give definition records, frames and durations, so FrameStorePy (which
// imports PropertiesPy and DefinitionsPy) and PropertiesPy are imported before anything of this
// module is registered.

#include "BoundTypes.h"

#include <pymodule/ImportModules.h>
#include <pymodule/NativeStreams.h>
#include <pymodule/Pybind.h>

namespace py = pybind11;
using namespace zv::python::storage;

StorageClasses::StorageClasses(py::module_& m)
    : openMode(m, "open_mode"), frameDescription(m, "FrameDescription"), fluoChannelList(m, "FluoChannelList"),
      acquiredFile(m, "AcquiredFile"), acquiredFileList(m, "AcquiredFileList"), frameAccessor(m, "FrameAccessor"),
      coordinator(m, "OpenedFilesCoordinator"), volArchive(m, "VolArchive"), volFileManager(m, "VolFileManager"),
      acquisitionIndex(m, "AcquisitionIndex")
{
}

PYBIND11_MODULE(StoragePy, m)
{
    zv::python::redirectNativeStreams(m);
    zv::python::importModules(m, "FrameStorePy,PropertiesPy");

    StorageClasses classes(m);
    bindRecords(classes);
    bindArchives(classes);
}
