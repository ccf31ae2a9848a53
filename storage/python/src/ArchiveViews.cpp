#include "ArchiveViews.h"

#include <storage/LogAndThrow.h>
#include <storage/vol_files/VolFileManager.h>

#include <foundation/PathUtils.h>
#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <map>
#include <mutex>
#include <shared_mutex>
#include <typeinfo>
#include <utility>
#include <vector>

namespace zv::python::storage {

namespace {

using zv::storage::AcquisitionIndex;
using zv::storage::VolArchive;

/// The index views handed out, by archive; every access holds the interpreter lock. Never
/// freed: weak references must not be dropped after the interpreter has gone.
std::map<const VolArchive*, std::vector<py::weakref>>& indexViews()
{
    static auto* views = new std::map<const VolArchive*, std::vector<py::weakref>>;
    return *views;
}

/// Points the Python object at a copy of the index it shows. The copy has no archive to compute
/// facts from (their stored values stay), so nothing it holds refers into the archive. The old
/// holder, and with it the reference to the archive's Python object, goes last.
void detach(py::handle view)
{
    auto* instance = reinterpret_cast<py::detail::instance*>(view.ptr());
    const auto* type = py::detail::get_type_info(typeid(AcquisitionIndex));
    auto values = instance->get_value_and_holder(type, false);
    if (!values || !values.holder_constructed())
        return;
    auto& holder = values.holder<std::shared_ptr<AcquisitionIndex>>();
    std::shared_ptr<AcquisitionIndex> copy;
    try {
        copy = std::make_shared<AcquisitionIndex>(static_cast<const GroupProperty&>(*holder), nullptr);
    } catch (const std::exception&) {
        copy = std::make_shared<AcquisitionIndex>(*holder);
    }
    py::detail::deregister_instance(instance, values.value_ptr(), type);
    values.value_ptr() = copy.get();
    py::detail::register_instance(instance, values.value_ptr(), type);
    const std::shared_ptr<AcquisitionIndex> old = std::exchange(holder, std::move(copy));
}

} // namespace

ArchiveHandle::ArchiveHandle(const std::string& path)
    : m_owned(std::make_unique<VolArchive>(pathFromString(path))), m_archive(m_owned.get())
{
}

ArchiveHandle::ArchiveHandle(zv::storage::VolFileManager& manager, VolArchive& archive, std::uint64_t generation)
    : m_manager(&manager), m_archive(&archive), m_generation(generation)
{
}

ArchiveHandle::~ArchiveHandle()
{
    if (m_owned)
        detachIndexViews(m_owned.get());
}

VolArchive& ArchiveHandle::archive() const
{
    if (m_owned)
        return *m_owned;
    if (currentArchive(*m_manager) != std::make_pair(m_archive, m_generation))
        zv::storage::logAndThrow<RuntimeError>(ZV_HERE, "Archive is closed");
    return *m_archive;
}

std::pair<VolArchive*, std::uint64_t> currentArchive(zv::storage::VolFileManager& manager)
{
    return manager.currentArchive();
}

IndexView indexView(const ArchiveHandle& handle)
{
    VolArchive& archive = handle.archive();
    // The archive hands out its index for reading; the view is how scripts change it before
    // save_index gives it back to the archive.
    auto* index = const_cast<AcquisitionIndex*>(&archive.index());
    // The existing Python object of the handle: the view keeps it, and so the archive, alive.
    auto* owner = new py::object(py::cast(&handle, py::return_value_policy::reference));
    const std::shared_ptr<void> keeper(owner, [](py::object* object) {
        py::gil_scoped_acquire lock;
        delete object;
    });
    py::object view = py::cast(std::shared_ptr<AcquisitionIndex>(keeper, index));
    auto& views = indexViews()[&archive];
    std::erase_if(views, [](const py::weakref& ref) { return ref().is_none(); });
    bool known = false;
    for (const auto& ref : views)
        known = known || ref().is(view);
    if (!known)
        views.emplace_back(py::handle(view), py::handle());
    return IndexView{std::move(view)};
}

void detachIndexViews(const VolArchive* archive)
{
    auto& all = indexViews();
    const auto found = all.find(archive);
    if (found == all.end())
        return;
    // Taken out first: a detached view may let go of the last reference to an archive object,
    // whose destruction comes back here.
    std::vector<py::weakref> views = std::move(found->second);
    all.erase(found);
    for (const auto& ref : views) {
        const py::object view = ref();
        if (!view.is_none())
            detach(view);
    }
}

} // namespace zv::python::storage
