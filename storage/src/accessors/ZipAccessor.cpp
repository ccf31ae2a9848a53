#include "storage/accessors/ZipAccessor.h"

#include "accessors/zip64/Zip64Archive.h"
#include "storage/LogAndThrow.h"
#include "storage/accessors/EventNotifier.h"
#include "storage/utils/ExtractionTarget.h"

#include <definitions/sarnik/zv_paths.h>
#include <foundation/DelayProvider.h>
#include <foundation/LockingProcesses.h>
#include <foundation/PathUtils.h>
#include <framestore/serialization/tiffutils.h>
#include <logging/LogAndThrow.h>
#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <boost/filesystem/operations.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <optional>
#include <sstream>
#include <utility>

#include <unistd.h>

namespace fs = boost::filesystem;

namespace zv::storage {

namespace {

using zip64::Zip64Archive;

/// Entries of 2 GiB or more cannot be handed over in one byte array of the callers.
constexpr std::uint64_t MAX_ENTRY_SIZE = (std::uint64_t{1} << 31) - 1;
constexpr int MAX_REOPEN_ATTEMPTS = 10;
constexpr std::chrono::milliseconds REOPEN_WAIT{500};
/// A batch of this many files or more is compressed side by side, windows of at most this many
/// bytes (or one file) at a time.
constexpr std::size_t SIDE_BY_SIDE_FILES = 8;
constexpr std::uint64_t WINDOW_BYTES = std::uint64_t{64} << 20;

std::string entryName(const fs::path& name)
{
    std::string text = stringFromPath(name);
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

std::string quotedPath(const fs::path& path)
{
    std::ostringstream stream;
    stream << path;
    return stream.str();
}

std::string absolutePath(const fs::path& path)
{
    return fs::absolute(path).string();
}

std::string tooLarge(std::uint64_t size)
{
    return "the entry holds " + std::to_string(size) + " bytes; entries of 2 GiB or more are not supported";
}

std::string declaresMore(std::uint64_t size, std::uint64_t limit)
{
    return "the entry declares " + std::to_string(size) + " bytes, more than the " + std::to_string(limit) + " allowed";
}

const DelayProvider& realClock()
{
    static const DelayProvider provider;
    return provider;
}

std::shared_ptr<spdlog::logger> storageLog()
{
    return logger::getLogger("Storage");
}

/// A regular file of no bytes beside its working folder: an archive whose first write never came
/// (its writer killed at once, a full disk), which is written as a new archive. An empty file
/// with no working folder holds nothing to write from: it is refused as the damaged file it is.
bool isEmptyFile(const fs::path& path)
{
    boost::system::error_code error;
    const bool regular = fs::is_regular_file(fs::status(path, error));
    if (!regular || error || fs::file_size(path, error) != 0 || error)
        return false;
    return fs::is_directory(fs::symlink_status(getWorkingDir(path), error)) && !error;
}

} // namespace

ZipAccessor::ZipAccessor(const fs::path& path, open_mode& mode, EventNotifier* notifier, const DelayProvider* delays,
                         zip64::OpenFailures* openFailures)
    : Accessor(path, notifier), m_openFailures(openFailures), m_archive(newArchive()),
      m_delays(delays ? delays : &realClock())
{
    if (mode == READ_WRITE && !mayWrite())
        mode = READ_ONLY;
}

ZipAccessor::~ZipAccessor()
{
    try {
        if (isOpen())
            close();
    } catch (...) {
        // A destructor must not throw; the file holds the last finished state.
    }
}

bool ZipAccessor::mayWrite() const
{
    if (isEmptyFile(path()))
        return true;
    Zip64Archive probe;
    if (!probe.open(path(), false)) {
        logAndThrow<framedata::CorruptFile>(ZV_HERE, "Trying to determine if file " + absolutePath(path())
                                                         + " is zip64, but the file hasn't been validated properly "
                                                           "and can't be initialised");
    }
    const bool zip64 = probe.isZip64();
    const bool lostEntries = probe.lostEntries();
    probe.end();
    if (!zip64) {
        storageLog()->warn("Changing mode to READ_ONLY because not zip64");
        return false;
    }
    if (lostEntries) {
        storageLog()->warn("Changing mode to READ_ONLY because {} holds entries its rebuilt directory cannot list: "
                           "writing would bury them",
                           absolutePath(path()));
        return false;
    }
    return true;
}

void ZipAccessor::report(const std::exception& error, std::string_view source, int line) const
{
    logLater(spdlog::level::err, logger::located(source, line, error.what()));
    // Under the mutex still: the notifier's fields are not locked.
    if (notifier() != nullptr)
        notifier()->setError(error);
}

// Logging waits for the sinks' locks, and a sink (a test's log capture, a handler of the
// application) may hold one of its own meanwhile: logging under this mutex would order those
// locks after it. So the lines wait in m_heldLog until the mutex is released.
class ZipAccessor::Lock
{
public:
    explicit Lock(const ZipAccessor& owner) : m_owner(owner) { m_owner.m_mutex.lock(); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    ~Lock()
    {
        std::vector<std::pair<int, std::string>> lines = std::exchange(m_owner.m_heldLog, {});
        if (m_owner.m_archive) {
            for (std::string& warning : m_owner.m_archive->takeWarnings())
                lines.emplace_back(spdlog::level::warn, std::move(warning));
        }
        m_owner.m_mutex.unlock();
        try {
            for (const auto& [level, text] : lines)
                logger::logText("Storage", text, static_cast<spdlog::level::level_enum>(level));
        } catch (...) {
            // Nothing may leave a destructor; the call's own result stands.
        }
    }

private:
    const ZipAccessor& m_owner;
};

void ZipAccessor::logLater(int level, std::string text) const
{
    m_heldLog.emplace_back(level, std::move(text));
}

template <class E>
void ZipAccessor::failLater(std::string_view source, int line, const std::string& message) const
{
    logLater(spdlog::level::err, logger::located(source, line, message));
    throw E(message);
}

std::unique_ptr<Zip64Archive> ZipAccessor::newArchive() const
{
    auto archive = std::make_unique<Zip64Archive>(m_openFailures);
    archive->holdWarnings();
    return archive;
}

void ZipAccessor::open(open_mode mode)
{
    if (isOpen())
        logAndThrow<LogicError>(ZV_HERE, "Can't reopen an accessor that's already open. You have to close it first.");
    Lock lock(*this);
    boost::system::error_code error;
    if (mode == CREATE && fs::exists(fs::symlink_status(path(), error))) {
        fs::remove(path(), error);
        if (error) {
            failLater<RuntimeError>(ZV_HERE, "Unable to remove archive directory \"" + path().generic_string()
                                                 + "\": " + error.message());
        }
    }
    Accessor::open(mode);
    m_archive = newArchive();
    m_directoryUnwritten = false;
    const fs::file_status status = fs::status(path());
    if (!fs::exists(status)) {
        m_notYetCreated = true;
        return;
    }
    m_notYetCreated = false;
    if (!fs::is_regular_file(status)) {
        Accessor::close();
        failLater<LogicError>(ZV_HERE, "Asking to create a ZipAccessor out of a file that isn't a regular file");
    }
    if (mode != READ_ONLY && isEmptyFile(path())) {
        m_notYetCreated = true;
        return;
    }
    if (!m_archive->open(path(), mode != READ_ONLY)) {
        Accessor::close();
        // A file this process may read but not write (its mode, a read-only file system) says so,
        // as a file that may not be read does: the archive's own error only says the open failed.
        if (mode != READ_ONLY && m_archive->lastError() == zip64::FILE_OPEN_FAILED
            && ::access(path().c_str(), W_OK) != 0) {
            const int reason = errno;
            if (::access(path().c_str(), R_OK) == 0)
                failLater<framedata::CorruptFile>(ZV_HERE, "Cannot write file \"" + path().string()
                                                               + "\": " + std::strerror(reason) + ".");
        }
        failLater<framedata::CorruptFile>(ZV_HERE, "Trying to open " + path().string() + ", but error occured: "
                                                       + zip64::errorText(m_archive->lastError()));
    }
    // A file left by a killed writer keeps its rebuilt directory in memory: the first write puts
    // it on disk, so an opening that goes no further leaves the file as it was.
}

void ZipAccessor::close()
{
    if (m_archive->isOpen()) {
        // Only a write whose directory could not be written is finished here; a directory
        // rebuilt at opening waits for a write.
        if (m_directoryUnwritten && m_archive->isWritable() && !m_archive->isFinalized())
            m_archive->finalize();
        // The room a large directory kept before it for further writes is given back.
        if (m_archive->isWritable() && m_archive->isFinalized() && !m_archive->compact()) {
            storageLog()->warn("failed to compact archive {}: {}", path().string(),
                               zip64::errorText(m_archive->lastError()));
        }
        m_archive->end();
    }
    m_directoryUnwritten = false;
    Accessor::close();
}

std::uint64_t ZipAccessor::numFiles() const
{
    if (!isOpen())
        logAndThrow<RuntimeError>(ZV_HERE, "Zip file not opened");
    Lock lock(*this);
    return m_archive->entries().size();
}

std::vector<fs::path> ZipAccessor::listFiles() const
{
    std::vector<fs::path> files;
    files.reserve(static_cast<std::size_t>(numFiles()));
    Lock lock(*this);
    for (const zip64::Entry& entry : m_archive->entries()) {
        if (!entry.isDirectory())
            files.push_back(pathFromString(entry.name));
    }
    return files;
}

QByteArray ZipAccessor::readFile(const fs::path& name) const
{
    if (!isOpen())
        logAndThrow<RuntimeError>(ZV_HERE, "Zip file not opened");
    const std::string entry = entryName(checkedName(name));
    Lock lock(*this);
    const std::string failed = "Failed to read " + name.string() + ": ";
    if (!m_archive->isOpen())
        failLater<RuntimeError>(ZV_HERE, failed + zip64::errorText(zip64::INVALID_PARAMETER));
    const auto index = m_archive->locate(entry);
    if (!index)
        failLater<RuntimeError>(ZV_HERE, failed + zip64::errorText(zip64::FILE_NOT_FOUND));
    const std::uint64_t size = m_archive->entries()[*index].size;
    if (size > MAX_ENTRY_SIZE)
        failLater<RuntimeError>(ZV_HERE, failed + tooLarge(size));
    QByteArray content;
    if (!m_archive->read(*index, content))
        failLater<RuntimeError>(ZV_HERE, failed + zip64::errorText(m_archive->lastError()));
    return content;
}

QByteArray ZipAccessor::readFile(const fs::path& name, std::uint64_t limit) const
{
    if (!isOpen())
        logAndThrow<RuntimeError>(ZV_HERE, "Zip file not opened");
    const std::string entry = entryName(checkedName(name));
    Lock lock(*this);
    const std::string failed = "Failed to read " + name.string() + ": ";
    if (!m_archive->isOpen())
        failLater<RuntimeError>(ZV_HERE, failed + zip64::errorText(zip64::INVALID_PARAMETER));
    const auto index = m_archive->locate(entry);
    if (!index)
        failLater<RuntimeError>(ZV_HERE, failed + zip64::errorText(zip64::FILE_NOT_FOUND));
    const std::uint64_t size = m_archive->entries()[*index].size;
    if (size > std::min(limit, MAX_ENTRY_SIZE))
        failLater<RuntimeError>(ZV_HERE, failed + declaresMore(size, std::min(limit, MAX_ENTRY_SIZE)));
    // The array is sized by what the entry declares, which its data cannot exceed.
    QByteArray content;
    if (!m_archive->read(*index, content))
        failLater<RuntimeError>(ZV_HERE, failed + zip64::errorText(m_archive->lastError()));
    return content;
}

std::size_t ZipAccessor::extractableEntry(const fs::path& name, const std::string& entry,
                                          const std::string& failed) const
{
    const auto index = m_archive->isOpen() ? m_archive->locate(entry) : std::nullopt;
    if (!index)
        failLater<RuntimeError>(ZV_HERE, "Failed to extract " + quotedPath(name) + ": not found in archive");
    const zip64::Entry& record = m_archive->entries()[*index];
    // A link entry is never written out: its target could point anywhere.
    if (record.isDirectory() || record.isSymlink())
        failLater<RuntimeError>(ZV_HERE, failed + zip64::errorText(zip64::UNSUPPORTED_FEATURE));
    return *index;
}

std::uint64_t ZipAccessor::extractFile(const fs::path& name, const fs::path& destination, std::uint64_t limit) const
{
    if (!isOpen())
        logAndThrow<RuntimeError>(ZV_HERE, "Zip file not opened");
    const std::string entry = entryName(checkedName(name));
    Lock lock(*this);
    const std::string failed = "Failed to extract " + name.string() + ": ";
    const std::size_t index = extractableEntry(name, entry, failed);
    const zip64::Entry& record = m_archive->entries()[index];
    if (record.size > limit)
        failLater<RuntimeError>(ZV_HERE, failed + declaresMore(record.size, limit));
    ExtractedFileWriter writer(destination);
    std::uint64_t written = 0;
    const bool read = m_archive->readInParts(index, [&](const char* data, std::size_t size) {
        written += size;
        return writer.append(data, size);
    });
    if (!read || !writer.finish())
        failLater<RuntimeError>(ZV_HERE,
                                failed + zip64::errorText(read ? zip64::FILE_WRITE_FAILED : m_archive->lastError()));
    boost::system::error_code error;
    fs::last_write_time(destination, record.time(), error);
    return written;
}

void ZipAccessor::extractFile(const fs::path& name, const fs::path& destination) const
{
    if (!isOpen())
        logAndThrow<RuntimeError>(ZV_HERE, "Zip file not opened");
    const std::string entry = entryName(checkedName(name));
    Lock lock(*this);
    const std::string failed = "Failed to extract " + name.string() + ": ";
    const std::size_t index = extractableEntry(name, entry, failed);
    const zip64::Entry& record = m_archive->entries()[index];
    if (record.size > MAX_ENTRY_SIZE)
        failLater<RuntimeError>(ZV_HERE, failed + tooLarge(record.size));
    QByteArray content;
    if (!m_archive->read(index, content))
        failLater<RuntimeError>(ZV_HERE, failed + zip64::errorText(m_archive->lastError()));
    if (!writeExtractedFile(destination, content.constData(), static_cast<std::size_t>(content.size()))) {
        const int error = errno;
        failLater<RuntimeError>(ZV_HERE, "Failed to extract " + name.string() + " to " + destination.string() + ": "
                                             + zip64::errorText(zip64::FILE_WRITE_FAILED) + " (" + std::strerror(error)
                                             + ")");
    }
    boost::system::error_code error;
    fs::last_write_time(destination, record.time(), error);
}

std::uint64_t ZipAccessor::sizeOnDisk() const
{
    return m_notYetCreated ? 0 : Accessor::sizeOnDisk();
}

void ZipAccessor::writeFile(QByteArray content, const fs::path& name)
{
    std::vector<NamedContent> files;
    files.emplace_back(name, std::move(content));
    writeFiles(std::move(files));
}

void ZipAccessor::writeFiles(std::vector<NamedContent> files)
{
    writeFiles(std::move(files), {});
}

ZipAccessor::Compressed ZipAccessor::compressAhead(const QByteArray& content)
{
    Zip64Archive::Compressed compressed = Zip64Archive::compress(content);
    return Compressed{static_cast<std::uint64_t>(content.size()), compressed.crc, std::move(compressed.data),
                      compressed.error};
}

void ZipAccessor::writeFiles(std::vector<NamedContent> files,
                             std::vector<std::pair<fs::path, Compressed>> compressedFiles,
                             const std::vector<fs::path>& removed)
{
    if (!isOpen())
        logAndThrow<RuntimeError>(ZV_HERE, "Zip file not opened");
    const std::size_t count = files.size() + compressedFiles.size();
    if (count == 0) {
        for (const fs::path& name : removed)
            rmFile(name);
        return;
    }
    std::vector<std::string> removedEntries;
    removedEntries.reserve(removed.size());
    for (const fs::path& name : removed)
        removedEntries.push_back(entryName(checkedName(name)));
    // The files as they come, then those compressed ahead.
    const auto nameOf = [&](std::size_t i) -> const fs::path& {
        return i < files.size() ? files[i].first : compressedFiles[i - files.size()].first;
    };
    const auto sizeOf = [&](std::size_t i) {
        return i < files.size() ? static_cast<std::uint64_t>(files[i].second.size())
                                : compressedFiles[i - files.size()].second.size;
    };
    std::vector<std::string> entries;
    entries.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        entries.push_back(entryName(checkedName(nameOf(i))));
    Lock lock(*this);
    if (isOpenInReadOnly()) {
        report(LogicError("Cannot write to a read-only archive"), ZV_HERE);
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (sizeOf(i) > MAX_ENTRY_SIZE)
            failLater<RuntimeError>(ZV_HERE,
                                    "Couldn't write to file " + quotedPath(nameOf(i)) + ": " + tooLarge(sizeOf(i)));
    }
    if (m_notYetCreated) {
        // The archive is made with its first entry; a file that could not be made is not left.
        if (!m_archive->create(path())) {
            std::string text = zip64::errorText(m_archive->lastError());
            if (m_archive->lastWriteErrno() != 0)
                text += std::string(" (") + std::strerror(m_archive->lastWriteErrno()) + ")";
            failLater<RuntimeError>(ZV_HERE, "Couldn't create archive " + path().string() + " for "
                                                 + quotedPath(nameOf(0)) + ": " + text);
        }
        m_notYetCreated = false;
    }
    // All the files or none: a failed add or a directory that cannot be written (a full disk)
    // takes the whole change back, and the directory of before is written again in its place.
    m_archive->beginChange();
    std::optional<std::string> failed;
    // Many files are compressed side by side first, a window at a time so that their compressed
    // copies stay a bounded share of memory; the archive takes them in order.
    std::vector<Zip64Archive::Compressed> compressed;
    std::size_t windowBegin = 0;
    std::size_t windowEnd = 0;
    for (std::size_t i = 0; i < count && !failed; ++i) {
        if (i < files.size() && files.size() >= SIDE_BY_SIDE_FILES && i == windowEnd) {
            windowBegin = i;
            std::uint64_t bytes = 0;
            do {
                bytes += static_cast<std::uint64_t>(files[windowEnd].second.size());
                ++windowEnd;
            } while (windowEnd < files.size()
                     && bytes + static_cast<std::uint64_t>(files[windowEnd].second.size()) <= WINDOW_BYTES);
            compressed.assign(windowEnd - windowBegin, Zip64Archive::Compressed{});
            const auto windowCount = static_cast<std::ptrdiff_t>(compressed.size());
#pragma omp parallel for schedule(dynamic) if (windowCount > 1)
            for (std::ptrdiff_t k = 0; k < windowCount; ++k) {
                const std::size_t file = windowBegin + static_cast<std::size_t>(k);
                compressed[static_cast<std::size_t>(k)] = Zip64Archive::compress(files[file].second);
            }
        }
        const std::string& entry = entries[i];
        // The old entry of the name goes only once the new one is in the file: a failed add keeps
        // it, and its header is zeroed after a directory without it has been written.
        const auto old = m_archive->isOpen() ? m_archive->locate(entry) : std::nullopt;
        bool added = false;
        if (i >= files.size()) {
            Compressed& ahead = compressedFiles[i - files.size()].second;
            const Zip64Archive::Compressed content{std::move(ahead.data), ahead.crc, ahead.error};
            added = m_archive->add(entry, static_cast<std::size_t>(ahead.size), std::time(nullptr), content);
        } else if (i < windowEnd) {
            added = m_archive->add(entry, files[i].second, std::time(nullptr), compressed[i - windowBegin]);
        } else {
            added = m_archive->add(entry, files[i].second, std::time(nullptr));
        }
        if (added) {
            if (old)
                m_archive->remove(*old);
        } else {
            failed = entry;
        }
    }
    if (!failed) {
        // A name written in this change keeps its new entry.
        for (const std::string& entry : removedEntries)
            if (std::find(entries.begin(), entries.end(), entry) == entries.end())
                remove_file_internal(entry);
    }
    if (!failed && !m_archive->finalize())
        failed = entries.back();
    if (failed) {
        std::string text = zip64::errorText(m_archive->lastError());
        if (m_archive->lastWriteErrno() != 0)
            text += std::string(" (") + std::strerror(m_archive->lastWriteErrno()) + ")";
        m_archive->rollBack();
        logLater(spdlog::level::warn,
                 fmt::format("failed to write {} to archive {}: {}", *failed, path().string(), text));
        report(RuntimeError("failed to write " + *failed + " to archive " + path().string() + ": " + text), ZV_HERE);
    }
    const int result = finalize_and_reopen();
    if (result != 0) {
        report(RuntimeError("failed to close and reopen archive " + absolutePath(path()) + "@" + entries.back() + ": "
                            + zip64::errorText(result)),
               ZV_HERE);
    }
}

bool ZipAccessor::rmFile(const fs::path& name)
{
    if (isOpenInReadOnly())
        logAndThrow<LogicError>(ZV_HERE, "Archive \"" + path().generic_string() + "\" was open as read-only.");
    if (!isOpen())
        logAndThrow<RuntimeError>(ZV_HERE, "Zip file not opened");
    if (m_notYetCreated)
        return false;
    const std::string entry = entryName(checkedName(name));
    Lock lock(*this);
    remove_file_internal(entry);
    const int result = finalize_and_reopen();
    if (result != 0) {
        failLater<RuntimeError>(ZV_HERE, "failed to close and reopen archive " + path().string() + "@" + entry + ": "
                                             + zip64::errorText(result));
    }
    return true;
}

void ZipAccessor::remove_file_internal(const std::string& name)
{
    const auto index = m_archive->locate(name);
    if (!index) {
        m_archive->clearError();
        return;
    }
    m_archive->remove(*index);
}

int ZipAccessor::finalize_and_reopen()
{
    int saved = m_archive->lastError();
    const auto step = [&](bool ok, const char* what) {
        if (!ok && saved == 0) {
            saved = m_archive->lastError();
            logLater(spdlog::level::warn,
                     fmt::format("failed to {}: {} ({})", what, zip64::errorText(saved), path().string()));
        }
    };
    // A change finalizes on its own; a second directory written would cost as much again.
    if (!m_archive->isFinalized()) {
        const bool finalized = m_archive->finalize();
        m_directoryUnwritten = !finalized;
        step(finalized, "finalize archive");
    } else {
        m_directoryUnwritten = false;
    }
    step(m_archive->end(), "end archive");
    for (int attempt = 1;; ++attempt) {
        if (reopen() == 0)
            return 0;
        for (const std::string& holder : lock::processesLockingFile(path()))
            logLater(spdlog::level::warn, fmt::format("Process {} is locking the file.", holder));
        if (attempt == MAX_REOPEN_ATTEMPTS)
            return m_archive->lastError();
        m_delays->delay(REOPEN_WAIT);
    }
}

int ZipAccessor::reopen()
{
    // The file is opened again, but the directory this writer has just written stays in memory
    // unless the file changed meanwhile: rereading it would make every write cost as much as
    // the archive's whole directory.
    if (!m_archive->reopen()) {
        logLater(spdlog::level::warn, fmt::format("failed to {}: {} ({})", "reopen archive for write",
                                                  zip64::errorText(m_archive->lastError()), path().string()));
    }
    return m_archive->lastError();
}

bool ZipAccessor::hasIndexFile(const fs::path& path)
{
    Zip64Archive archive;
    QByteArray content;
    int error = zip64::NO_ERROR;
    if (!archive.open(path, false)) {
        error = archive.lastError();
    } else if (const auto index = archive.locate("index.json"); !index) {
        error = zip64::FILE_NOT_FOUND;
    } else if (archive.entries()[*index].size > MAX_ENTRY_SIZE) {
        error = zip64::FILE_TOO_LARGE;
    } else if (!archive.read(*index, content)) {
        error = archive.lastError();
    }
    archive.end();
    if (error == zip64::NO_ERROR)
        return true;
    storageLog()->debug("File {} doesn't contain an index file? {}", path.string(), zip64::errorText(error));
    return false;
}

} // namespace zv::storage
