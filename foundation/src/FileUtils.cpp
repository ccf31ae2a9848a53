/*
 * Opens, reads, lists, copies and removes files and folders, and builds chains of folders with a
 * checked type and mode. Failures are reported in two ways: createOwnedFolders and
 * createSharedFolders return the problem as text, empty on success, while the functions for
 * opening, reading, listing and copying throw. Containment in a base folder is decided on the path
 * text alone, without looking at the disk.
 */
#include "foundation/FileUtils.h"

#include "foundation/PathUtils.h"

#include "LogAndThrow.h"

#include <logging/Logger.h>

#include <boost/filesystem/operations.hpp>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace zv {

namespace {

// Logs a failed walk and rethrows the same exception, so a caller never receives a partial result
// as if it were whole.
template <typename Walk>
void walkLoggingErrors(Walk&& walk)
{
    try {
        walk();
    } catch (const boost::filesystem::filesystem_error& error) {
        logger::getLogger("Foundation")->error("{}:{} Couldn t retrieve the file list: {}", ZV_HERE, error.what());
        throw;
    }
}

/// Folders others may read and enter but never change.
constexpr mode_t SHARED_FOLDER_MODE = 0755;

/// Why the folder is not a folder of this user's own; empty when it is. A missing one is created
/// first (mkdir does not follow a link in its place), with mode (0755 below the shared folder,
/// whatever the umask: the run checks refuse a level others may write).
std::string ownedFolderProblem(const boost::filesystem::path& folder, mode_t mode)
{
    struct stat info = {};
    // lstat looks at the name itself, so a symbolic link shows up as a link below and not as the
    // folder it points to.
    if (::lstat(folder.c_str(), &info) != 0) {
        if (errno != ENOENT)
            return folder.string() + " cannot be read: " + std::strerror(errno);
        // The umask cuts the mode given here: with umask 0077, 0755 becomes 0700, which the chmod
        // below widens again. EEXIST means that another process made something here since the
        // lstat; it is then checked like any existing entry.
        if (::mkdir(folder.c_str(), mode) != 0) {
            if (errno != EEXIST)
                return folder.string() + " cannot be created: " + std::strerror(errno);
        } else if (mode == SHARED_FOLDER_MODE && ::chmod(folder.c_str(), mode) != 0) {
            return folder.string() + " cannot be given its mode: " + std::strerror(errno);
        }
        // The checks below need the facts of what stands here now, whoever created it.
        if (::lstat(folder.c_str(), &info) != 0)
            return folder.string() + " cannot be read: " + std::strerror(errno);
    }
    if (S_ISLNK(info.st_mode))
        return folder.string() + " is a symbolic link";
    if (!S_ISDIR(info.st_mode))
        return folder.string() + " is not a folder";
    if (info.st_uid != ::geteuid())
        return folder.string() + " belongs to another user";
    return {};
}

} // namespace

void openFile(boost::filesystem::ofstream& stream, const boost::filesystem::path& path, int mode)
{
    if (stream.is_open())
        logAndThrow(ZV_HERE, "File " + path.string() + " is already opened");
    // The out flag is added whatever the caller passes. With no other flag, this empties an
    // existing file; std::ios_base::app keeps its content.
    stream.open(path, static_cast<std::ios_base::openmode>(mode) | std::ios_base::out);
    if (!stream.is_open())
        logAndThrow(ZV_HERE, "Could not open file: " + path.string());
}

void openFile(QFile& file, const QString& name, QFlags<QIODeviceBase::OpenModeFlag> mode)
{
    // Has to come before setFileName, since the name of a QFile must not be changed while it is
    // open.
    if (file.isOpen())
        logAndThrow(ZV_HERE, "File " + name.toStdString() + " is already opened");
    file.setFileName(name);
    if (!file.open(mode))
        logAndThrow(ZV_HERE, "Could not open file: " + name.toStdString());
}

void openFile(QFile& file, const boost::filesystem::path& path, QFlags<QIODeviceBase::OpenModeFlag> mode)
{
    openFile(file, qstringFromPath(path), mode);
}

QByteArray readFile(const boost::filesystem::path& path)
{
    // Checked separately so that a missing file gets a message of its own, distinct from one that
    // cannot be opened.
    if (!boost::filesystem::exists(boost::filesystem::status(path)))
        logAndThrow(ZV_HERE, "File does not exist: " + path.string());
    QFile file(qstringFromPath(path));
    if (!file.open(QIODevice::ReadOnly))
        logAndThrow(ZV_HERE, "Cannot read from file: " + path.string());
    return file.readAll();
}

void createDir(const boost::filesystem::path& path)
{
    boost::filesystem::create_directories(path);
}

void removeDir(const boost::filesystem::path& path)
{
    // symlink_status does not follow links, so a link whose target is gone still counts as
    // existing and is removed. For a link, remove_all deletes the link and leaves its target
    // alone.
    if (boost::filesystem::exists(boost::filesystem::symlink_status(path)))
        boost::filesystem::remove_all(path);
}

// Leaves an empty folder at the path; if a link stood there, a real folder replaces it.
void cleanOrCreateDir(const boost::filesystem::path& path)
{
    removeDir(path);
    createDir(path);
}

