#include "BindingsRequirement.h"

#include <kelvo_analytics/Definitions.h>

#include <foundation/DateTime.h>
#include <foundation/FeatureFlagsRegistry.h>
#include <foundation/Features.h>
#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

namespace zv::kelvo_analytics {
namespace {

const std::string SMA_LOG = "To use SMA protocol, you must set the corresponding feature flag";
const std::string OTHER_UUID = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";

protocols::InstallInfo installed(const std::string& uuid, int apiVersion, const std::string& bindings)
{
    const protocols::ProtocolVersion version =
        apiVersion >= 3 ? protocols::ProtocolVersion(2, 0) : protocols::ProtocolVersion(2);
    return protocols::InstallInfo("Protocol", uuid, ProtocolType::MIP, dateTimeFromIsoString("2022-01-02T03:04:05"),
                                  "/data/protocol.ka", version, 1, dateTimeFromIsoString("2021-05-06T07:08:09"),
                                  apiVersion, bindings, "3.7.4", protocols::ParentProtocolInfo());
}

/// The SMA flag on for the life of the object, off again afterwards.
class SmaFlagOn
{
public:
    SmaFlagOn() { FeatureFlagsRegistry::getInstance().readConfiguration(QByteArray(R"({"SMAProtocol": true})")); }
    ~SmaFlagOn() { FeatureFlagsRegistry::getInstance().readConfiguration(QByteArray(R"({"SMAProtocol": false})")); }
};

TEST(DefinitionsTest, PythonApiVersionsFromOneToSevenAreAccepted)
{
    EXPECT_EQ(toPythonApiVersion(1), PythonApiVersion::V1);
    EXPECT_EQ(toPythonApiVersion(4), PythonApiVersion::V4);
    EXPECT_EQ(toPythonApiVersion(7), PythonApiVersion::V7);
    EXPECT_EQ(static_cast<int>(toPythonApiVersion(5)), 5);
    for (const int refused : {0, 8, -3, 2147483647}) {
        SCOPED_TRACE(refused);
        test::LogCapture log;
        test::expectThrowWithMessage<std::runtime_error>([&] { toPythonApiVersion(refused); },
                                                         "Unsupported Python Api version " + std::to_string(refused));
        EXPECT_TRUE(log.lines().empty()) << "the callers decide what a refusal means";
    }
}

TEST(DefinitionsTest, BindingsOfferedAreOnePointOne)
{
    EXPECT_EQ(BINDINGS_VERSION, VersionNumber(1, 1, 0, 0));
    const struct
    {
        const char* what;
        std::optional<VersionNumber> required;
        bool met;
    } cases[] = {
        {"1.1.0.0", VersionNumber(1, 1, 0, 0), true},
        {"1.1.0.1", VersionNumber(1, 1, 0, 1), false},
        {"1.2.0.0", VersionNumber(1, 2, 0, 0), false},
        {"1.0.0.9", VersionNumber(1, 0, 0, 9), true},
        {"none", std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(bindingsRequirementMet(c.required), c.met);
    }
}

TEST(DefinitionsTest, ProtocolIsSupportedByItsApiAndBindingsVersions)
{
    const struct
    {
        int apiVersion;
        const char* bindings;
        bool supported;
    } cases[] = {
        {6, "1.1", true},                     // requires 1.1.0.0
        {6, "1.2", false},                    // requires 1.2.0.0
        {6, "1.1.0.1", false},                // a requirement that cannot be read is not met
        {6, "1", true},                       // requires 1.0.0.0
        {6, "2", false},       {6, "", true}, // no requirement
        {1, "", true},         {7, "1.1", true}, {0, "", false}, {8, "1.1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.apiVersion) + " " + c.bindings);
        test::LogCapture log;
        EXPECT_EQ(isProtocolSupported(installed(OTHER_UUID, c.apiVersion, c.bindings)), c.supported);
        EXPECT_FALSE(log.contains(SMA_LOG));
        EXPECT_TRUE(log.matching("Analytics").empty()) << "refusals other than the SMA one are silent";
    }
}

TEST(DefinitionsTest, SmaProtocolNeedsItsFeatureFlag)
{
    ASSERT_FALSE(Features::SMAProtocol);
    {
        test::LogCapture log;
        EXPECT_FALSE(isProtocolSupported(installed(SMA_PROTOCOL_UUID, 6, "1.1")));
        ASSERT_EQ(log.matching(SMA_LOG).size(), 1u);
        EXPECT_TRUE(log.contains("Definitions:", spdlog::level::err));
        EXPECT_TRUE(log.contains("Analytics", spdlog::level::err));
    }
    {
        const SmaFlagOn flag;
        test::LogCapture log;
        EXPECT_TRUE(isProtocolSupported(installed(SMA_PROTOCOL_UUID, 6, "1.1")));
        EXPECT_FALSE(isProtocolSupported(installed(SMA_PROTOCOL_UUID, 8, "1.1"))) << "the other checks still hold";
        EXPECT_FALSE(log.contains(SMA_LOG));
    }
    EXPECT_FALSE(Features::SMAProtocol);
}

TEST(DefinitionsTest, UuidDifferingInOneCharacterIsNotTheSmaProtocol)
{
    const std::string sma = SMA_PROTOCOL_UUID;
    ASSERT_EQ(sma.size(), 36u);
    std::string first = sma;
    first[0] = '5';
    std::string last = sma;
    last[35] = '0';
    std::string upper = sma; // only the case of one letter
    upper[33] = 'B';
    for (const std::string& uuid : {first, last, upper}) {
        SCOPED_TRACE(uuid);
        test::LogCapture log;
        EXPECT_TRUE(isProtocolSupported(installed(uuid, 6, "1.1")));
        EXPECT_FALSE(log.contains(SMA_LOG));
    }
}

} // namespace
} // namespace zv::kelvo_analytics
