#include "storage/accessors/FolderAccessor.h"

#include "storage/LogAndThrow.h"

#include <foundation/AtomicFile.h>
#include <zvtools/Exception.h>

#include <boost/filesystem/operations.hpp>

#include <cstddef>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

namespace fs = boost::filesystem;

namespace zv::storage {

namespace {

std::string quoted(const fs::path& path)
{
    return "\"" + path.generic_string() + "\"";
}

/// Whether an existing part of root/name below the root is a link: following it would read,
/// replace or count a file outside the archive.
bool passesThroughLink(const fs::path& root, const fs::path& name)
{
    fs::path current = root;
    boost::system::error_code error;
    for (const fs::path& part : name) {
        current /= part;
        const fs::file_status status = fs::symlink_status(current, error);
        if (error || !fs::exists(status))
            return false;
        if (fs::is_symlink(status))
            return true;
    }
    return false;
}

} // namespace

fs::path FolderAccessor::insidePath(const fs::path& name) const
{
    const fs::path& checked = checkedName(name);
    if (passesThroughLink(path(), checked)) {
        logAndThrow<InvalidArgument>(ZV_HERE, "File " + quoted(name) + " in archive " + quoted(path())
                                                  + " is reached through a link");
    }
    return path() / checked;
}

FolderAccessor::FolderAccessor(const fs::path& root, EventNotifier* notifier) : Accessor(root, notifier)
{
    if (root.empty())
        logAndThrow<RuntimeError>(ZV_HERE, "FolderAccessor does not expect empty paths");
    if (!fs::exists(root))
        return;
    // Directory links are not followed (the iterator's default), so nothing outside is counted.
    for (fs::recursive_directory_iterator it(root), end; it != end; ++it) {
        if (!fs::is_directory(it->status()))
            m_size += fs::file_size(it->path());
    }
}

FolderAccessor::~FolderAccessor()
{
    if (!hasState())
        return;
    try {
        if (isOpen())
            close();
        boost::system::error_code error;
        if (fs::is_directory(path(), error) && fs::is_empty(path(), error) && !error)
            fs::remove(path(), error);
    } catch (...) {
        // A destructor must not throw; an empty root left behind harms nobody.
    }
}

std::vector<fs::path> FolderAccessor::listFiles() const
{
    std::vector<fs::path> files;
    if (!fs::exists(path()))
        return files;
    for (fs::recursive_directory_iterator it(path()), end; it != end; ++it) {
        if (!fs::is_directory(it->status()))
            files.push_back(it->path());
    }
    return files;
}

QByteArray FolderAccessor::readFile(const fs::path& name) const
{
    const fs::path full = insidePath(name);
    std::ifstream stream;
    // A folder opens as a stream on this platform, but has no content to give.
    boost::system::error_code error;
    if (!fs::is_directory(full, error))
        stream.open(full.native(), std::ios::binary);
    if (!stream.is_open()) {
        logAndThrow<InvalidArgument>(ZV_HERE, "Could not open file " + quoted(name) + " in archive " + quoted(path())
                                                  + ". Path was " + quoted(full) + ".");
    }
    stream.seekg(0, std::ios::end);
    const std::streamoff size = stream.tellg();
    stream.seekg(0, std::ios::beg);
    QByteArray content(static_cast<qsizetype>(size < 0 ? 0 : size), Qt::Uninitialized);
    if (size < 0 || !stream.read(content.data(), static_cast<std::streamsize>(size)))
        logAndThrow<RuntimeError>(ZV_HERE, "Could not read file " + quoted(full));
    return content;
}

std::uint64_t FolderAccessor::sizeOnDisk() const
{
    return m_size;
}

fs::path FolderAccessor::preparedPath(const fs::path& name, std::uint64_t& formerSize) const
{
    if (isOpenInReadOnly())
        logAndThrow<LogicError>(ZV_HERE, "Archive " + quoted(path()) + " was open as read-only.");
    const fs::path full = insidePath(name);
    boost::system::error_code error;
    fs::create_directories(full.parent_path(), error);
    if (error) {
        logAndThrow<RuntimeError>(ZV_HERE,
                                  "Could not create directory for file " + quoted(full) + ": " + error.message());
    }
    formerSize = fs::is_regular_file(full, error) ? fs::file_size(full, error) : 0;
    return full;
}

void FolderAccessor::kept(const fs::path& name, const FileReplaceResult& result, std::uint64_t formerSize,
                          std::uint64_t size)
{
    if (result.step == FileReplaceStep::Open) {
        logAndThrow<InvalidArgument>(ZV_HERE,
                                     "Could not create file " + quoted(name) + " in archive " + quoted(path()) + ".");
    }
    if (!result.ok()) {
        logAndThrow<RuntimeError>(ZV_HERE, "Could not write file " + quoted(name) + " in archive " + quoted(path())
                                               + ": " + result.reason);
    }
    m_size = m_size - formerSize + size;
}

void FolderAccessor::writeFile(QByteArray content, const fs::path& name)
{
    std::uint64_t formerSize = 0;
    const fs::path full = preparedPath(name, formerSize);
    // The root index of an unsaved acquisition is rewritten after every frame and is its only
    // index until saved: the new file replaces the old one only once it is complete.
    const FileReplaceResult result =
        replaceFile(full, std::string_view(content.constData(), static_cast<std::size_t>(content.size())));
    kept(name, result, formerSize, static_cast<std::uint64_t>(content.size()));
}

void FolderAccessor::writeFiles(std::vector<NamedContent> files)
{
    for (const auto& file : files)
        checkedName(file.first);
    // A name given twice keeps its last content only when the files are written one after the other.
    std::set<fs::path> names;
    bool repeated = false;
    for (const auto& file : files)
        repeated = !names.insert(file.first.lexically_normal()).second || repeated;
    if (files.size() < 2 || repeated) {
        Accessor::writeFiles(std::move(files));
        return;
    }
    std::vector<fs::path> full;
    std::vector<std::uint64_t> formerSizes(files.size());
    full.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i)
        full.push_back(preparedPath(files[i].first, formerSizes[i]));
    // Each file is flushed to the disk before it is renamed into place, and most of a file's
    // time goes into waiting for the disk: the files wait together, on several threads.
    std::vector<FileReplaceResult> results(files.size());
    const auto count = static_cast<std::ptrdiff_t>(files.size());
#pragma omp parallel for schedule(dynamic, 1)
    for (std::ptrdiff_t i = 0; i < count; ++i) {
        const QByteArray& content = files[static_cast<std::size_t>(i)].second;
        results[static_cast<std::size_t>(i)] =
            replaceFile(full[static_cast<std::size_t>(i)],
                        std::string_view(content.constData(), static_cast<std::size_t>(content.size())));
    }
    // The byte count takes in every file written; the first failure in order is thrown.
    std::size_t firstFailure = files.size();
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (results[i].ok())
            m_size = m_size - formerSizes[i] + static_cast<std::uint64_t>(files[i].second.size());
        else if (firstFailure == files.size())
            firstFailure = i;
    }
    if (firstFailure < files.size())
        kept(files[firstFailure].first, results[firstFailure], 0, 0);
}

