#include "foundation/AtomicFile.h"

#include "TemporaryName.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <streambuf>
#include <system_error>
#include <utility>

namespace zv {

namespace {

std::string describe(int error)
{
    return std::generic_category().message(error);
}

/// Every byte of data to the descriptor, at offset when it is not negative (at the descriptor's
/// own position otherwise); the errno of the failure, or 0.
int writeAll(int fd, const char* data, std::size_t size, off_t offset)
{
    while (size > 0) {
        const ssize_t written = offset < 0 ? ::write(fd, data, size) : ::pwrite(fd, data, size, offset);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        // A write that makes no progress would loop for ever; a size limit ends this way too.
        if (written == 0)
            return EIO;
        data += written;
        size -= static_cast<std::size_t>(written);
        if (offset >= 0)
            offset += written;
    }
    return 0;
}

/// A buffered output stream buffer over a file descriptor that keeps the first write error. Over
/// a file it also seeks and reads back what has been written, for formats that go back to
/// complete earlier parts (TIFF links each page to the next one): one position serves both
/// directions, a seek past the end leaves a gap that reads as zeros. It has no get area, so
/// every read goes to the file after what is pending has been written.
class DescriptorBuffer : public std::streambuf
{
public:
    DescriptorBuffer(int fd, bool seekable) : m_fd(fd), m_seekable(seekable)
    {
        setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
    }

    int error() const { return m_error; }

    /// Forgets what has been written (the file is emptied by the caller).
    void discard()
    {
        setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
        m_offset = 0;
        m_end = 0;
    }

protected:
    int_type overflow(int_type c) override
    {
        if (!drain())
            return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }

    std::streamsize xsputn(const char* data, std::streamsize count) override
    {
        if (count <= epptr() - pptr()) {
            std::memcpy(pptr(), data, static_cast<std::size_t>(count));
            pbump(static_cast<int>(count));
            return count;
        }
        // Large blocks go straight to the file.
        if (!drain() || !put(data, static_cast<std::size_t>(count)))
            return 0;
        return count;
    }

    int sync() override { return drain() ? 0 : -1; }

    pos_type seekoff(off_type offset, std::ios_base::seekdir way, std::ios_base::openmode) override
    {
        if (!m_seekable)
            return pos_type(off_type(-1));
        const off_type current = position();
        off_type base = 0;
        if (way == std::ios_base::cur)
            base = current;
        else if (way == std::ios_base::end)
            base = std::max(m_end, current);
        else if (way != std::ios_base::beg)
            return pos_type(off_type(-1));
        if (offset > std::numeric_limits<off_type>::max() - base || base + offset < 0)
            return pos_type(off_type(-1));
        const off_type target = base + offset;
        // Asking for the position, or going where writing already is, keeps the buffer.
        if (target != current) {
            if (!drain())
                return pos_type(off_type(-1));
            m_offset = target;
        }
        return pos_type(target);
    }

    pos_type seekpos(pos_type position, std::ios_base::openmode which) override
    {
        return seekoff(off_type(position), std::ios_base::beg, which);
    }

    std::streamsize xsgetn(char* data, std::streamsize count) override
    {
        std::streamsize done = 0;
        if (!m_seekable || !drain())
            return 0;
        while (done < count) {
            const ssize_t got = ::pread(m_fd, data + done, static_cast<std::size_t>(count - done), m_offset);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            done += got;
            m_offset += got;
        }
        return done;
    }

    int_type underflow() override
    {
        char c = 0;
        if (!m_seekable || !drain() || ::pread(m_fd, &c, 1, m_offset) != 1)
            return traits_type::eof();
        return traits_type::to_int_type(c);
    }

    int_type uflow() override
    {
        char c = 0;
        return xsgetn(&c, 1) == 1 ? traits_type::to_int_type(c) : traits_type::eof();
    }

private:
    off_type position() const { return m_offset + (pptr() - pbase()); }

    bool put(const char* data, std::size_t size)
    {
        if (m_error == 0)
            m_error = writeAll(m_fd, data, size, m_seekable ? m_offset : -1);
        if (m_error != 0)
            return false;
        m_offset += static_cast<off_type>(size);
        m_end = std::max(m_end, m_offset);
        return true;
    }

    bool drain()
    {
        const bool written = put(pbase(), static_cast<std::size_t>(pptr() - pbase()));
        setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
        return written;
    }

    int m_fd;
    bool m_seekable;
    int m_error = 0;
    /// Where the first pending byte goes; the end of what has been written.
    off_type m_offset = 0;
    off_type m_end = 0;
    std::array<char, 64 * 1024> m_buffer;
};

/// The temporary file: unnamed while it is written where the file system allows it, so that a
/// writer killed before the end leaves nothing behind; named only just before the rename.
class PendingFile
{
public:
    PendingFile(const boost::filesystem::path& folder, const boost::filesystem::path& name) : m_name(folder / name)
    {
        m_fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        if (m_fd >= 0)
            return;
        // File systems without unnamed files get a named one from the start.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            m_error = errno;
            return;
        }
        m_fd = ::open(m_name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (m_fd < 0)
            m_error = errno;
        else
            m_named = true;
    }
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    ~PendingFile()
    {
        closeFile();
        if (m_named && !m_kept)
            ::unlink(m_name.c_str());
    }

