/*
 * Gives a temporary file an owner that deletes it. The constructor only picks a random name in the
 * system's temporary folder; makeFileWithTextContent also creates the file and fills it. The path
 * stands for the ownership: an empty one means nothing to delete, and moves pass it on.
 */
#include "foundation/TemporaryFile.h"

#include "foundation/PathUtils.h"

#include "LogAndThrow.h"
#include "TemporaryName.h"

#include <logging/Logger.h>

#include <boost/filesystem/operations.hpp>

#include <QFile>
#include <QStringConverter>
#include <QTextStream>

#include <utility>

namespace zv {

namespace detail {

boost::filesystem::path uniqueTemporaryName()
{
    return boost::filesystem::unique_path("%%%%-%%%%-%%%%-%%%%");
}

void writeNewPrivateTextFile(const boost::filesystem::path& path, const QString& text)
{
    QFile file(qstringFromPath(path));
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        logAndThrow(ZV_HERE, "Could not open file: " + path.string());
    QTextStream stream(&file);
    stream.setEncoding(QStringConverter::Utf8);
    stream << text;
    // Empties the stream's buffer into the file before close, so that a failed write shows in the
    // checks below.
    stream.flush();
    file.close();
    if (stream.status() != QTextStream::Ok || file.error() != QFileDevice::NoError)
        logAndThrow(ZV_HERE, "Could not write file: " + path.string());
}

void logRemovalFailure(const char* source, int line, const std::exception& error)
{
    try {
        logger::getLogger("Foundation")
            ->error("{}:{} Could not remove file: {}", logger::sourceName(source), line, error.what());
    } catch (...) {
        // Called from destructors: nothing may escape.
    }
}

} // namespace detail

TemporaryFile::TemporaryFile(const std::string& extension)
    : path(boost::filesystem::temp_directory_path() / (detail::uniqueTemporaryName().native() + extension))
{
}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept : path(std::exchange(other.path, {})) {}

TemporaryFile& TemporaryFile::operator=(TemporaryFile&& other) noexcept
{
    // The file held so far goes to other and is deleted when other is destroyed.
    path.swap(other.path);
    return *this;
}

TemporaryFile::~TemporaryFile()
{
    if (path.empty())
        return;
    try {
        // remove() returns false without throwing for a file that was never created.
        boost::filesystem::remove(path);
    } catch (const std::exception& error) {
        detail::logRemovalFailure(__FILE__, __LINE__, error);
    }
}

TemporaryFile TemporaryFile::makeFileWithTextContent(const QString& content, const std::string& extension)
{
    // Owned before the write, so a write that throws takes the partial file with it.
    TemporaryFile file(extension);
    detail::writeNewPrivateTextFile(file.path, content);
    return file;
}

} // namespace zv
