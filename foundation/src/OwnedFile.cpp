#include "foundation/OwnedFile.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zv {

namespace {

bool ownedHere(const struct stat& info)
{
    return info.st_uid == ::geteuid() || info.st_uid == 0;
}

/// Others than the owner may add, remove and rename entries.
bool othersMayRename(const struct stat& folder)
{
    return (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (folder.st_mode & S_ISVTX) == 0;
}

std::string systemText(int error)
{
    return std::strerror(error);
}

/// Deeper than any tree a program's package unpacks: a tree that goes on is refused, not walked.
constexpr int MAX_TREE_DEPTH = 32;

/// Why something below the folder (an O_PATH descriptor, kept open by the caller) could have been
/// changed by others; empty when nothing could.
std::string refusalBelowFolder(int folder, const std::filesystem::path& shown, int depth)
{
    if (depth > MAX_TREE_DEPTH)
        return shown.string() + " lies deeper than " + std::to_string(MAX_TREE_DEPTH) + " levels";
    const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0)
        return shown.string() + " cannot be opened: " + systemText(errno);
    DIR* entries = ::fdopendir(listed);
    if (entries == nullptr) {
        const int error = errno;
        ::close(listed);
        return shown.string() + " cannot be opened: " + systemText(error);
    }
    std::string reason;
    while (reason.empty()) {
        errno = 0;
        const dirent* entry = ::readdir(entries);
        if (entry == nullptr) {
            if (errno != 0)
                reason = shown.string() + " cannot be read: " + systemText(errno);
            break;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const std::filesystem::path path = shown / name;
        struct stat info = {};
        if (::fstatat(::dirfd(entries), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            reason = path.string() + " cannot be opened: " + systemText(errno);
        else if (S_ISLNK(info.st_mode))
            reason = path.string() + " is a symbolic link";
        else if (!ownedHere(info))
            reason = path.string() + " belongs to another user";
        else if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
            reason = path.string() + " is writable by others than its owner";
        else if (S_ISDIR(info.st_mode)) {
            const int below = ::openat(::dirfd(entries), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (below < 0) {
                reason = path.string() + " cannot be opened: " + systemText(errno);
            } else {
                reason = refusalBelowFolder(below, path, depth + 1);
                ::close(below);
            }
        }
    }
    ::closedir(entries);
    return reason;
}

} // namespace

OwnedFile::OwnedFile(int fd, std::string refusal) : m_fd(fd), m_refusal(std::move(refusal)) {}

OwnedFile::OwnedFile(OwnedFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_refusal(std::move(other.m_refusal))
{
}

OwnedFile& OwnedFile::operator=(OwnedFile&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_refusal = std::move(other.m_refusal);
    }
    return *this;
}

OwnedFile::~OwnedFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::string OwnedFile::descriptorPath() const
{
    return "/proc/self/fd/" + std::to_string(m_fd);
}

std::string OwnedFile::refusalBelow(const Path& shownAs) const
{
    if (m_fd < 0)
        return shownAs.asString() + " is not open";
    return refusalBelowFolder(m_fd, shownAs.asStd(), 1);
}

bool OwnedFile::setInheritable(bool inheritable) const
{
    const int flags = ::fcntl(m_fd, F_GETFD);
    if (flags < 0)
        return false;
    return ::fcntl(m_fd, F_SETFD, inheritable ? flags & ~FD_CLOEXEC : flags | FD_CLOEXEC) == 0;
}

OwnedFile OwnedFile::open(const Path& basePath, const Path& path, Kind kind)
{
    namespace fs = std::filesystem;
    const auto refuse = [](std::string reason) { return OwnedFile(-1, std::move(reason)); };
    const fs::path base = basePath.asStd().lexically_normal();
    const fs::path target = path.asStd().lexically_normal();
    const fs::path relative = target.lexically_relative(base);
    if (base.empty() || relative.empty() || *relative.begin() == ".." || (relative == "." && kind == Kind::File))
        return refuse(target.string() + " does not lie in " + base.string());

    std::vector<std::string> levels{base.filename().string()};
    for (const fs::path& level : relative) {
        if (level != ".")
            levels.push_back(level.string());
    }
    fs::path folderPath = base.parent_path().empty() ? fs::path(".") : base.parent_path();
    // The folder above the shared one is the system's: opened as named, judged only as the holder
    // of the first level.
    int folder = ::open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return refuse(folderPath.string() + " cannot be opened: " + systemText(errno));
    struct stat folderInfo = {};
    if (::fstat(folder, &folderInfo) != 0) {
        const int error = errno;
        ::close(folder);
        return refuse(folderPath.string() + " cannot be opened: " + systemText(error));
    }
    fs::path current = base.parent_path();
    for (std::size_t i = 0; i < levels.size(); ++i) {
        const bool last = i + 1 == levels.size();
        current /= levels[i];
        const auto refuseHere = [&](std::string reason) {
            ::close(folder);
            return refuse(std::move(reason));
        };
        if (!ownedHere(folderInfo))
            return refuseHere(current.string() + " can be renamed by other users: " + folderPath.string()
                              + " belongs to another user");
        if (othersMayRename(folderInfo))
            return refuseHere(current.string() + " can be renamed by other users: " + folderPath.string()
                              + " is writable by others than its owner without the sticky bit");
        // O_PATH with O_NOFOLLOW opens a link itself, which fstat then shows as one.
        const int fd = ::openat(folder, levels[i].c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            return refuseHere(error == ENOENT ? current.string() + " does not exist"
                                              : current.string() + " cannot be opened: " + systemText(error));
        }
        struct stat info = {};
        std::string reason;
        if (::fstat(fd, &info) != 0)
            reason = current.string() + " cannot be opened: " + systemText(errno);
        else if (S_ISLNK(info.st_mode))
            reason = current.string() + " is a symbolic link";
        else if (last && kind == Kind::File && !S_ISREG(info.st_mode))
            reason = current.string() + " is not a regular file";
        else if ((!last || kind == Kind::Folder) && !S_ISDIR(info.st_mode))
            reason = current.string() + " is not a folder";
        else if (!ownedHere(info))
            reason = current.string() + " belongs to another user";
        else if (last && kind == Kind::File && (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
            reason = current.string() + " is writable by others than its owner";
        else if (last && kind == Kind::File && (folderInfo.st_mode & S_IWOTH) != 0)
            reason = folderPath.string() + " is writable by every user";
        else if (last && kind == Kind::Folder && othersMayRename(info))
            reason = current.string() + " is writable by others than its owner without the sticky bit";
        ::close(folder);
        if (!reason.empty()) {
            ::close(fd);
            return refuse(std::move(reason));
        }
        folder = fd;
        folderInfo = info;
        folderPath = current;
    }
    return OwnedFile(folder, {});
}

} // namespace zv
