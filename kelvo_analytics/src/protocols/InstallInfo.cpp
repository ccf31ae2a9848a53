#include "kelvo_analytics/protocols/InstallInfo.h"

#include "kelvo_analytics/Constants.h"
#include "kelvo_analytics/LogAndThrow.h"

#include <foundation/DateTime.h>
#include <foundation/JsonValue.h>
#include <foundation/PathUtils.h>
#include <properties/ChildAccess.h>
#include <storage/accessors/Accessor.h>
#include <zvtools/Exception.h>

#include <QJsonDocument>
#include <QJsonParseError>

#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <functional>

namespace zv::kelvo_analytics::protocols {

namespace {

const std::string PARENT_KEY = "parent_protocol_info";
const std::string PARENT_NAME_KEY = "protocol_name";
const std::string PARENT_UUID_KEY = "uuid";
const std::string PARENT_MAJOR_KEY = "compatible_major_version";

const std::string PROTOCOL_KEY = "protocol";
const std::string UUID_KEY = "uuid";
const std::string TYPE_KEY = "protocolType";
const std::string INSTALL_DATE_KEY = "installDate";
const std::string PATH_KEY = "path";
const std::string VERSION_KEY = "protocolVersion";
const std::string VERSION_MINOR_KEY = "protocolVersionMinor";
const std::string BUILD_NUMBER_KEY = "buildNumber";
const std::string BUILD_DATE_KEY = "buildDate";
const std::string API_VERSION_KEY = "APIVersion";
const std::string BINDINGS_KEY = "bindingsVersion";
const std::string PYTHON_KEY = "pythonVersion";

const std::string LIST_KEY = "protocols";

template <class T>
T& child(GroupProperty& group, const std::string& key)
{
    return dynamic_cast<T&>(*group.at(key));
}

template <class T>
const T& child(const GroupProperty& group, const std::string& key)
{
    return dynamic_cast<const T&>(*group.at(key));
}

std::shared_ptr<Property> text(const std::string& value, const std::string& key)
{
    return std::make_shared<StringChild>(value, key, std::string());
}

std::shared_ptr<Property> integer(int value, const std::string& key, int min = IntChild::MINIMUM_POSSIBLE_VALUE)
{
    return std::make_shared<IntChild>(value, key, std::string(), min, IntChild::MAXIMUM_POSSIBLE_VALUE, std::string());
}

std::shared_ptr<Property> date(const DateTime& value, const std::string& key)
{
    return std::make_shared<DateChild>(value, key, std::string(), DateChild::MINIMUM_POSSIBLE_VALUE,
                                       DateChild::MAXIMUM_POSSIBLE_VALUE, std::string());
}

GroupProperty::Children parentChildren(const std::string& name, const std::string& uuid, int major)
{
    return {text(name, PARENT_NAME_KEY), text(uuid, PARENT_UUID_KEY), integer(major, PARENT_MAJOR_KEY, 0)};
}

GroupProperty::Children parentChildrenFromGroup(const GroupProperty& group)
{
    return parentChildren(childAs<StringChild>(group, PARENT_NAME_KEY).value(),
                          childAs<StringChild>(group, PARENT_UUID_KEY).value(),
                          childAs<IntChild>(group, PARENT_MAJOR_KEY).value());
}

boost::uuids::uuid parseUuid(const std::string& text)
{
    return boost::uuids::string_generator()(text);
}

void checkVersionPairing(int apiVersion, const ProtocolVersion& version)
{
    if ((apiVersion >= 3) != version.hasMinor())
        logAndThrow<zv::LogicError>(ZV_HERE, "Cannot initialize version with API v" + std::to_string(apiVersion)
                                                 + " and protocol v" + version.toString("."));
}

GroupProperty::Children installChildren(const std::string& uuid, ProtocolType type, const DateTime& installDate,
                                        const boost::filesystem::path& path, const ProtocolVersion& version,
                                        int buildNumber, const DateTime& buildDate, int apiVersion,
                                        const std::string& bindingsVersion, const std::string& pythonVersion,
                                        const ParentProtocolInfo& parent)
{
    checkVersionPairing(apiVersion, version);
    return {text(uuid, UUID_KEY),
            text(toString(type), TYPE_KEY),
            date(installDate, INSTALL_DATE_KEY),
            std::make_shared<PathChild>(path, PATH_KEY, std::string()),
            integer(version.major(), VERSION_KEY),
            integer(version.hasMinor() ? version.minor() : 0, VERSION_MINOR_KEY),
            integer(buildNumber, BUILD_NUMBER_KEY),
            date(buildDate, BUILD_DATE_KEY),
            integer(apiVersion, API_VERSION_KEY),
            text(bindingsVersion, BINDINGS_KEY),
            text(pythonVersion, PYTHON_KEY),
            parent.clone()};
}

/// The children of a stored record, with the fallbacks of older records.
GroupProperty::Children installChildrenFromGroup(const GroupProperty& group)
{
    const ParentProtocolInfo parent = childOrDefault<ParentProtocolInfo>(group, PARENT_KEY, ParentProtocolInfo());
    const std::string python =
        childOrDefault<StringChild>(group, PYTHON_KEY,
                                    std::function<std::string()>([] { return EmbeddedPython().str(); }))
            .value();
    const std::string bindings = childOrDefault<StringChild>(group, BINDINGS_KEY, std::string()).value();
    const int apiVersion = childAs<IntChild>(group, API_VERSION_KEY).value();
    const DateTime buildDate = childAs<DateChild>(group, BUILD_DATE_KEY).value();
    const int buildNumber = childAs<IntChild>(group, BUILD_NUMBER_KEY).value();
    const DateTime installDate = childAs<DateChild>(group, INSTALL_DATE_KEY).value();
    const std::string uuid = childAs<StringChild>(group, UUID_KEY).value();
    const int major = childAs<IntChild>(group, VERSION_KEY).value();
    const ProtocolVersion version = apiVersion > 2
                                        ? ProtocolVersion(major, childAs<IntChild>(group, VERSION_MINOR_KEY).value())
                                        : ProtocolVersion(major);
    // Read back from JSON, the path is a text property.
    boost::filesystem::path path;
    const auto* pathChild =
        group.hasChild(PATH_KEY) ? dynamic_cast<const PathChild*>(group.at(PATH_KEY).get()) : nullptr;
    if (pathChild != nullptr)
        path = pathChild->value();
    else
        path = pathFromString(childAs<StringChild>(group, PATH_KEY).value());
    const std::string type = group.hasChild(TYPE_KEY) ? childAs<StringChild>(group, TYPE_KEY).value() : "MIP";
    return installChildren(uuid, typeFromString(type), installDate, path, version, buildNumber, buildDate, apiVersion,
                           bindings, python, parent);
}

/// The better of the best match so far and a matching element: the higher full version, the
/// earlier one of equal versions.
template <class Matches>
InstallInfoList::iterator bestMatch(const InstallInfoList& list, Matches matches)
{
    auto best = list.end();
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (!matches(*it))
            continue;
        if (best == list.end() || best->fullVersion() < it->fullVersion())
            best = it;
    }
    return best;
}

} // namespace

