// The .vol archive and the vol-file manager. Calls that drop or replace an archive's index
// (close, open, create, the manager's load and close) first give every index view of that archive
// a copy of its own, so that no Python object is left pointing at an index that is gone.

#include "BoundTypes.h"

#include <storage/vol_files/index/FrameIndex.h>

#include <definitions/MicroscopeDescription.h>
#include <definitions/acquisition/AcquisitionSettings.h>
#include <definitions/algorithm/AlgorithmSettings.h>
#include <definitions/algorithm/HardwareAutofocusSettings.h>
#include <definitions/stage/Location.h>
#include <foundation/PathUtils.h>
#include <framestore/SerializableData.h>
#include <framestore/serialization/SerializeFormat.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace zv::python::storage {

namespace {

using zv::storage::VolArchive;
using zv::storage::VolFileManager;
using Seconds = std::chrono::duration<double>;

// Each lambda starts from self.archive(), which for a manager's archive compares both pointer and
// generation, so a stale handle raises before anything is changed. A new binding should do the
// same, and should detach the index views first if its call drops or replaces the index. No
// binding here releases the interpreter lock, which detachIndexViews relies on for its shared map
// and for rebinding Python objects.
void bindVolArchive(py::class_<ArchiveHandle>& cls)
{
    cls.def(py::init<const std::string&>(), py::arg("file_path"))
        .def("open",
             [](ArchiveHandle& self, zv::storage::open_mode mode) {
                 VolArchive& archive = self.archive();
                 // Has to run before open, because each view's copy is read from the index that is
                 // still in place. If open then throws, the views stay detached: edits to them no
                 // longer reach the archive, and the script has to call index() again for a live
                 // view.
                 detachIndexViews(&archive);
                 archive.open(mode, nullptr);
             })
        .def("save", [](ArchiveHandle& self) { self.archive().save(nullptr); })
        .def(
            "create",
            [](ArchiveHandle& self, const MicroscopeDescription& microscope, const AcquisitionSettings& acquisition,
               const AlgorithmSettings& algorithm, const HardwareAutofocusSettings& hwaf) {
                VolArchive& archive = self.archive();
                // This overload takes four arguments and the next one six. pybind11 tries them in
                // the order they are registered, so a call that adds location and gridscan_index
                // fails to match here and falls through to the second.
                detachIndexViews(&archive);
                archive.create(microscope, acquisition, algorithm, hwaf);
            },
            py::arg("microscope_description"), py::arg("acquisition_settings"), py::arg("algorithm_settings"),
            py::arg("hwaf_settings"))
        .def(
            "create",
            [](ArchiveHandle& self, const MicroscopeDescription& microscope, const AcquisitionSettings& acquisition,
               const AlgorithmSettings& algorithm, const HardwareAutofocusSettings& hwaf, const Location& location,
               int gridscanIndex) {
                VolArchive& archive = self.archive();
                detachIndexViews(&archive);
                archive.create(microscope, acquisition, algorithm, hwaf, location, gridscanIndex);
            },
            py::arg("microscope_description"), py::arg("acquisition_settings"), py::arg("algorithm_settings"),
            py::arg("hwaf_settings"), py::arg("location"), py::arg("gridscan_index"))
        .def("path", [](const ArchiveHandle& self) { return stringFromPath(self.archive().path()); })
        .def("has_unsaved_data", [](const ArchiveHandle& self) { return self.archive().hasUnsavedData(); })
        .def("is_open_in_read_only", [](const ArchiveHandle& self) { return self.archive().isOpenInReadOnly(); })
        .def("save_index",
             [](ArchiveHandle& self) {
                 VolArchive& archive = self.archive();
                 // The argument is the archive's own index, so edits made through a live view are
                 // already in it. A view detached by an earlier open, create or close is a
                 // separate copy, and its edits are not picked up here.
                 archive.updateIndex(archive.index());
             })
        .def(
            "close",
            [](ArchiveHandle& self, bool discardChanges) {
                VolArchive& archive = self.archive();
                // The copies are taken before discardChanges has any effect, so a view keeps
                // showing edits that the close then throws away.
                detachIndexViews(&archive);
                archive.close(discardChanges);
            },
            py::arg("discard_changes") = false)
        .def("index", &indexView)
        .def("frame_count", [](const ArchiveHandle& self) { return self.archive().frameCount(); })
        .def(
            "frame_to_index", [](const ArchiveHandle& self, Seconds time) { return self.archive().frameToIndex(time); },
            py::arg("frame_time"))
        .def(
            "index_to_frame",
            [](const ArchiveHandle& self, std::uint64_t position) { return self.archive().indexToFrame(position); },
            py::arg("index"))
        .def(
            "frame_index",
            // A copy, shown as the property group it is; its children come as their own classes.
            [](const ArchiveHandle& self, Seconds time) -> std::shared_ptr<GroupProperty> {
                return std::make_shared<zv::storage::FrameIndex>(self.archive().frameIndex(time));
            },
            py::arg("frame_time"))
        .def(
            "has_frame", [](const ArchiveHandle& self, Seconds time) { return self.archive().hasFrame(time); },
            py::arg("frame_time"))
        .def(
            "put_data",
            [](const ArchiveHandle& self, const SerializableData& data) {
                // Scripts cannot choose the format: frame data put from Python is passed on as
                // TIFF.
                self.archive().putFrameData(data, false, SerializeFormat::TIFF, "");
            },
            py::arg("data"));
}

// Here index gives the script its own copy, whereas index on the object returned by archive is a
// live view. Edits meant for save_index must therefore go through the latter.
void bindVolFileManager(py::class_<VolFileManager>& cls)
{
    cls.def(py::init([] { return std::make_unique<VolFileManager>(); }))
        .def("load",
             [](VolFileManager& self, const std::string& path) {
                 // Converted before the views are touched, so a path that fails to convert leaves
                 // them attached to the current archive.
                 const auto file = pathFromString(path);
                 // With no archive the pointer is null, which matches no entry in the view map, so
                 // a first load detaches nothing.
                 detachIndexViews(currentArchive(self).first);
                 self.load(file);
             })
        .def("unsaved", &VolFileManager::unsaved)
        // The save runs on; unsaved() tells when it is over.
        .def("save", [](VolFileManager& self) { self.requestSave(); })
        .def("is_open", &VolFileManager::isOpen)
        .def("is_readonly", &VolFileManager::isReadOnly)
        .def("filename", [](const VolFileManager& self) { return stringFromPath(self.filename()); })
        .def("index",
             [](VolFileManager& self) { return std::make_shared<zv::storage::AcquisitionIndex>(self.index()); })
        .def(
            "archive",
            [](VolFileManager& self) -> std::unique_ptr<ArchiveHandle> {
                VolArchive* archive = self.archive();
                // A null result reaches Python as None, and keep_alive ignores None, so nothing is
                // tied to the manager in that case.
                if (!archive)
                    return nullptr;
                // The generation guards against a reused address. If a handle is made at
                // generation 3 and a later load puts a new archive at the same address, the
                // manager's count has moved on, the pair differs and the old handle raises instead
                // of reading the new archive.
                return std::make_unique<ArchiveHandle>(self, *archive, currentArchive(self).second);
            },
            py::keep_alive<0, 1>())
        // The accessors read through the manager: it lives at least as long as they do.
        .def("frame_accessor", &VolFileManager::frameAccessor, py::keep_alive<0, 1>())
        .def("first_frame_accessor", &VolFileManager::firstFrameAccessor, py::keep_alive<0, 1>())
        .def("close_archive", [](VolFileManager& self, bool discardChanges, bool emergencyClose) {
            // Views are detached whatever closeArchive then returns, so a script that goes on
            // using the archive needs a fresh view.
            detachIndexViews(currentArchive(self).first);
            return self.closeArchive(discardChanges, emergencyClose);
        });
}

} // namespace

// Both classes are already declared when they arrive here, and only their methods are added. The
// signature of archive can therefore show the Python name of the handle class, and the order of
// the two calls does not matter.
void bindArchives(StorageClasses& classes)
{
    bindVolArchive(classes.volArchive);
    bindVolFileManager(classes.volFileManager);
}

} // namespace zv::python::storage
