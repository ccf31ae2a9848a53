#pragma once

// What Python holds of an archive: the archive it made itself, or the archive of a vol-file
// manager, checked on every call; and the index of an archive as a view that never outlives the
// index it shows.

#include <storage/vol_files/VolArchive.h>
#include <storage/vol_files/VolFileManager.h>
#include <storage/vol_files/index/AcquisitionIndex.h>

#include <pymodule/Pybind.h>

#include <cstdint>
#include <memory>
#include <string>

namespace zv::python::storage {

namespace py = pybind11;

/// The Python class VolArchive: an archive that Python owns (made from a path), or the archive
/// a vol-file manager owns, which stays valid only while the manager keeps that archive object
/// (Python keeps the manager alive while the view lives).
class ArchiveHandle
{
public:
    /// Records the path; opens nothing.
    explicit ArchiveHandle(const std::string& path);
    /// The manager's current archive (generation: the manager's count of archive objects then).
    ArchiveHandle(zv::storage::VolFileManager& manager, zv::storage::VolArchive& archive, std::uint64_t generation);
    ArchiveHandle(const ArchiveHandle&) = delete;
    ArchiveHandle& operator=(const ArchiveHandle&) = delete;
    ~ArchiveHandle();

    /// The archive; for a manager's archive that the manager has closed or replaced since,
    /// zv::RuntimeError "Archive is closed" (logged on "Storage").
    zv::storage::VolArchive& archive() const;

private:
    std::unique_ptr<zv::storage::VolArchive> m_owned;
    zv::storage::VolFileManager* m_manager = nullptr;
    zv::storage::VolArchive* m_archive = nullptr;
    std::uint64_t m_generation = 0;
};

/// The manager's archive object and its count of archive objects made or dropped, read together.
std::pair<zv::storage::VolArchive*, std::uint64_t> currentArchive(zv::storage::VolFileManager& manager);

/// The Python object of an index view, handed to Python as it is: the object registered as a view
/// is the one the caller receives.
struct IndexView
{
    py::object object;
};

/// The index of the archive as a Python object that refers into the archive's own index (a change
/// made through it is a change of the index) and keeps the archive's Python object alive. One
/// index gives one Python object while that object lives.
IndexView indexView(const ArchiveHandle& handle);

/// Called before the archive drops or replaces its index (close, open, create, its deletion):
/// every view of it still alive gets a copy of the index as it is now and is no longer tied to
/// the archive. Null: nothing to do.
void detachIndexViews(const zv::storage::VolArchive* archive);

} // namespace zv::python::storage

/// An index view is shown in signatures as the index class.
template <>
struct pybind11::detail::type_caster<zv::python::storage::IndexView>
{
    PYBIND11_TYPE_CASTER(zv::python::storage::IndexView,
                         make_caster<std::shared_ptr<zv::storage::AcquisitionIndex>>::name);

    bool load(handle, bool) { return false; }

    static handle cast(zv::python::storage::IndexView view, return_value_policy, handle)
    {
        return view.object.release();
    }
};