// ---- ParentProtocolInfo -------------------------------------------------------------------

ParentProtocolInfo::ParentProtocolInfo() : ParentProtocolInfo("", "", 0) {}

ParentProtocolInfo::ParentProtocolInfo(const std::string& protocolName, const std::string& uuid,
                                       unsigned compatibleMajorVersion)
    : GroupProperty(parentChildren(protocolName, uuid, static_cast<int>(compatibleMajorVersion)), PARENT_KEY,
                    std::string())
{
}

ParentProtocolInfo::ParentProtocolInfo(const GroupProperty& group)
    : GroupProperty(parentChildrenFromGroup(group), PARENT_KEY, std::string())
{
}

ParentProtocolInfo::ParentProtocolInfo(const ParentProtocolInfo& other) = default;

ParentProtocolInfo& ParentProtocolInfo::operator=(const ParentProtocolInfo& other)
{
    if (this != &other)
        GroupProperty::operator=(other);
    return *this;
}

ParentProtocolInfo::~ParentProtocolInfo() = default;

StringChild& ParentProtocolInfo::protocolName()
{
    return child<StringChild>(*this, PARENT_NAME_KEY);
}

const StringChild& ParentProtocolInfo::protocolName() const
{
    return child<StringChild>(*this, PARENT_NAME_KEY);
}

StringChild& ParentProtocolInfo::uuid()
{
    return child<StringChild>(*this, PARENT_UUID_KEY);
}

const StringChild& ParentProtocolInfo::uuid() const
{
    return child<StringChild>(*this, PARENT_UUID_KEY);
}

IntChild& ParentProtocolInfo::compatibleMajorVersion()
{
    return child<IntChild>(*this, PARENT_MAJOR_KEY);
}

const IntChild& ParentProtocolInfo::compatibleMajorVersion() const
{
    return child<IntChild>(*this, PARENT_MAJOR_KEY);
}

bool ParentProtocolInfo::hasValue() const
{
    return !uuid().value().empty();
}

boost::uuids::uuid ParentProtocolInfo::boostUuid() const
{
    return parseUuid(uuid().value());
}

