#include "devices/utils/ZvDatabaseSerializer.h"

#include <foundation/AtomicFile.h>
#include <foundation/VersionNumber.h>
#include <logging/Logger.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonParseError>

namespace zv::devices {

namespace {

const std::string BAD_SUFFIX = ".bad";

/// Moves a file that does not parse out of the way, so that the next write keeps it for a person
/// to repair instead of replacing it with a list of one.
void keepBadFile(const QString& path, const QJsonParseError& error)
{
    const KeptAside kept = keepAside(path.toStdString(), BAD_SUFFIX);
    auto log = logger::getLogger("Devices");
    if (kept.ok())
        log->warn("{}:{} {} is not valid JSON ({} at offset {}): kept as {}, read as an empty list", ZV_HERE,
                  path.toStdString(), error.errorString().toStdString(), error.offset, kept.path.string());
    else
        log->warn("{}:{} {} is not valid JSON ({} at offset {}) and could not be kept aside ({}): read as an "
                  "empty list",
                  ZV_HERE, path.toStdString(), error.errorString().toStdString(), error.offset, kept.reason);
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
    // A cut file is never committed over the complete one: a full disk or a size limit ends the
    // replacement with its write error, and the previous file stays.
    FileReplacement file(boost::filesystem::path(QFile::encodeName(m_path).toStdString()));
    file.write(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    const FileReplaceResult written = file.commit();
    if (!written.ok())
        logger::getLogger("Devices")->warn("{}:{} Could not write {}: {}", ZV_HERE, m_path.toStdString(),
                                           written.reason);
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
