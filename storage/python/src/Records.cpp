// The records of the archive index, the frame accessor of the vol-file manager and the
// opened-files coordinator.

#include "BoundTypes.h"

#include <definitions/acquisition/AcquisitionSettings.h>
#include <definitions/algorithm/HardwareAutofocusSettings.h>
#include <definitions/algorithm/MipSettings.h>
#include <definitions/algorithm/ReconstructionData.h>
#include <definitions/algorithm/ReconstructionSettings.h>
#include <definitions/algorithm/RegularizationSettings.h>
#include <foundation/PathUtils.h>
#include <framestore/FrameKinds.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace zv::python::storage {

namespace {

using zv::storage::AcquisitionIndex;
using zv::storage::FrameAccessor;
using zv::storage::OpenedFilesCoordinator;

/// A read-only property that hands out a copy of a part of the index: changing the copy changes
/// neither the index nor an earlier copy.
template <typename Accessor>
void defineCopy(RecordClass<AcquisitionIndex>& cls, const char* name, Accessor accessor)
{
    cls.def_property_readonly(name, [accessor](const AcquisitionIndex& self) {
        const auto& part = accessor(self);
        return std::make_shared<std::remove_cvref_t<decltype(part)>>(part);
    });
}

void bindIndex(RecordClass<AcquisitionIndex>& cls)
{
    // The library has no index without an acquisition: its default constructor refuses.
    cls.def(py::init([] { return std::make_shared<AcquisitionIndex>(); }));
    cls.def_property_readonly("id", [](const AcquisitionIndex& self) { return self.id().value(); });
    cls.def_property_readonly("sw_version", [](const AcquisitionIndex& self) { return self.sarnikVersion().value(); });
    defineCopy(
        cls, "reconstruction_data", [](const AcquisitionIndex& i) -> const auto& { return i.reconstructionData(); });
    defineCopy(
        cls, "reconstruction_settings",
        [](const AcquisitionIndex& i) -> const auto& { return i.reconstructionSettings(); });
    defineCopy(
        cls, "regularization_settings",
        [](const AcquisitionIndex& i) -> const auto& { return i.regularizationSettings(); });
    defineCopy(
        cls, "mip_settings", [](const AcquisitionIndex& i) -> const auto& { return i.mipSettings(); });
    defineCopy(
        cls, "hwaf_settings", [](const AcquisitionIndex& i) -> const auto& { return i.hwafSettings(); });
}

void bindFrameAccessor(py::class_<FrameAccessor>& cls)
{
    // Every read asks the accessor again and hands out what it returned.
    cls.def_property_readonly("ri_vol", &FrameAccessor::riVol)
        .def_property_readonly("ri_vol_full", &FrameAccessor::riVolFull)
        .def_property_readonly("holo_stack", &FrameAccessor::holoStack)
        .def_property_readonly("fluo_images", &FrameAccessor::fluoImages)
        .def_property_readonly("fluo_images_full", &FrameAccessor::fluoImagesFull)
        .def_property_readonly(
            "files",
            [](const FrameAccessor& self) { return std::make_shared<zv::storage::AcquiredFileList>(self.files()); })
        .def_property_readonly(
            "frame_desc",
            [](const FrameAccessor& self) { return std::make_shared<zv::storage::FrameDescription>(self.frameDesc()); })
        .def_property_readonly("time", &FrameAccessor::time)
        .def_property_readonly("frame_no", &FrameAccessor::frameNo);
}

/// True once the file is open. A refused file raises with the reason the coordinator logged and
/// announced (a damaged .xvol, a missing file): a bare false would leave the caller to find out
/// from the next call, which only says that no file is open.
bool loadOrRaise(OpenedFilesCoordinator& self, const std::string& path)
{
    // The refusal is announced on the calling thread, before load returns.
    auto reason = std::make_shared<std::string>();
    const QMetaObject::Connection refused = QObject::connect(
        &self, &OpenedFilesCoordinator::loadRefused, &self,
        [reason](const QString& text) {
            if (reason->empty())
                *reason = text.toStdString();
        },
        Qt::DirectConnection);
    bool loaded = false;
    try {
        loaded = self.load(pathFromString(path));
    } catch (...) {
        QObject::disconnect(refused);
        throw;
    }
    QObject::disconnect(refused);
    if (!loaded)
        throw std::runtime_error(reason->empty() ? "The file was not opened: " + path : *reason);
    return true;
}

void bindCoordinator(py::class_<OpenedFilesCoordinator>& cls)
{
    cls.def(py::init([] { return std::make_unique<OpenedFilesCoordinator>(); }))
        .def("load", &loadOrRaise)
        .def("file_opened",
             [](const OpenedFilesCoordinator& self) { return self.mode() != OpenedFilesCoordinator::Mode::NO_FILE; })
        .def("acquisition_settings",
             [](const OpenedFilesCoordinator& self) {
                 return std::make_shared<AcquisitionSettings>(self.acquisitionSettings());
             })
        .def("close", &OpenedFilesCoordinator::close);
}

} // namespace

void bindRecords(StorageClasses& classes)
{
    classes.openMode.value("READ_ONLY", zv::storage::READ_ONLY)
        .value("READ_WRITE", zv::storage::READ_WRITE)
        .value("CREATE", zv::storage::CREATE);
    bindFrameAccessor(classes.frameAccessor);
    bindCoordinator(classes.coordinator);
    bindIndex(classes.acquisitionIndex);
}

} // namespace zv::python::storage