    int fd() const { return m_fd; }
    /// The errno of a failed creation, or 0.
    int error() const { return m_error; }

    /// Gives an unnamed file its name; the errno of a failure, or 0.
    int name()
    {
        if (m_named)
            return 0;
        // Linking by descriptor needs a privilege; the /proc link of the descriptor does not.
        if (::linkat(m_fd, "", AT_FDCWD, m_name.c_str(), AT_EMPTY_PATH) != 0) {
            const std::string link = "/proc/self/fd/" + std::to_string(m_fd);
            if (::linkat(AT_FDCWD, link.c_str(), AT_FDCWD, m_name.c_str(), AT_SYMLINK_FOLLOW) != 0)
                return errno;
        }
        m_named = true;
        return 0;
    }

    /// The errno of a failed close, or 0.
    int closeFile()
    {
        if (m_fd < 0)
            return 0;
        const int result = ::close(m_fd);
        m_fd = -1;
        // After EINTR the descriptor is gone on Linux; whether the data made it is unknown.
        return result == 0 ? 0 : errno;
    }

    /// Renames the named file over the target; the errno of a failure, or 0.
    int renameTo(const boost::filesystem::path& target)
    {
        if (::rename(m_name.c_str(), target.c_str()) != 0)
            return errno;
        m_kept = true;
        return 0;
    }

private:
    boost::filesystem::path m_name;
    int m_fd = -1;
    int m_error = 0;
    bool m_named = false;
    bool m_kept = false;
};

/// The file a link points to, so that the link survives the replacement; path itself otherwise.
boost::filesystem::path resolvedTarget(const boost::filesystem::path& path)
{
    struct stat info = {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
        return path;
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    // A dangling link is replaced by the new file, as a plain write would create its target.
    return resolved ? boost::filesystem::path(resolved.get()) : path;
}

void syncFolder(const boost::filesystem::path& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    // The rename has happened and later readers see the new file either way; this only hastens
    // the folder entry to the disk, so a failure here is no failure of the replacement.
    (void)::fsync(fd);
    ::close(fd);
}

} // namespace

struct FileReplacement::State
{
    /// The temporary file; none when the target is a device or pipe written in place.
    std::unique_ptr<PendingFile> temporary;
    int inPlace = -1;
    boost::filesystem::path target;
    boost::filesystem::path folder;
    std::unique_ptr<DescriptorBuffer> buffer;
    std::ostream stream{nullptr};
    FileReplaceResult failure;
    bool ended = false;

    int fd() const { return temporary ? temporary->fd() : inPlace; }