std::shared_ptr<Property> ParentProtocolInfo::clone() const
{
    return std::make_shared<ParentProtocolInfo>(*this);
}

// ---- InstallInfo --------------------------------------------------------------------------

InstallInfo::InstallInfo(const std::string& name, const std::string& uuid, ProtocolType type,
                         const DateTime& installDate, const boost::filesystem::path& path,
                         const ProtocolVersion& version, int buildNumber, const DateTime& buildDate, int apiVersion,
                         const std::string& bindingsVersion, const std::string& pythonVersion,
                         const ParentProtocolInfo& parent)
    : GroupProperty(installChildren(uuid, type, installDate, path, version, buildNumber, buildDate, apiVersion,
                                    bindingsVersion, pythonVersion, parent),
                    PROTOCOL_KEY, name)
{
    setDisplayName(name);
}

InstallInfo::InstallInfo(const GroupProperty& group)
    : GroupProperty(installChildrenFromGroup(group), PROTOCOL_KEY, group.displayName())
{
    setDisplayName(group.displayName());
}

InstallInfo::InstallInfo(const InstallInfo& other) = default;

InstallInfo& InstallInfo::operator=(const InstallInfo& other)
{
    if (this != &other) {
        setDisplayName(other.displayName());
        GroupProperty::Children children;
        for (const auto& element : other.value())
            children.push_back(element->clone());
        setValue(children);
    }
    return *this;
}

InstallInfo::~InstallInfo() = default;

#define ZV_INSTALL_INFO_ACCESSOR(Type, name, key)                                                                      \
    Type& InstallInfo::name()                                                                                          \
    {                                                                                                                  \
        return child<Type>(*this, key);                                                                                \
    }                                                                                                                  \
    const Type& InstallInfo::name() const                                                                              \
    {                                                                                                                  \
        return child<Type>(*this, key);                                                                                \
    }

ZV_INSTALL_INFO_ACCESSOR(StringChild, uuid, UUID_KEY)
ZV_INSTALL_INFO_ACCESSOR(DateChild, installDate, INSTALL_DATE_KEY)
ZV_INSTALL_INFO_ACCESSOR(PathChild, path, PATH_KEY)
ZV_INSTALL_INFO_ACCESSOR(IntChild, protocolVersion, VERSION_KEY)
ZV_INSTALL_INFO_ACCESSOR(IntChild, protocolVersionMinor, VERSION_MINOR_KEY)
ZV_INSTALL_INFO_ACCESSOR(IntChild, buildNumber, BUILD_NUMBER_KEY)
ZV_INSTALL_INFO_ACCESSOR(DateChild, buildDate, BUILD_DATE_KEY)
ZV_INSTALL_INFO_ACCESSOR(IntChild, APIVersion, API_VERSION_KEY)
ZV_INSTALL_INFO_ACCESSOR(StringChild, bindingsVersion, BINDINGS_KEY)
ZV_INSTALL_INFO_ACCESSOR(StringChild, pythonVersion, PYTHON_KEY)
ZV_INSTALL_INFO_ACCESSOR(ParentProtocolInfo, parentProtocol, PARENT_KEY)

#undef ZV_INSTALL_INFO_ACCESSOR

ProtocolType InstallInfo::protocolType() const
{
    return typeFromString(child<StringChild>(*this, TYPE_KEY).value());
}

boost::uuids::uuid InstallInfo::boostUuid() const
{
    return parseUuid(uuid().value());
}

ProtocolVersion InstallInfo::fullVersion() const
{
    if (APIVersion().value() > 2)
        return ProtocolVersion(protocolVersion().value(), protocolVersionMinor().value());
    return ProtocolVersion(protocolVersion().value());
}

std::optional<VersionNumber> InstallInfo::requiredBindings() const
{
    const std::string& bindings = bindingsVersion().value();
    if (bindings.empty())
        return std::nullopt;
    return VersionNumber::fromFullString(bindings + ".0.0");
}

std::unique_ptr<PythonDistrib> InstallInfo::pyDistrib() const
{
    return PythonDistrib::fromFullString(pythonVersion().value());
}

std::shared_ptr<Property> InstallInfo::clone() const
{
    return std::make_shared<InstallInfo>(*this);
}

// ---- InstallInfoList ----------------------------------------------------------------------

InstallInfoList::InstallInfoList() : ListProperty<InstallInfo>(std::vector<InstallInfo>(), LIST_KEY, std::string()) {}

InstallInfoList::InstallInfoList(const GroupProperty& group) : ListProperty<InstallInfo>(group) {}

InstallInfoList::InstallInfoList(const InstallInfoList& other) = default;

