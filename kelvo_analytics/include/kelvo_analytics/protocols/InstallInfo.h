#pragma once

// What the system records about an installed analysis protocol, the reference to the protocol
// that runs before it, and the list of installed protocols with its lookups. First-generation
// property groups: they are stored in the property JSON form and read back by key.

#include <kelvo_analytics/protocols/ProtocolVersion.h>
#include <kelvo_analytics/protocols/PythonDistrib.h>

#include <definitions/segmentation/ProtocolMetricsDatabase.h>
#include <foundation/VersionNumber.h>
#include <properties/GroupProperty.h>
#include <properties/ListProperty.h>
#include <properties/NumericProperty.h>
#include <properties/SimpleProperty.h>

#include <QByteArray>
#include <QJsonObject>

#include <boost/date_time/local_time/local_date_time.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/uuid/uuid.hpp>

#include <memory>
#include <optional>
#include <string>

namespace zv::storage {
class Accessor;
}

namespace zv::kelvo_analytics::protocols {

using DateTime = boost::local_time::local_date_time;
using StringChild = SimpleProperty<std::string>;
using PathChild = SimpleProperty<boost::filesystem::path>;
using IntChild = NumericProperty<int>;
using DateChild = NumericProperty<DateTime>;

/// "parent_protocol_info": "protocol_name", "uuid", "compatible_major_version".
class ParentProtocolInfo : public GroupProperty
{
public:
    /// The empty reference.
    ParentProtocolInfo();
    ParentProtocolInfo(const std::string& protocolName, const std::string& uuid, unsigned compatibleMajorVersion);
    /// All three children required (ValidationError otherwise).
    explicit ParentProtocolInfo(const GroupProperty& group);
    ParentProtocolInfo(const ParentProtocolInfo& other);
    ParentProtocolInfo& operator=(const ParentProtocolInfo& other);
    ~ParentProtocolInfo() override;

    StringChild& protocolName();
    const StringChild& protocolName() const;
    StringChild& uuid();
    const StringChild& uuid() const;
    IntChild& compatibleMajorVersion();
    const IntChild& compatibleMajorVersion() const;

    /// The uuid text is not empty.
    bool hasValue() const;
    /// std::runtime_error "invalid uuid string" for a malformed text.
    boost::uuids::uuid boostUuid() const;

    std::shared_ptr<Property> clone() const override;
};

/// "protocol", labelled with the protocol's name, with twelve children in a fixed order.
class InstallInfo : public GroupProperty
{
public:
    /// zv::LogicError "Cannot initialize version with API v<n> and protocol v<version>" when an API
    /// version of 3 or more comes without minor, or 1 or 2 with one.
    InstallInfo(const std::string& name, const std::string& uuid, ProtocolType type, const DateTime& installDate,
                const boost::filesystem::path& path, const ProtocolVersion& version, int buildNumber,
                const DateTime& buildDate, int apiVersion, const std::string& bindingsVersion,
                const std::string& pythonVersion, const ParentProtocolInfo& parent);
    /// A stored record, children found by key; older records get their fallbacks (no parent, the
    /// embedded Python, no bindings, "MIP", a path stored as text).
    explicit InstallInfo(const GroupProperty& group);
    InstallInfo(const InstallInfo& other);
    /// Display name and children; the group name stays.
    InstallInfo& operator=(const InstallInfo& other);
    ~InstallInfo() override;

    StringChild& uuid();
    const StringChild& uuid() const;
    DateChild& installDate();
    const DateChild& installDate() const;
    PathChild& path();
    const PathChild& path() const;
    IntChild& protocolVersion();
    const IntChild& protocolVersion() const;
    IntChild& protocolVersionMinor();
    const IntChild& protocolVersionMinor() const;
    IntChild& buildNumber();
    const IntChild& buildNumber() const;
    DateChild& buildDate();
    const DateChild& buildDate() const;
    IntChild& APIVersion();
    const IntChild& APIVersion() const;
    StringChild& bindingsVersion();
    const StringChild& bindingsVersion() const;
    StringChild& pythonVersion();
    const StringChild& pythonVersion() const;
    ParentProtocolInfo& parentProtocol();
    const ParentProtocolInfo& parentProtocol() const;

    /// Parsed from "protocolType"; std::out_of_range for an unknown text.
    ProtocolType protocolType() const;
    /// std::runtime_error "invalid uuid string" for a malformed text.
    boost::uuids::uuid boostUuid() const;
    /// Major and minor from analysis API 3 on, the major alone before.
    ProtocolVersion fullVersion() const;
    /// Empty without a bindings version; "2" requires 2.0.0, "2.1" requires 2.1.0.0.
    std::optional<VersionNumber> requiredBindings() const;
    std::unique_ptr<PythonDistrib> pyDistrib() const;

    std::shared_ptr<Property> clone() const override;
};

/// "protocols": the installed protocols.
class InstallInfoList : public ListProperty<InstallInfo>
{
public:
    InstallInfoList();
    /// Every child group becomes an InstallInfo.
    explicit InstallInfoList(const GroupProperty& group);
    InstallInfoList(const InstallInfoList& other);
    InstallInfoList& operator=(const InstallInfoList& other);
    ~InstallInfoList() override;

    /// The highest full version of that uuid and major version, the first of equal ones; end()
    /// when there is none.
    iterator findProtocol(const boost::uuids::uuid& uuid, int majorVersion) const;
    /// The same among the protocols of that kind whose parent is that uuid and major version.
    iterator findChildProtocol(const boost::uuids::uuid& parentUuid, int parentMajorVersion, ProtocolType type) const;

    std::shared_ptr<Property> clone() const override;
};

/// The object at the top of a JSON text (empty for any other top); zv::RuntimeError "Couldn't
/// parse json: <cause>" for text that is no JSON.
QJsonObject parseJsonData(const QByteArray& data);
/// The record of a protocol's "metadata.json", by its analysis API version.
InstallInfo loadMetadataJson(const QJsonObject& metadata);
/// The same from "metadata.json" at the root of a package.
InstallInfo loadMetadataJson(const storage::Accessor& package);

} // namespace zv::kelvo_analytics::protocols
