#pragma once

// The file behind the microscope database: reads and writes one JSON document at a path.
// Reentrant; the database serialises the calls of one object, and writes replace the file all at
// once, so a reader on another object (or in another process) sees the previous or the new
// document, never a mixture.

#include <QJsonDocument>
#include <QString>

namespace zv::devices {

class ZvDatabaseSerializer
{
public:
    explicit ZvDatabaseSerializer(const QString& path);
    virtual ~ZvDatabaseSerializer() = default;
    ZvDatabaseSerializer(const ZvDatabaseSerializer&) = default;
    ZvDatabaseSerializer(ZvDatabaseSerializer&&) = default;
    ZvDatabaseSerializer& operator=(const ZvDatabaseSerializer&) = default;
    ZvDatabaseSerializer& operator=(ZvDatabaseSerializer&&) = default;

    /// Writes the document as indented JSON through a temporary file renamed into place, creating
    /// the folder when needed. A failure is logged as a warning; nothing is thrown.
    virtual void serialize(const QJsonDocument& document) const;
    /// The document in the file; the empty list ("format" and no "microscopes") when the file does
    /// not open. A file that is not valid JSON is renamed to "<file>.bad" (replacing an older one),
    /// logged as a warning and read as the empty list, so the next write cannot destroy it.
    virtual QJsonDocument deserialize() const;

    const QString& path() const { return m_path; }

    /// The document of a list without entries.
    static QJsonDocument emptyDocument();

private:
    QString m_path;
};

} // namespace zv::devices
