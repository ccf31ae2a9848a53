#pragma once

// A file or folder below the folder every user shares, opened so that nobody but this user (and
// root) can have changed or swapped what the descriptor reaches. Whoever may write a folder can
// rename what it holds (unless the sticky bit is set), and a path is resolved again at every use:
// each level is therefore opened relative to the descriptor of the level above, without following
// a link, and judged on that descriptor. Work done through the descriptor (a program started from
// descriptorPath) reaches the file that was judged, whatever is renamed into its place afterwards.

#include <foundation/Path.h>

#include <string>

namespace zv {

/// Owns one descriptor (opened with O_PATH: it reads nothing and opens no device). Movable, not
/// copyable; any thread.
class OwnedFile
{
public:
    enum class Kind
    {
        Folder,
        File,
    };

    /// Opens path, which lies below base (lexically, no ".." element), or is base for a folder.
    /// The folder above base is opened as named; then base and every level down to path, each
    /// relative to the one above and refused when
    /// - it is a symbolic link ("<level> is a symbolic link"), no folder ("<level> is not a
    ///   folder"), or for the last level of a file no regular file ("<level> is not a regular file");
    /// - it belongs neither to this process's user nor to root ("<level> belongs to another user");
    /// - the folder holding it is writable by its group or by others without the sticky bit, or
    ///   belongs to another user ("<level> can be renamed by other users: <folder> is writable by
    ///   others than its owner without the sticky bit", "... <folder> belongs to another user").
    /// A file must not be writable by its group or others ("<file> is writable by others than its
    /// owner"), nor its folder by every user even with the sticky bit ("<folder> is writable by
    /// every user": a program loads what lies beside it). A folder must not be writable by its group
    /// or others without the sticky bit ("<folder> is writable by others than its owner without the
    /// sticky bit"). A level that cannot be opened gives "<level> does not exist" or "<level> cannot
    /// be opened: <system text>". Never throws; the result is open or carries its refusal.
    static OwnedFile open(const Path& base, const Path& path, Kind kind);

    OwnedFile(OwnedFile&& other) noexcept;
    OwnedFile& operator=(OwnedFile&& other) noexcept;
    OwnedFile(const OwnedFile&) = delete;
    OwnedFile& operator=(const OwnedFile&) = delete;
    ~OwnedFile();

    bool isOpen() const { return m_fd >= 0; }
    /// Why the path was refused; empty when open.
    const std::string& refusal() const { return m_refusal; }
    int descriptor() const { return m_fd; }
    /// "/proc/self/fd/<descriptor>": the opened file itself for any process that holds the
    /// descriptor, one started while it is inheritable included.
    std::string descriptorPath() const;
    /// For an open folder: why something below it, at any depth, could have been changed by others
    /// than this user (and root); empty when nothing could. A program loads what lies below its own
    /// folder (plugins, libraries), so each entry is judged as it is, links not followed:
    /// "<entry> is a symbolic link", "<entry> belongs to another user", "<entry> is writable by
    /// others than its owner" (a folder even with the sticky bit: others could add to it),
    /// "<entry> cannot be opened: <system text>", and "<entry> lies deeper than <n> levels". Entries
    /// are named below shownAs, the folder's own path. Never throws.
    std::string refusalBelow(const Path& shownAs) const;
    /// Whether processes started from now on inherit the descriptor (close-on-exec cleared), or no
    /// longer do; false when it cannot be changed.
    bool setInheritable(bool inheritable) const;

private:
    OwnedFile(int fd, std::string refusal);

    int m_fd = -1;
    std::string m_refusal;
};

} // namespace zv
