#include "foundation/OsFileSystem.h"

#include <logging/Logger.h>

#include <boost/filesystem/operations.hpp>

#include <QCryptographicHash>
#include <QFile>

#include <filesystem>
#include <memory>

namespace zv {

IFileSystem& IFileSystem::os()
{
    static const std::unique_ptr<filesystem::OsFileSystem> instance = std::make_unique<filesystem::OsFileSystem>();
    return *instance;
}

namespace filesystem {

bool OsFileSystem::exists(const Path& path) { return std::filesystem::exists(path.asStd()); }

bool OsFileSystem::isDirectory(const Path& path)
{
    return std::filesystem::status(path.asStd()).type() == std::filesystem::file_type::directory;
}

bool OsFileSystem::isRegularFile(const Path& path)
{
    return std::filesystem::status(path.asStd()).type() == std::filesystem::file_type::regular;
}

bool OsFileSystem::isEmpty(const Path& path) { return std::filesystem::is_empty(path.asStd()); }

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
    return std::filesystem::copy_file(source.asStd(), target.asStd());
}

bool OsFileSystem::remove(const Path& path) { return std::filesystem::remove(path.asStd()); }

bool OsFileSystem::removeAll(const Path& path) { return std::filesystem::remove_all(path.asStd()) > 0; }

bool OsFileSystem::createDirectories(const Path& path) { return std::filesystem::create_directories(path.asStd()); }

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
    const boost::filesystem::path folder =
        boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("%%%%-%%%%-%%%%-%%%%");
    const Path result(folder);
    createDirectories(result);
    return result;
}

} // namespace filesystem
} // namespace zv
