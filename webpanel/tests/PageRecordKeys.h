#pragma once

// The page's table of record keys (RECORD_KEYS in frontend/src/screens/setupRecords.ts, an entry
// per line) as the tests read it, and the page files' lookups that name a child by hand. The
// window's test holds the kinds of the records the window's objects give against them, the
// analysis bridge's test those of the analyses (ANALYSIS_KINDS); between them every kind.

#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <map>
#include <set>

namespace zv::webpanel::test {

/// The names the page reads and edits, by record kind, each under its name in the table.
struct PageRecordKeys
{
    std::map<QString, std::map<QString, QString>> kinds;
    /// Lines of the table of no form the test reads.
    QStringList unread;

    QString operator()(const QString& kind, const QString& entry) const
    {
        const auto of = kinds.find(kind);
        return of == kinds.end() || !of->second.count(entry) ? QString() : of->second.at(entry);
    }
};

/// The kinds whose records only the analysis bridge gives (after a segmentation has run).
inline const std::set<QString> ANALYSIS_KINDS{"segmentationSetup", "result",          "cluster",
                                              "representative",    "parameterValues", "voxelSize"};

inline PageRecordKeys pageRecordKeys(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QRegularExpression kind(QStringLiteral(R"(^  (\w+): \{$)"));
    const QRegularExpression key(QStringLiteral(R"(^    (\w+): '(\w+)',$)"));
    PageRecordKeys keys;
    bool inTable = false;
    QString current;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        if (line == QLatin1String("export const RECORD_KEYS = {")) {
            inTable = true;
        } else if (line == QLatin1String("} as const;")) {
            inTable = false;
        } else if (!inTable) {
            continue;
        } else if (const auto opened = kind.match(line); opened.hasMatch()) {
            current = opened.captured(1);
            keys.kinds[current];
        } else if (const auto entry = key.match(line); entry.hasMatch() && !current.isEmpty()) {
            keys.kinds[current][entry.captured(1)] = entry.captured(2);
        } else if (line != QLatin1String("  },")) {
            keys.unread.append(line.trimmed());
        }
    }
    return keys;
}

/// The names of a property record's children in the page's form.
inline std::set<QString> childNames(const QJsonObject& record)
{
    std::set<QString> names;
    for (const QJsonValue& child : record.value(QLatin1String("value")).toArray())
        names.insert(child.toObject().value(QLatin1String("name")).toString());
    return names;
}

/// Every lookup of a page file (at, childOf, childValue) that names a child by a literal, as
/// "<file>: the child '<name>' is named by hand"; files counts the page files read.
inline QStringList childrenNamedByHand(const QString& sources, int& files)
{
    const QRegularExpression lookup(QStringLiteral(R"(\b(?:at|childOf|childValue)(?:<[^<>()]*>)?\(([^()]*)\))"));
    const QRegularExpression literal(QStringLiteral(R"('(\w+)')"));
    QStringList found;
    files = 0;
    QDirIterator each(sources, {QStringLiteral("*.ts")}, QDir::Files, QDirIterator::Subdirectories);
    while (each.hasNext()) {
        QFile file(each.next());
        if (!file.open(QIODevice::ReadOnly)) {
            found.append(file.fileName() + QStringLiteral(": not read"));
            continue;
        }
        ++files;
        const QString text = QString::fromUtf8(file.readAll());
        for (auto lookups = lookup.globalMatch(text); lookups.hasNext();) {
            const QString arguments = lookups.next().captured(1);
            for (auto named = literal.globalMatch(arguments); named.hasNext();)
                found.append(file.fileName() + QStringLiteral(": the child '") + named.next().captured(1)
                             + QStringLiteral("' is named by hand"));
        }
    }
    return found;
}

} // namespace zv::webpanel::test