    /// Closes and removes whatever the replacement still holds.
    void release()
    {
        ended = true;
        stream.rdbuf(nullptr);
        buffer.reset();
        temporary.reset();
        if (inPlace >= 0)
            ::close(inPlace);
        inPlace = -1;
    }
};

FileReplacement::FileReplacement(const boost::filesystem::path& path, TargetLinks links)
    : m_state(std::make_unique<State>())
{
    State& state = *m_state;
    const bool follow = links == TargetLinks::Follow;
    state.target = follow ? resolvedTarget(path) : path;
    struct stat old = {};
    const bool exists = (follow ? ::stat(state.target.c_str(), &old) : ::lstat(state.target.c_str(), &old)) == 0;
    // A device, pipe or socket is no file that a renamed one could stand in for (renaming over it
    // would replace the device node itself): it is written in place, unless nothing at the path
    // is to be trusted.
    if (follow && exists && !S_ISREG(old.st_mode) && !S_ISDIR(old.st_mode)) {
        state.inPlace = ::open(state.target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
        if (state.inPlace < 0) {
            state.failure = {FileReplaceStep::Open, describe(errno)};
            return;
        }
        state.buffer = std::make_unique<DescriptorBuffer>(state.inPlace, false);
        state.stream.rdbuf(state.buffer.get());
        return;
    }
    state.folder = state.target.has_parent_path() ? state.target.parent_path() : ".";
    state.temporary = std::make_unique<PendingFile>(
        state.folder, "." + state.target.filename().string() + "." + detail::uniqueTemporaryName().string() + ".tmp");
    if (state.temporary->error() != 0) {
        state.failure = {FileReplaceStep::Open, describe(state.temporary->error())};
        return;
    }
    // The replacement keeps the access rights of the file it replaces.
    if (exists && S_ISREG(old.st_mode) && ::fchmod(state.temporary->fd(), old.st_mode & 07777) != 0) {
        state.failure = {FileReplaceStep::Open, describe(errno)};
        return;
    }
    state.buffer = std::make_unique<DescriptorBuffer>(state.temporary->fd(), true);
    state.stream.rdbuf(state.buffer.get());
}

FileReplacement::~FileReplacement()
{
    cancel();
}

FileReplaceResult FileReplacement::status() const
{
    const State& state = *m_state;
    if (!state.failure.ok())
        return state.failure;
    if (state.buffer && state.buffer->error() != 0)
        return {FileReplaceStep::Write, describe(state.buffer->error())};
    if (!state.stream)
        return {FileReplaceStep::Write, "the content could not be written completely"};
    return {};
}

bool FileReplacement::write(std::string_view bytes)
{
    if (!ok())
        return false;
    m_state->stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return ok();
}

std::ostream& FileReplacement::stream()
{
    return m_state->stream;
}

bool FileReplacement::restart()
{
    State& state = *m_state;
    if (!ok() || !state.temporary)
        return false;
    state.buffer->discard();
    if (::ftruncate(state.temporary->fd(), 0) != 0) {
        state.failure = {FileReplaceStep::Write, describe(errno)};
        return false;
    }
    return true;
}

FileReplaceResult FileReplacement::commit()
{
    State& state = *m_state;
    if (state.ended)
        return {FileReplaceStep::Write, "the replacement has already ended"};
    state.stream.flush();
    FileReplaceResult result = status();
    // Devices and pipes cannot be synchronised; they hold no file content to lose either.
    if (result.ok() && ::fsync(state.fd()) != 0 && errno != EINVAL && errno != EROFS)
        result = {FileReplaceStep::Write, describe(errno)};
    if (!result.ok()) {
        state.release();
        return result;
    }
    if (!state.temporary) {
        const int fd = state.inPlace;
        state.inPlace = -1;
        state.release();
        if (::close(fd) != 0)
            return {FileReplaceStep::Write, describe(errno)};
        return {};
    }
    PendingFile& temporary = *state.temporary;
    if (const int error = temporary.name(); error != 0)
        result = {FileReplaceStep::Rename, describe(error)};
    else if (const int closed = temporary.closeFile(); closed != 0)
        result = {FileReplaceStep::Write, describe(closed)};
    else if (const int renamed = temporary.renameTo(state.target); renamed != 0)
        result = {FileReplaceStep::Rename, describe(renamed)};
    else
        syncFolder(state.folder);
    state.release();
    return result;
}

void FileReplacement::cancel()
{
    if (!m_state->ended)
        m_state->release();
}

FileReplaceResult replaceFile(const boost::filesystem::path& path, const FileContentWriter& write, TargetLinks links)
{
    FileReplacement replacement(path, links);
    if (!replacement.ok())
        return replacement.status();
    write(replacement.stream());
    return replacement.commit();
}

FileReplaceResult replaceFile(const boost::filesystem::path& path, std::string_view bytes, TargetLinks links)
{
    return replaceFile(
        path, [bytes](std::ostream& stream) { stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size())); },
        links);
}

FileReplaceResult putFileInPlace(const boost::filesystem::path& written, const boost::filesystem::path& target)
{
    const int fd = ::open(written.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return {FileReplaceStep::Write, describe(errno)};
    const int synced = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    if (synced != 0)
        return {FileReplaceStep::Write, describe(synced)};
    if (::rename(written.c_str(), target.c_str()) != 0)
        return {FileReplaceStep::Rename, describe(errno)};
    syncFolder(target.has_parent_path() ? target.parent_path() : ".");
    return {};
}

FileWrittenByName::FileWrittenByName(boost::filesystem::path target) : m_target(std::move(target))
{
    m_temporary = m_target.parent_path()
                  / ("." + m_target.stem().string() + "." + detail::uniqueTemporaryName().string()
                     + m_target.extension().string());
}

FileWrittenByName::~FileWrittenByName()
{
    cancel();
}

FileReplaceResult FileWrittenByName::commit()
{
    if (m_committed)
        return {FileReplaceStep::Rename, "the file has already been put in place"};
    FileReplaceResult result = putFileInPlace(m_temporary, m_target);
    m_committed = result.ok();
    return result;
}

void FileWrittenByName::cancel()
{
    if (!m_committed)
        ::unlink(m_temporary.c_str());
}

KeptAside keepAside(const boost::filesystem::path& path, const AsideName& name)
{
    struct stat info
    {
    };
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT)
            return {};
        return {{}, describe(errno)};
    }
    if (S_ISDIR(info.st_mode))
        return {};
    for (int n = 1;; ++n) {
        const boost::filesystem::path target = name(n);
        int result = ::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
        if (result != 0 && errno == EINVAL) {
            // File systems without the no-replace flag: the check and the rename are not atomic.
            struct stat taken
            {
            };
            if (::lstat(target.c_str(), &taken) == 0) {
                errno = EEXIST;
            } else {
                result = ::rename(path.c_str(), target.c_str());
            }
        }
        if (result == 0) {
            syncFolder(target.has_parent_path() ? target.parent_path() : ".");
            return {target, {}};
        }
        if (errno != EEXIST)
            return {{}, describe(errno)};
    }
}

KeptAside keepAside(const boost::filesystem::path& path, const std::string& suffix)
{
    return keepAside(path, [&](int n) {
        return boost::filesystem::path(path.string() + suffix + (n > 1 ? "." + std::to_string(n - 1) : std::string()));
    });
}

} // namespace zv
