#include "foundation/OsFileSystem.h"

#include "foundation/FileUtils.h"

#include <logging/Logger.h>

#include <boost/filesystem/operations.hpp>

#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zv {

IFileSystem& IFileSystem::os()
{
    static const std::unique_ptr<filesystem::OsFileSystem> instance = std::make_unique<filesystem::OsFileSystem>();
    return *instance;
}

namespace filesystem {

namespace {

/// Writes the whole data into a file that must not exist yet; a partly written file is removed.
bool writeNewFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    const qint64 written = data.isEmpty() ? 0 : file.write(data);
    const bool flushed = file.flush();
    file.close();
    if (written == data.size() && flushed && file.error() == QFileDevice::NoError)
        return true;
    file.remove();
    return false;
}

} // namespace

bool OsFileSystem::exists(const Path& path)
{
    return std::filesystem::exists(path.asStd());
}

bool OsFileSystem::isDirectory(const Path& path)
{
    return std::filesystem::status(path.asStd()).type() == std::filesystem::file_type::directory;
}

bool OsFileSystem::isRegularFile(const Path& path)
{
    return std::filesystem::status(path.asStd()).type() == std::filesystem::file_type::regular;
}

bool OsFileSystem::isEmpty(const Path& path)
{
    return std::filesystem::is_empty(path.asStd());
}

bool OsFileSystem::isWritable(const Path& path)
{
    // ExistingOnly: asking must not leave an empty file behind.
    QFile file(path.asQString());
    if (!file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly))
        return false;
    file.close();
    return true;
}

bool OsFileSystem::copyFile(const Path& source, const Path& target)
{
    const auto fail = [&](const Path& path, int error) {
        throw std::filesystem::filesystem_error("copy_file", path.asStd(),
                                                std::error_code(error, std::generic_category()));
    };
    const int from = ::open(source.asStd().c_str(), O_RDONLY | O_CLOEXEC);
    if (from < 0)
        fail(source, errno);
    struct stat info = {};
    const int opened = ::fstat(from, &info) != 0 ? errno
                       : S_ISDIR(info.st_mode)   ? EISDIR
                       : !S_ISREG(info.st_mode)  ? EINVAL
                                                 : 0;
    if (opened != 0) {
        ::close(from);
        fail(source, opened);
    }
    // Never wider than 0644 from its creation on: nobody else can open the copy for writing
    // before it is done, whatever the source's mode.
    const int to = ::open(target.asStd().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (to < 0) {
        const int error = errno;
        ::close(from);
        fail(target, error);
    }
    std::vector<char> buffer(1 << 16);
    int error = 0;
    for (;;) {
        const ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            error = got < 0 ? errno : 0;
            break;
        }
        for (ssize_t done = 0; done < got && error == 0;) {
            const ssize_t put = ::write(to, buffer.data() + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno != EINTR)
                error = errno;
            else if (put > 0)
                done += put;
        }
        if (error != 0)
            break;
    }
    ::close(from);
    if (::close(to) != 0 && error == 0)
        error = errno;
    if (error != 0) {
        ::unlink(target.asStd().c_str());
        fail(target, error);
    }
    return true;
}

bool OsFileSystem::remove(const Path& path)
{
    return std::filesystem::remove(path.asStd());
}

bool OsFileSystem::removeAll(const Path& path)
{
    return std::filesystem::remove_all(path.asStd()) > 0;
}

bool OsFileSystem::createDirectories(const Path& path)
{
    return std::filesystem::create_directories(path.asStd());
}

std::vector<Path> OsFileSystem::listDirectory(const Path& path)
{
    std::vector<Path> result;
    for (const auto& entry : std::filesystem::directory_iterator(path.asStd())) {
        if (std::filesystem::is_directory(entry.path()))
            result.emplace_back(entry.path());
    }
    return result;
}

QByteArray OsFileSystem::readAll(const Path& path)
{
    QFile file(path.asQString());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QByteArray OsFileSystem::readAtMost(const Path& path, qint64 maxBytes)
{
    QFile file(path.asQString());
    if (maxBytes <= 0 || !file.open(QIODevice::ReadOnly))
        return {};
    return file.read(maxBytes);
}

bool OsFileSystem::writeAll(const Path& path, const QByteArray& data)
{
    QFile file(path.asQString());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const qint64 written = data.isEmpty() ? 0 : file.write(data);
    // Buffered bytes can still fail to reach the disk: only a clean flush and close count.
    const bool flushed = file.flush();
    file.close();
    return written == data.size() && flushed && file.error() == QFileDevice::NoError;
}

std::string OsFileSystem::sha256Hex(const Path& path)
{
    QFile file(path.asQString());
    if (!file.open(QIODevice::ReadOnly)) {
        // The digest of empty input would pass for a real (empty) file.
        logger::getLogger("Foundation")
            ->error("{}:{} Could not open file: {} ({})", ZV_HERE, path.asString(), file.errorString().toStdString());
        return {};
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file)) {
        logger::getLogger("Foundation")
            ->error("{}:{} Cannot read from file: {} ({})", ZV_HERE, path.asString(), file.errorString().toStdString());
        return {};
    }
    return hash.result().toHex().toStdString();
}

Path OsFileSystem::makeTempDirectory()
{
    // A name that is taken already belongs to someone else: draw another.
    for (;;) {
        const Path result(boost::filesystem::temp_directory_path()
                          / boost::filesystem::unique_path("%%%%-%%%%-%%%%-%%%%"));
        if (createDirectories(result))
            return result;
    }
}

bool OsFileSystem::createExclusive(const Path& path, const QByteArray& data)
{
    // Written under a private name and then hard-linked into place: the link fails when the name
    // is taken, and nobody ever sees the file empty or half written.
    const std::filesystem::path target = path.asStd();
    std::filesystem::path staging;
    for (int attempt = 0; attempt < 16 && staging.empty(); ++attempt) {
        const std::filesystem::path candidate = target.parent_path()
                                                / ("." + target.filename().string() + "."
                                                   + std::to_string(QRandomGenerator::system()->generate64()) + ".new");
        std::error_code probe;
        if (writeNewFile(QString::fromStdString(candidate.string()), data))
            staging = candidate;
        else if (!std::filesystem::exists(candidate, probe))
            return false; // the folder is missing or not writable
    }
    if (staging.empty())
        return false;
    std::error_code linkError;
    std::filesystem::create_hard_link(staging, target, linkError);
    std::error_code ignored;
    std::filesystem::remove(staging, ignored);
    if (!linkError)
        return true;
    // File systems without hard links: an exclusive create, written in place.
    if (linkError == std::errc::operation_not_permitted || linkError == std::errc::operation_not_supported)
        return writeNewFile(path.asQString(), data);
    return false;
}

void OsFileSystem::setPermissions(const Path& path, std::filesystem::perms permissions)
{
    std::filesystem::permissions(path.asStd(), permissions,
                                 std::filesystem::perm_options::replace | std::filesystem::perm_options::nofollow);
}

std::string OsFileSystem::createOwnedFolders(const Path& base, const Path& folder)
{
    try {
        return zv::createOwnedFolders(boost::filesystem::path(base.asStd().native()),
                                      boost::filesystem::path(folder.asStd().native()));
    } catch (const std::exception& error) {
        return folder.asString() + " cannot be created: " + error.what();
    }
}

} // namespace filesystem
} // namespace zv