bool FolderAccessor::rmFile(const fs::path& name)
{
    if (isOpenInReadOnly())
        logAndThrow<LogicError>(ZV_HERE, "Archive " + quoted(path()) + " was open as read-only.");
    const fs::path full = insidePath(name);
    if (!fs::exists(full))
        logAndThrow<RuntimeError>(ZV_HERE, "Can't delete file " + quoted(full) + " because it doesn't exist.");
    try {
        const std::uint64_t size = fs::file_size(full);
        fs::remove(full);
        m_size -= size;
        // Prune the folders the removal left empty, stopping at the root.
        for (fs::path folder = full.parent_path();
             !folder.empty() && folder != path() && folder.filename() != "." && fs::is_empty(folder);
             folder = folder.parent_path()) {
            fs::remove(folder);
        }
    } catch (const fs::filesystem_error& e) {
        logAndThrow<RuntimeError>(ZV_HERE, "Could not delete file " + quoted(full) + ": " + e.code().message());
    }
    return true;
}

void FolderAccessor::open(open_mode mode)
{
    if (mode == CREATE && fs::exists(path())) {
        boost::system::error_code error;
        fs::remove_all(path(), error);
        if (error) {
            logAndThrow<RuntimeError>(ZV_HERE,
                                      "Unable to delete archive directory " + quoted(path()) + ": " + error.message());
        }
        m_size = 0;
    }
    Accessor::open(mode);
}

void FolderAccessor::close()
{
    Accessor::close();
}

bool FolderAccessor::hasIndexFile(const fs::path& folder)
{
    boost::system::error_code error;
    return fs::is_directory(folder, error) && fs::is_regular_file(folder / "index.json", error);
}

std::unique_ptr<FolderAccessor> FolderAccessor::subAccessor(fs::path name)
{
    if (!isOpen())
        logAndThrow<LogicError>(ZV_HERE, "Cannot create a sub accessor if self isn't open.");
    const fs::path full = insidePath(name);
    if (fs::exists(full) && !fs::is_directory(full))
        logAndThrow<LogicError>(ZV_HERE, "Cannot create a sub accessor that points to something that isn't a folder");
    auto sub = std::make_unique<FolderAccessor>(full, notifier());
    sub->open(isOpenInReadOnly() ? READ_ONLY : READ_WRITE);
    return sub;
}

} // namespace zv::storage
