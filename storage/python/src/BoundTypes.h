#pragma once

// The Python classes of the module, registered in one place (StoragePy.cpp) in the module's order
// before any member is defined, so that every signature names the Python class of each argument
// and result whichever file defines it.

#include "ArchiveViews.h"

#include <storage/OpenedFilesCoordinator.h>
#include <storage/accessors/OpenMode.h>
#include <storage/vol_files/FrameAccessor.h>
#include <storage/vol_files/VolFileManager.h>
#include <storage/vol_files/index/AcquiredFile.h>
#include <storage/vol_files/index/AcquiredFileList.h>
#include <storage/vol_files/index/AcquisitionIndex.h>
#include <storage/vol_files/index/FrameDescription.h>

#include <properties/GroupProperty.h>

#include <pymodule/Pybind.h>

#include <memory>

namespace zv::python::storage {

namespace py = pybind11;

/// A record of the archive index: the library's own object, shared between Python and the library.
template <typename T>
using RecordClass = py::class_<T, GroupProperty, std::shared_ptr<T>>;

struct StorageClasses
{
    py::enum_<zv::storage::open_mode> openMode;
    RecordClass<zv::storage::FrameDescription> frameDescription;
    RecordClass<zv::storage::FrameDescription::FluoChannelList> fluoChannelList;
    RecordClass<zv::storage::AcquiredFile> acquiredFile;
    RecordClass<zv::storage::AcquiredFileList> acquiredFileList;
    py::class_<zv::storage::FrameAccessor> frameAccessor;
    py::class_<zv::storage::OpenedFilesCoordinator> coordinator;
    py::class_<ArchiveHandle> volArchive;
    py::class_<zv::storage::VolFileManager> volFileManager;
    RecordClass<zv::storage::AcquisitionIndex> acquisitionIndex;

    explicit StorageClasses(py::module_& m);
};

/// The index records, the frame accessor and the coordinator.
void bindRecords(StorageClasses& classes);
/// The archive and the vol-file manager.
void bindArchives(StorageClasses& classes);

} // namespace zv::python::storage
