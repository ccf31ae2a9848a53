#include "devices/utils/ZvDatabaseSerializer.h"

#include <foundation/VersionNumber.h>
#include <logging/Logger.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSaveFile>

namespace zv::devices {

namespace {

const QString BAD_SUFFIX = QStringLiteral(".bad");

/// Moves a file that does not parse out of the way, so that the next write keeps it for a person
/// to repair instead of replacing it with a list of one.
void keepBadFile(const QString& path, const QJsonParseError& error)
{
    const QString kept = path + BAD_SUFFIX;
    QFile::remove(kept);
    const bool moved = QFile::rename(path, kept);
    auto log = logger::getLogger("Devices");
    if (moved)
        log->warn("{}:{} {} is not valid JSON ({} at offset {}): kept as {}, read as an empty list", ZV_HERE,
                  path.toStdString(), error.errorString().toStdString(), error.offset, kept.toStdString());
    else
        log->warn("{}:{} {} is not valid JSON ({} at offset {}) and could not be renamed to {}: read as an empty "
                  "list",
                  ZV_HERE, path.toStdString(), error.errorString().toStdString(), error.offset, kept.toStdString());
}

} // namespace

ZvDatabaseSerializer::ZvDatabaseSerializer(const QString& path) : m_path(path) {}

QJsonDocument ZvDatabaseSerializer::emptyDocument()
{
    QJsonObject root;
    root.insert("format", QString::fromStdString(VersionNumber(1, 0, 0, 0).str(false)));
    root.insert("microscopes", QJsonArray());
    return QJsonDocument(root);
}

void ZvDatabaseSerializer::serialize(const QJsonDocument& document) const
{
    const QString folder = QFileInfo(m_path).absolutePath();
    QDir().mkpath(folder);
    const QByteArray bytes = document.toJson(QJsonDocument::Indented);
    QSaveFile file(m_path);
    // A short write is no error to QSaveFile (a full disk or a size limit stops a write part of the
    // way): the count is checked, and a cut file is never committed over the complete one.
    bool written = file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
    if (!written)
        file.cancelWriting();
    written = written && file.commit();
    if (!written)
        logger::getLogger("Devices")->warn("{}:{} Could not write {}: {}", ZV_HERE, m_path.toStdString(),
                                           file.errorString().toStdString());
}

QJsonDocument ZvDatabaseSerializer::deserialize() const
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return emptyDocument();
    const QByteArray bytes = file.readAll();
    file.close();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError) {
        keepBadFile(m_path, error);
        return emptyDocument();
    }
    return document;
}

} // namespace zv::devices
