#include <kelvo_analytics/protocols/InstallInfo.h>

#include <foundation/DateTime.h>
#include <properties/ChildAccess.h>
#include <storage/accessors/libzip/ZipMemoryAccessor.h>
#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>
#include <zvtools/JsonSerializer.h>

#include <QJsonDocument>

#include <boost/uuid/string_generator.hpp>

#include <gtest/gtest.h>

namespace zv::kelvo_analytics::protocols {
namespace {

const std::string UUID = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";

QJsonObject object(const std::string& text)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
}

std::string metadataText(int api, const std::string& versionKeys, const std::string& extra = "")
{
    return R"({"protocol_name":"Cells","protocol_uuid":")" + UUID + R"(","build_number":12,)"
           + R"("build_date":"2021-03-04T05:06:07","api_version":)" + std::to_string(api) + "," + versionKeys + extra
           + "}";
}

std::string failure(const std::string& text)
{
    try {
        loadMetadataJson(object(text));
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no failure";
}

InstallInfo record(const std::string& uuid, const ProtocolVersion& version, int api, const std::string& name,
                   ProtocolType type = ProtocolType::MIP, const ParentProtocolInfo& parent = ParentProtocolInfo())
{
    return InstallInfo(name, uuid, type, currentDateTime(), "/p/" + name + ".ka", version, 1, currentDateTime(), api,
                       "", "3.7.4", parent);
}

TEST(InstallInfoTest, MetadataByApiVersion)
{
    const InstallInfo v2 = loadMetadataJson(
        object(metadataText(2, R"("protocol_version":4,"protocol_version_major":9,"protocol_version_minor":9)")));
    EXPECT_EQ(v2.displayName(), "Cells");
    EXPECT_EQ(v2.protocolVersion().value(), 4);
    EXPECT_EQ(v2.protocolVersionMinor().value(), 0);
    EXPECT_EQ(v2.fullVersion(), ProtocolVersion(4));
    EXPECT_EQ(v2.pythonVersion().value(), "3.7.4");
    EXPECT_EQ(v2.protocolType(), ProtocolType::MIP);
    EXPECT_EQ(v2.bindingsVersion().value(), "");
    EXPECT_EQ(v2.buildNumber().value(), 12);
    EXPECT_EQ(v2.path().value(), boost::filesystem::path());
    EXPECT_FALSE(v2.parentProtocol().hasValue());

    const InstallInfo v3 =
        loadMetadataJson(object(metadataText(3, R"("protocol_version_major":2,"protocol_version_minor":5)")));
    EXPECT_EQ(v3.fullVersion(), ProtocolVersion(2, 5));

    const InstallInfo v6 = loadMetadataJson(
        object(metadataText(6, R"("protocol_version_major":1,"protocol_version_minor":0,"python_version":"3.8.10",)"
                               R"("protocol_type":"Fluo","bindings_version":"1.4",)"
                               R"("parent_protocol":{"compatible_version_major":2,"uuid":"AB","name":"Parent"})")));
    EXPECT_EQ(v6.protocolType(), ProtocolType::Fluo);
    EXPECT_EQ(v6.pythonVersion().value(), "3.8.10");
    EXPECT_EQ(v6.pyDistrib()->str(), "3.8.10");
    EXPECT_EQ(v6.parentProtocol().protocolName().value(), "Parent");
    EXPECT_EQ(v6.parentProtocol().uuid().value(), "AB");
    EXPECT_EQ(v6.parentProtocol().compatibleMajorVersion().value(), 2);

    struct Case
    {
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {metadataText(3, R"("protocol_version":4)"), "Key not found: protocol_version_minor"},
        {metadataText(5, R"("protocol_version_major":1,"protocol_version_minor":0)"), "Key not found: python_version"},
        {metadataText(6, R"("protocol_version_major":1,"protocol_version_minor":0,"python_version":"3.8.10")"),
         "Key not found: protocol_type"},
        {metadataText(6, R"("protocol_version_major":1,"protocol_version_minor":0,"python_version":"3.8.10",)"
                         R"("protocol_type":"MIP")"),
         "Key not found: bindings_version"},
        {metadataText(2, R"("protocol_version":1,"parent_protocol":{"uuid":"x","compatible_version_major":1})"),
         "Key not found: name"},
        {R"({"protocol_name":"Cells"})", "Key not found: protocol_uuid"},
    };
    EXPECT_EQ(
        failure(metadataText(2, R"("protocol_version":"one")")).rfind("Cannot convert key protocol_version, type=", 0),
        0u);
    test::LogCapture log;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(failure(c.text), c.error);
    }
    EXPECT_TRUE(log.contains("Key not found: protocol_version_minor", spdlog::level::err));
    EXPECT_FALSE(loadMetadataJson(object(metadataText(2, R"("protocol_version":1,"parent_protocol":{})")))
                     .parentProtocol()
                     .hasValue());
}

TEST(InstallInfoTest, ANegativeParentMajorVersionFailsTheRangeCheck)
{
    EXPECT_EQ(failure(metadataText(2, R"("protocol_version":1,"parent_protocol":{"compatible_version_major":-1,)"
                                      R"("uuid":"x","name":"Parent"})")),
              "Value -1 is less than minimum 0 for property compatible_major_version");
}

TEST(InstallInfoTest, MetadataComesFromThePackage)
{
    storage::ZipMemoryAccessor package;
    package.writeFile(QByteArray::fromStdString(metadataText(2, R"("protocol_version":3)")), "metadata.json");
    EXPECT_EQ(loadMetadataJson(package).fullVersion(), ProtocolVersion(3));
    storage::ZipMemoryAccessor broken;
    broken.writeFile("{", "metadata.json");
    try {
        loadMetadataJson(broken);
        ADD_FAILURE() << "no failure";
    } catch (const zv::RuntimeError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Couldn't parse json: ", 0), 0u) << e.what();
    }
    EXPECT_TRUE(parseJsonData("[1]").isEmpty());
}

TEST(InstallInfoTest, VersionPairingIsChecked)
{
    test::LogCapture log;
    try {
        record(UUID, ProtocolVersion(4), 3, "a");
        ADD_FAILURE() << "no failure";
    } catch (const zv::LogicError& e) {
        EXPECT_STREQ(e.what(), "Cannot initialize version with API v3 and protocol v4");
    }
    EXPECT_THROW(record(UUID, ProtocolVersion(4, 1), 2, "a"), zv::LogicError);
    EXPECT_TRUE(log.contains("Cannot initialize version with API v3 and protocol v4", spdlog::level::err));
}

TEST(InstallInfoTest, PropertyJsonRoundTripGivesAnEqualRecord)
{
    const InstallInfo original("Cells", UUID, ProtocolType::Fluo, dateTimeFromIsoString("2022-01-02T03:04:05"),
                               "/data/cells.ka", ProtocolVersion(2, 1), 7, dateTimeFromIsoString("2021-05-06T07:08:09"),
                               6, "1.2", "3.8.10", ParentProtocolInfo("Parent", UUID, 3));
    const auto stored = byteArrayToProperty(propertyToByteArray(original));
    const InstallInfo read(dynamic_cast<const GroupProperty&>(*stored));
    EXPECT_EQ(read, original);
    EXPECT_EQ(read.path().value(), "/data/cells.ka");
    EXPECT_EQ(read.name(), "protocol");

    InstallInfoList list;
    list.push_back(original);
    const InstallInfoList readList(dynamic_cast<const GroupProperty&>(*byteArrayToProperty(propertyToByteArray(list))));
    ASSERT_EQ(readList.size(), 1u);
    EXPECT_EQ(readList[0], original);
}

TEST(InstallInfoTest, LegacyRecordsReadWithTheirFallbacks)
{
    const InstallInfo original = record(UUID, ProtocolVersion(3), 2, "Legacy");
    GroupProperty::Children children;
    for (const auto& child : original.value())
        if (child->name() != "pythonVersion" && child->name() != "bindingsVersion" && child->name() != "protocolType"
            && child->name() != "parent_protocol_info" && child->name() != "path")
            children.push_back(child->clone());
    children.push_back(std::make_shared<SimpleProperty<std::string>>("/old/place.ka", "path", ""));
    const InstallInfo read(GroupProperty(children, "protocol", "Legacy"));
    EXPECT_EQ(read.pythonVersion().value(), "3.7.4");
    EXPECT_EQ(read.bindingsVersion().value(), "");
    EXPECT_FALSE(read.requiredBindings().has_value());
    EXPECT_EQ(read.protocolType(), ProtocolType::MIP);
    EXPECT_EQ(read.path().value(), "/old/place.ka");
    EXPECT_FALSE(read.parentProtocol().hasValue());
    EXPECT_EQ(read.displayName(), "Legacy");

    GroupProperty::Children withoutPath;
    for (const auto& child : children)
        if (child->name() != "path")
            withoutPath.push_back(child);
    EXPECT_THROW(InstallInfo(GroupProperty(withoutPath, "protocol", "x")), ValidationError);
}

TEST(InstallInfoTest, RequiredBindings)
{
    const struct
    {
        const char* text;
        std::optional<VersionNumber> expected;
    } cases[] = {
        {"", std::nullopt},
        {"1", VersionNumber(1, 0, 0, 0)},
        {"1.4", VersionNumber(1, 4, 0, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const InstallInfo info("a", UUID, ProtocolType::MIP, currentDateTime(), "", ProtocolVersion(1, 0), 1,
                               currentDateTime(), 6, c.text, "3.7.4", ParentProtocolInfo());
        EXPECT_EQ(info.requiredBindings(), c.expected);
    }
    const InstallInfo tooLong("a", UUID, ProtocolType::MIP, currentDateTime(), "", ProtocolVersion(1, 0), 1,
                              currentDateTime(), 6, "1.2.3", "3.7.4", ParentProtocolInfo());
    EXPECT_THROW(tooLong.requiredBindings(), std::runtime_error);
}

TEST(InstallInfoTest, FindProtocolKeepsTheHighestFullVersionAndTheFirstOfEqualOnes)
{
    const std::string other = "00000000-0000-0000-0000-000000000001";
    InstallInfoList list;
    list.push_back(record(UUID, ProtocolVersion(2, 1), 3, "low"));
    list.push_back(record(other, ProtocolVersion(2, 9), 3, "other"));
    list.push_back(record(UUID, ProtocolVersion(2, 3), 3, "first"));
    list.push_back(record(UUID, ProtocolVersion(2, 3), 3, "second"));
    list.push_back(record(UUID, ProtocolVersion(3, 0), 3, "three"));
    const auto uuid = boost::uuids::string_generator()(UUID);
    test::LogCapture log;
    const auto found = list.findProtocol(uuid, 2);
    ASSERT_NE(found, list.end());
    EXPECT_EQ(found->displayName(), "first");
    EXPECT_TRUE(log.contains("Found protocol: first v2.3", spdlog::level::info));
    EXPECT_EQ(list.findProtocol(uuid, 4), list.end());
    EXPECT_TRUE(log.contains("No protocol: " + UUID + " v4", spdlog::level::info));

    InstallInfoList upper;
    upper.push_back(record("1B4E28BA-2FA1-11D2-883F-0016D3CCA427", ProtocolVersion(1), 2, "upper"));
    const auto foundUpper = upper.findProtocol(uuid, 1);
    ASSERT_NE(foundUpper, upper.end());
    EXPECT_EQ(foundUpper->displayName(), "upper");

    InstallInfoList broken;
    broken.push_back(record("not-a-uuid", ProtocolVersion(1), 2, "broken"));
    EXPECT_THROW(broken.findProtocol(uuid, 1), std::runtime_error);
}

TEST(InstallInfoTest, FindChildProtocolMatchesParentMajorAndKind)
{
    const std::string child = "00000000-0000-0000-0000-00000000000c";
    const ParentProtocolInfo parent("Parent", UUID, 2);
    InstallInfoList list;
    list.push_back(record(child, ProtocolVersion(5, 0), 3, "orphan", ProtocolType::Fluo));
    list.push_back(record(child, ProtocolVersion(6, 0), 3, "other major", ProtocolType::Fluo,
                          ParentProtocolInfo("Parent", UUID, 3)));
    list.push_back(record(child, ProtocolVersion(7, 0), 3, "mip", ProtocolType::MIP, parent));
    list.push_back(record(child, ProtocolVersion(1, 2), 3, "old", ProtocolType::Fluo, parent));
    list.push_back(record(child, ProtocolVersion(1, 4), 3, "new", ProtocolType::Fluo, parent));
    test::LogCapture log;
    const auto found = list.findChildProtocol(boost::uuids::string_generator()(UUID), 2, ProtocolType::Fluo);
    ASSERT_NE(found, list.end());
    EXPECT_EQ(found->displayName(), "new");
    EXPECT_TRUE(log.contains("Found child protocol: new v1.4"));
    EXPECT_EQ(list.findChildProtocol(boost::uuids::string_generator()(UUID), 9, ProtocolType::Fluo), list.end());
    EXPECT_TRUE(log.contains("No child protocol for: " + UUID + " v9"));
}

} // namespace
} // namespace zv::kelvo_analytics::protocols
