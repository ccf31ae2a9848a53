#include "devices/utils/MorvaneDatabase.h"

#include "devices/LogAndThrow.h"

#include <definitions/sarnik/zv_paths.h>
#include <foundation/PathUtils.h>
#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

#include <algorithm>
#include <utility>

namespace zv::devices {

namespace {

using networking::MicroscopeInfo;

std::string text(const QJsonObject& object, const char* key)
{
    return object.value(key).toString().toStdString();
}

QJsonDocument documentOf(const std::vector<MicroscopeInfo>& list)
{
    QJsonArray microscopes;
    for (const MicroscopeInfo& info : list) {
        QJsonObject entry;
        entry.insert("serialNumber", QString::fromStdString(info.serialNumber));
        entry.insert("model", QString::fromStdString(info.model));
        entry.insert("lastUsed", QString::fromStdString(info.lastUsed));
        microscopes.append(entry);
    }
    QJsonObject root = ZvDatabaseSerializer::emptyDocument().object();
    root.insert("microscopes", microscopes);
    return QJsonDocument(root);
}

std::shared_ptr<ZvDatabaseSerializer> defaultSerializer()
{
    return std::make_shared<ZvDatabaseSerializer>(
        qstringFromPath(getUserQuorDirPath() / "config" / "microscopes.json"));
}

} // namespace

MorvaneDatabase::MorvaneDatabase() : MorvaneDatabase(defaultSerializer()) {}

MorvaneDatabase::MorvaneDatabase(std::shared_ptr<ZvDatabaseSerializer> serializer) : m_serializer(std::move(serializer))
{
    if (!m_serializer)
        logAndThrow<LogicError>(ZV_HERE, "The microscope database needs a serializer");
}

std::vector<MicroscopeInfo> MorvaneDatabase::readList() const
{
    std::vector<MicroscopeInfo> list;
    const QJsonArray microscopes = m_serializer->deserialize().object().value("microscopes").toArray();
    list.reserve(std::size_t(microscopes.size()));
    for (const QJsonValue& element : microscopes) {
        const QJsonObject object = element.toObject();
        list.push_back(MicroscopeInfo{text(object, "serialNumber"), text(object, "model"), text(object, "lastUsed")});
    }
    return list;
}

std::vector<MicroscopeInfo> MorvaneDatabase::getMicroscopesInfo() const
{
    const std::lock_guard lock(m_mutex);
    return readList();
}

void MorvaneDatabase::setMicroscopeInfo(const MicroscopeInfo& info)
{
    // Read, change and write under one lock: two threads updating through this object would
    // otherwise each write the list they read, and one update would be lost.
    const std::lock_guard lock(m_mutex);
    std::vector<MicroscopeInfo> list = readList();
    const auto known = std::find_if(list.begin(), list.end(), [&info](const MicroscopeInfo& entry) {
        return entry.serialNumber == info.serialNumber;
    });
    if (known != list.end())
        *known = info;
    else
        list.push_back(info);
    m_serializer->serialize(documentOf(list));
}

} // namespace zv::devices
