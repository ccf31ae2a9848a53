/*
 * Keeps the files of one archive in three stores, the archive itself, a holograms folder and an
 * unsaved folder, and decides for each path which of them is written or read. Two sets of paths,
 * filled from disk when the working directory is set up and updated as stores are chosen for
 * writing, tell what lies in the folders; a path in neither set is looked for in the archive.
 * Creation opens the archive, then the working directory, and writes the first root index last.
 * Until the archive store exists, whatever needs it throws.
 */
#include "vol_files/impl/VolArchiveImpl.h"

#include "VolArchiveEntryTextMaker.h"
#include "VolArchiveParts.h"

#include "storage/LogAndThrow.h"
#include "storage/accessors/AccessorFactory.h"
#include "storage/accessors/ZipAccessor.h"
#include "storage/vol_files/FrameNames.h"

#include <definitions/sarnik/appsettings.h>
#include <definitions/sarnik/zv_paths.h>
#include <foundation/AsyncFutureQueue.h>
#include <framestore/FrameDataType.h>
#include <framestore/annotations/Annotations.h>
#include <framestore/annotations/FluoAnnotations.h>
#include <logging/Logger.h>
#include <zvtools/Exception.h>
#include <zvtools/JsonSerializer.h>

#include <boost/filesystem/operations.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <iterator>
#include <map>
#include <mutex>
#include <vector>