void copyDir(const boost::filesystem::path& source, const boost::filesystem::path& target)
{
    // create_directory reports an existing target as "nothing created", not as an error.
    if (boost::filesystem::exists(boost::filesystem::symlink_status(target)))
        throw boost::filesystem::filesystem_error(
            "copyDir", source, target, boost::system::errc::make_error_code(boost::system::errc::file_exists));
    // Takes the attributes of source for the new folder. It makes one level only, so the parent of
    // target must exist.
    boost::filesystem::create_directory(target, source);
    for (boost::filesystem::recursive_directory_iterator it(source), end; it != end; ++it) {
        const boost::filesystem::path& entry = it->path();
        // With source /a/src and target /b, the entry /a/src/x/y.txt becomes /b/x/y.txt. The
        // iterator yields a folder before its contents, so the destination's parent already
        // exists.
        const boost::filesystem::path destination = target / entry.lexically_relative(source);
        if (boost::filesystem::is_directory(entry))
            boost::filesystem::create_directory(destination, entry);
        else
            boost::filesystem::copy_file(entry, destination);
    }
}

bool liesIn(const boost::filesystem::path& path, const boost::filesystem::path& base)
{
    // With base /data, the path /data/../etc normalises to /etc and gives ../etc, which is
    // refused; /data-old gives ../data-old and is refused too, where a plain prefix test would
    // accept it. The base itself gives "." and counts as inside. Links are not resolved.
    const boost::filesystem::path relative = path.lexically_normal().lexically_relative(base.lexically_normal());
    return !relative.empty() && *relative.begin() != "..";
}

// Works from the base downwards and stops at the first problem; levels created before it stay in
// place.
std::string createOwnedFolders(const boost::filesystem::path& base, const boost::filesystem::path& folder)
{
    if (!liesIn(folder, base))
        return folder.string() + " does not lie in " + base.string();
    const boost::filesystem::path relative = folder.lexically_normal().lexically_relative(base.lexically_normal());
    boost::system::error_code error;
    // The error is not examined here: if the parent could not be made, creating the base fails
    // next and its text is returned.
    if (base.has_parent_path())
        boost::filesystem::create_directories(base.parent_path(), error);
    boost::filesystem::path current = base;
    // The base is created with whatever the umask leaves of 0777, without the chmod that the
    // levels below it get.
    if (std::string problem = ownedFolderProblem(current, 0777); !problem.empty())
        return problem;
    for (const boost::filesystem::path& level : relative) {
        if (level == ".")
            continue;
        current /= level;
        if (std::string problem = ownedFolderProblem(current, SHARED_FOLDER_MODE); !problem.empty())
            return problem;
    }
    return {};
}

// Unlike createOwnedFolders, this neither creates nor checks the base, and does not compare
// owners. Levels that already exist are brought to the shared mode as well.
std::string createSharedFolders(const boost::filesystem::path& base, const boost::filesystem::path& folder)
{
    const boost::filesystem::path relative = folder.lexically_normal().lexically_relative(base.lexically_normal());
    if (relative.empty() || *relative.begin() == "..")
        return folder.string() + " does not lie in " + base.string();
    boost::filesystem::path current = base;
    for (const boost::filesystem::path& level : relative) {
        // Such elements come from a folder equal to the base or from a trailing slash, and name no
        // level of their own.
        if (level == "." || level.empty())
            continue;
        current /= level;
        // Made with its mode already: the umask can only narrow it, never open it meanwhile.
        if (::mkdir(current.c_str(), SHARED_FOLDER_MODE) != 0 && errno != EEXIST)
            return "the folder " + current.string() + " cannot be made: " + std::strerror(errno);
        struct stat info = {};
        // EEXIST above says only that the name is taken. A file or a symbolic link, even one to a
        // folder, ends here.
        if (::lstat(current.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
            return "the folder " + current.string() + " cannot be made: something else is there";
        // The mask covers the set-id and sticky bits too, so 02755 differs from 0755 and is reset.
        // A folder that already has the mode needs no chmod, which would fail for one owned by
        // somebody else.
        if ((info.st_mode & 07777) != SHARED_FOLDER_MODE && ::chmod(current.c_str(), SHARED_FOLDER_MODE) != 0)
            return "the folder " + current.string() + " cannot be given its mode: " + std::strerror(errno);
    }
    return {};
}

std::vector<boost::filesystem::path> listDir(const boost::filesystem::path& folder, bool recursive, bool foldersOnly)
{
    std::vector<boost::filesystem::path> result;
    walkLoggingErrors([&] {
        const auto keep = [&](const boost::filesystem::path& entry) {
            // Yields either folders or everything else, never both: with foldersOnly false, the
            // folders are left out. The order is that of the directory walk, not sorted.
            if (boost::filesystem::is_directory(entry) == foldersOnly)
                result.push_back(entry);
        };
        if (recursive) {
            for (boost::filesystem::recursive_directory_iterator it(folder), end; it != end; ++it)
                keep(it->path());
        } else {
            for (boost::filesystem::directory_iterator it(folder), end; it != end; ++it)
                keep(it->path());
        }
    });
    return result;
}

// Returns the first match in walk order, or an empty path if there is none or folder is not a
// directory.
boost::filesystem::path searchFileInDir(const boost::filesystem::path& folder, const boost::filesystem::path& fileName)
{
    boost::system::error_code ignored;
    if (!boost::filesystem::is_directory(folder, ignored))
        return {};
    boost::filesystem::path found;
    walkLoggingErrors([&] {
        for (boost::filesystem::recursive_directory_iterator it(folder), end; it != end; ++it) {
            // Compares the last path element alone, so a fileName with a folder part, such as
            // a/b.txt, matches nothing.
            if (!boost::filesystem::is_directory(it->path()) && it->path().filename() == fileName) {
                found = it->path();
                return;
            }
        }
    });
    return found;
}

} // namespace zv