InstallInfoList& InstallInfoList::operator=(const InstallInfoList& other)
{
    ListProperty<InstallInfo>::operator=(other);
    return *this;
}

InstallInfoList::~InstallInfoList() = default;

InstallInfoList::iterator InstallInfoList::findProtocol(const boost::uuids::uuid& uuid, int majorVersion) const
{
    const auto found = bestMatch(*this, [&](const InstallInfo& info) {
        return info.boostUuid() == uuid && info.protocolVersion().value() == majorVersion;
    });
    if (found != end())
        analyticsLog()->info("{}:{} Found protocol: {} v{}", ZV_HERE, found->displayName(),
                             found->fullVersion().toString("."));
    else
        analyticsLog()->info("{}:{} No protocol: {} v{}", ZV_HERE, boost::uuids::to_string(uuid), majorVersion);
    return found;
}

InstallInfoList::iterator InstallInfoList::findChildProtocol(const boost::uuids::uuid& parentUuid,
                                                             int parentMajorVersion, ProtocolType type) const
{
    const auto found = bestMatch(*this, [&](const InstallInfo& info) {
        const ParentProtocolInfo& parent = info.parentProtocol();
        return parent.hasValue() && parent.boostUuid() == parentUuid
               && parent.compatibleMajorVersion().value() == parentMajorVersion && info.protocolType() == type;
    });
    if (found != end())
        analyticsLog()->info("{}:{} Found child protocol: {} v{}", ZV_HERE, found->displayName(),
                             found->fullVersion().toString("."));
    else
        analyticsLog()->info("{}:{} No child protocol for: {} v{}", ZV_HERE, boost::uuids::to_string(parentUuid),
                             parentMajorVersion);
    return found;
}

std::shared_ptr<Property> InstallInfoList::clone() const
{
    return std::make_shared<InstallInfoList>(*this);
}

// ---- metadata.json ------------------------------------------------------------------------

QJsonObject parseJsonData(const QByteArray& data)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError)
        logAndThrow<zv::RuntimeError>(ZV_HERE, "Couldn't parse json: " + error.errorString().toStdString());
    return document.object();
}

InstallInfo loadMetadataJson(const QJsonObject& metadata)
{
    const auto read = [&metadata]<class T>(const char* key, bool required, const T& fallback) {
        return getJsonValue<T>(metadata, QString::fromLatin1(key), required, fallback, LOGGER_NAME);
    };
    const std::string name = read("protocol_name", true, QString()).toStdString();
    const std::string uuid = read("protocol_uuid", true, QString()).toStdString();
    const int buildNumber = read("build_number", true, 0);
    const DateTime buildDate = dateTimeFromIsoString(read("build_date", true, QString()).toStdString());
    const int apiVersion = read("api_version", true, 0);
    std::optional<ProtocolVersion> version;
    if (apiVersion > 2) {
        const int minor = read("protocol_version_minor", true, 0);
        const int major = read("protocol_version_major", true, 0);
        version.emplace(major, minor);
    } else {
        version.emplace(read("protocol_version", true, 0));
    }
    const std::string python =
        apiVersion > 4 ? read("python_version", true, QString()).toStdString() : EmbeddedPython().str();
    const ProtocolType type =
        apiVersion > 5 ? typeFromString(read("protocol_type", true, QString()).toStdString()) : ProtocolType::MIP;
    const std::string bindings = apiVersion > 5 ? read("bindings_version", true, QString()).toStdString() : "";
    ParentProtocolInfo parent;
    const QJsonObject parentObject = read("parent_protocol", false, QJsonObject());
    if (!parentObject.isEmpty()) {
        const auto readParent = [&parentObject]<class T>(const char* key, const T& fallback) {
            return getJsonValue<T>(parentObject, QString::fromLatin1(key), true, fallback, LOGGER_NAME);
        };
        const int major = readParent("compatible_version_major", 0);
        const std::string parentUuid = readParent("uuid", QString()).toStdString();
        const std::string parentName = readParent("name", QString()).toStdString();
        // Passed on as written: a negative number fails the record's range check instead of being
        // clamped to major version 0, which would name a parent.
        parent = ParentProtocolInfo(parentName, parentUuid, static_cast<unsigned>(major));
    }
    return InstallInfo(name, uuid, type, currentDateTime(), boost::filesystem::path(), *version, buildNumber, buildDate,
                       apiVersion, bindings, python, parent);
}

InstallInfo loadMetadataJson(const storage::Accessor& package)
{
    return loadMetadataJson(parseJsonData(package.readFile(names::METADATA_FILE, limits::PACKAGE_FILE_SIZE)));
}

} // namespace zv::kelvo_analytics::protocols