namespace zv::storage {

using vol_archive::storageLogger;

namespace {

// The journal is folded into the index files once it is longer than the root index text and
// than this: a short acquisition writes its indexes at save only, and replaying this much takes
// a fraction of a second.
constexpr std::uint64_t JOURNAL_FLOOR_BYTES = 8u << 20;

} // namespace

VolArchiveImpl::VolArchiveImpl(const boost::filesystem::path& path)
    : m_notifier(std::make_unique<EventNotifier>()), m_path(path), m_journalFloor(JOURNAL_FLOOR_BYTES),
      m_mdsConversion(MdsConversion::schemas())
{
}

// The text maker goes first because it has a thread of its own; left to the implicit order,
// members declared after it, the mutex among them, would be destroyed before it. The two substores
// go before the working directory that handed them out, and the notifier outlives every store
// built on its raw pointer.
VolArchiveImpl::~VolArchiveImpl()
{
    m_entryTextMaker.reset();
    m_frames.clear();
    m_positions.clear();
    m_index.reset();
    m_unsaved.reset();
    m_holograms.reset();
    m_workdir.reset();
    m_main.reset();
}

void VolArchiveImpl::create(const MicroscopeDescription& microscope, const AcquisitionSettings& acquisitionSettings,
                            const AlgorithmSettings& algorithmSettings, const HardwareAutofocusSettings& hwafSettings,
                            const Location& location, int gridscanIndex)
{
    // Held to the end of creation, so nothing called from here may be a "Locking" operation: it
    // would lock the plain mutex a second time.
    std::lock_guard lock(m_mutex);
    // A leftover archive file goes; a folder at the path is left to the accessor (never removed
    // here, even when empty).
    ::unlink(m_path.c_str());
    open_mode mode = CREATE;
    m_main = accessorFactory(m_path, m_notifier.get(), mode);
    m_main->open(mode);
    setupWorkingDirectoryRequiresLock(mode);
    // A journal left by an earlier archive at this path belongs to that one.
    m_journal->remove();
    m_unwrittenFrames.clear();
    dropKeptTextsRequiresLock();
    m_index = std::make_unique<AcquisitionIndex>(microscope, acquisitionSettings, algorithmSettings, hwafSettings,
                                                 AcquisitionComputables(this), location, gridscanIndex);
    writeIndexToArchiveRequiresLock();
    m_indexUnwritten = false;
}

void VolArchiveImpl::setupWorkingDirectoryRequiresLock(open_mode mode)
{
    const auto workdir = getWorkingDir(m_path);
    // The journal lies directly in the working directory, outside both listed folders, so it never
    // turns up in the sets of stored files.
    m_journal = std::make_unique<IndexJournal>(workdir / "index.journal");
    storageLogger()->trace("{}:{} Created working directory {}", ZV_HERE, workdir.string());
    // Substores of an earlier setup are released before the accessor they came from is replaced
    // below.
    m_holograms.reset();
    m_unsaved.reset();
    m_workdir = std::make_unique<FolderAccessor>(workdir, m_notifier.get());
    m_workdir->open(mode);
    // Paths are listed relative to the store's folder, the form in which reads and writes look
    // them up: unsaved/index.json is listed as index.json. A folder not yet on disk still gets its
    // store but adds no paths. Symbolic links are judged as links, so a link to a file is not
    // listed.
    const auto listInto = [&](const char* name, std::unique_ptr<FolderAccessor>& store,
                              std::set<boost::filesystem::path>& files) {
        store = m_workdir->subAccessor(name);
        const auto folder = workdir / name;
        if (!boost::filesystem::is_directory(folder))
            return;
        for (boost::filesystem::recursive_directory_iterator it(folder), end; it != end; ++it) {
            if (boost::filesystem::is_regular_file(it->symlink_status()))
                files.insert(it->path().lexically_relative(folder));
        }
    };
    listInto("holograms", m_holograms, m_hologramFiles);
    listInto("unsaved", m_unsaved, m_unsavedFiles);
}

// The tests run in order. A hologram kept out of the archive goes to the holograms folder, which
// is opened on its first use. Then a .json file without a parent folder goes to the unsaved
// folder. All else goes into the archive: "index.json" is unsaved, while a frame's own index.json,
// having a parent folder, is written straight to the archive.
Accessor* VolArchiveImpl::getAccessorToAddFile(const boost::filesystem::path& path, bool hologram)
{
    if (hologram && !m_hologramsInside && !appConfig::UserConfig::getInstance()->saveHolograms()) {
        if (!m_holograms->isOpen())
            m_holograms->open(CREATE);
        m_hologramFiles.insert(path);
        return m_holograms.get();
    }
    // Called for every file: the texts of a line are made only when it is written.
    const auto log = storageLogger();
    const bool tracing = log->should_log(spdlog::level::trace);
    if (!path.has_parent_path() && path.extension() == ".json") {
        if (tracing)
            log->trace("{}:{} adding file {} to working directory", ZV_HERE, path.generic_string());
        m_unsavedFiles.insert(path);
        return m_unsaved.get();
    }
    if (tracing)
        log->trace("{}:{} adding file {} directly into archive", ZV_HERE, path.generic_string());
    // Reads look in the unsaved folder first, so a working copy left there would hide the file
    // about to be written to the archive.
    if (m_unsavedFiles.erase(path) > 0)
        m_unsaved->rmFile(path);
    return &mainStore();
}

void VolArchiveImpl::writeToArchiveRequiresLock(const boost::filesystem::path& path, QByteArray bytes, bool hologram)
{
    Accessor* store = getAccessorToAddFile(path, hologram);
    store->writeFile(std::move(bytes), path);
    // The stores report through this notifier; an exception it holds surfaces with the write just
    // made, not at some later file.
    m_notifier->rethrowLastException();
}

QByteArray VolArchiveImpl::istreamRequiresLock(const boost::filesystem::path& path) const
{
    // The working copy has to win: a root file can be in the archive as last saved and here in a
    // newer state.
    if (m_unsavedFiles.count(path) > 0)
        return m_unsaved->readFile(path);
    if (m_hologramFiles.count(path) > 0)
        return m_holograms->readFile(path);
    return mainStore().readFile(path);
}

QByteArray VolArchiveImpl::istreamLocking(const boost::filesystem::path& path) const
{
    std::lock_guard lock(m_mutex);
    return istreamRequiresLock(path);
}

bool VolArchiveImpl::isOpenInReadOnlyRequiresLock() const
{
    if (!m_main)
        return false;
    // An archive in the newer index form counts as read-only even when its store was opened for
    // writing.
    return m_main->isOpenInReadOnly() || m_mdsForm;
}

void VolArchiveImpl::checkRecordPathRequiresLock(const std::string& recordPath) const
{
    mainStore().checkEntryName(recordPath);
}

boost::filesystem::path VolArchiveImpl::framePathOfRecordRequiresLock(Seconds time, const std::string& recordPath) const
{
    // Checked before joining, since afterwards a path such as "../x" would already point out of
    // the frame's folder.
    checkRecordPathRequiresLock(recordPath);
    return makeFramePath(time) / recordPath;
}

void VolArchiveImpl::setJournalFloor(std::uint64_t bytes)
{
    std::lock_guard lock(m_mutex);
    m_journalFloor = bytes;
}

// Affects later reads only; an index or record already converted stays as it is. The pointer must
// not be null, as reading the newer form dereferences it without a test.
void VolArchiveImpl::setMdsConversion(std::shared_ptr<const MdsConversion> conversion)
{
    std::lock_guard lock(m_mutex);
    m_mdsConversion = std::move(conversion);
}

Accessor& VolArchiveImpl::mainStore() const
{
    if (!m_main)
        logAndThrow<RuntimeError>(ZV_HERE, "Archive not created yet");
    return *m_main;
}

} // namespace zv::storage
