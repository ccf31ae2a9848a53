/*
 * Builds archives as JSON arrays and unpacks them through the file system handed to the extractor.
 * archiveOf and unzip share the keys name, content and symlink, so a change on one side must be
 * matched on the other. unzip records the call, applies a forced outcome if one is set, checks the
 * entries, and only then writes. Failures leave through fail, which logs at error level and throws
 * RuntimeError.
 */
#include "zvtools/testing/FakeZipExtractor.h"

#include <zvtools/Exception.h>

#include <logging/Logger.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <filesystem>

namespace zv::test {

namespace {

// Path elements are compared whole: "bin/../inside.txt" is refused although it would stay under
// the destination, while "a..b" passes.
bool unsafe(const std::string& name, bool symlink)
{
    if (symlink || name.empty() || name.front() == '/' || std::filesystem::path(name).is_absolute())
        return true;
    for (const auto& element : std::filesystem::path(name))
        if (element == "..")
            return true;
    return false;
}

// Failures are logged where they are raised, as the contract asks of every extractor.
[[noreturn]] void fail(std::string_view source, int line, const std::string& message)
{
    tools::logAndThrow<RuntimeError>(std::string(source) + ":" + std::to_string(line) + " " + message, message,
                                     spdlog::level::err);
}

} // namespace

QByteArray FakeZipExtractor::archiveOf(const std::vector<ZipEntryFixture>& entries)
{
    QJsonArray list;
    for (const auto& entry : entries)
        list.append(QJsonObject{{"name", QString::fromStdString(entry.name)},
                                {"content", QString::fromStdString(entry.content)},
                                {"symlink", entry.symlink}});
    return QJsonDocument(list).toJson();
}

bool FakeZipExtractor::unzip(const Path& archive, const Path& destination) const
{
    {
        // Recorded before the outcome is decided, so calls() also lists calls that fail.
        std::lock_guard lock(m_mutex);
        m_calls.push_back({archive, destination});
    }
    // A set error wins over returnFalse when both are set.
    if (m_error)
        fail(ZV_HERE, *m_error);
    if (m_returnFalse)
        return false;
    // Bytes that do not parse as JSON give a null document, which is no array and so ends in the
    // same failure.
    const QJsonDocument document = QJsonDocument::fromJson(m_fileSystem.readAll(archive));
    if (!document.isArray())
        fail(ZV_HERE, "Could not unzip update package (null zip).");
    const QJsonArray entries = document.array();
    // A pass of its own, so that a refused entry late in the list leaves no earlier file written.
    for (const auto& value : entries) {
        const std::string name = value.toObject()["name"].toString().toStdString();
        if (unsafe(name, value.toObject()["symlink"].toBool()))
            fail(ZV_HERE, "Could not unzip update package (unsafe entry " + name + ").");
    }
    (void)m_fileSystem.createDirectories(destination); // false: it was there already
    for (const auto& value : entries) {
        const QJsonObject entry = value.toObject();
        const std::string name = entry["name"].toString().toStdString();
        // A folder entry such as "docs/" creates nothing itself. back() needs a non-empty name,
        // which the first pass ensures.
        if (name.back() == '/')
            continue;
        const Path target = destination / name;
        (void)m_fileSystem.createDirectories(Path(target.asStd().parent_path())); // may exist
        if (!m_fileSystem.writeAll(target, entry["content"].toString().toUtf8()))
            fail(ZV_HERE, "Could not unzip update package (fwrite error).");
    }
    return true;
}

std::vector<FakeZipExtractor::Call> FakeZipExtractor::calls() const
{
    std::lock_guard lock(m_mutex);
    return m_calls;
}

} // namespace zv::test
