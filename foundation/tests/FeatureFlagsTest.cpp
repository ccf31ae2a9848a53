#include <foundation/FeatureFlagsRegistry.h>
#include <foundation/Features.h>

#include "ConfigurationFile.h"

#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using zv::FeatureFlagsRegistry;
using zv::Features;
using States = std::map<std::string, bool>;

const QByteArray ALL_OFF =
    R"({"ComputePerWellFeature": false, "DashboardV2": false, "LTCAHotFix": false, "SMAProtocol": false})";

States currentStates()
{
    return {{"ComputePerWellFeature", bool(Features::computePerWellFeature)},
            {"DashboardV2", bool(Features::DashboardV2)},
            {"LTCAHotFix", bool(Features::LTCAHotFix)},
            {"SMAProtocol", bool(Features::SMAProtocol)}};
}

States only(const std::string& enabled = "")
{
    States states{
        {"ComputePerWellFeature", false}, {"DashboardV2", false}, {"LTCAHotFix", false}, {"SMAProtocol", false}};
    if (!enabled.empty())
        states[enabled] = true;
    return states;
}

struct FileCase
{
    const char* name;
    QByteArray before;               // applied first, from bytes
    std::optional<std::string> file; // content of features.json; none: no file
    States expected;
    std::vector<std::string> logged;
    std::vector<std::string> notLogged;
};

void PrintTo(const FileCase& c, std::ostream* out)
{
    *out << c.name;
}

class FeatureFlagsFileTest : public ::testing::TestWithParam<FileCase>
{
};

TEST_P(FeatureFlagsFileTest, FileSetsTheFlagsItNamesWithJsonTrue)
{
    const FileCase& c = GetParam();
    zv::test::TemporaryDir dir;
    const auto path = zv::test::placeConfigurationFile(dir, "features.json", c.file);
    auto& registry = FeatureFlagsRegistry::getInstance();
    registry.readConfiguration(ALL_OFF);
    registry.readConfiguration(c.before);

    zv::test::LogCapture capture;
    EXPECT_NO_THROW(registry.readConfiguration(boost::filesystem::path(path.string())));
    EXPECT_EQ(currentStates(), c.expected);
    for (const auto& fragment : c.logged)
        EXPECT_TRUE(capture.contains(fragment)) << fragment;
    for (const auto& fragment : c.notLogged)
        EXPECT_FALSE(capture.contains(fragment)) << fragment;
}

const std::string LISTED = "Feature flags configuration:";

INSTANTIATE_TEST_SUITE_P(
    Files, FeatureFlagsFileTest,
    ::testing::Values(
        FileCase{"missing", "{}", std::nullopt, only(), {"Features file not found at /"}, {LISTED}},
        FileCase{"flag and unknown member",
                 "{}",
                 R"({"DashboardV2": true, "NotAFlag": true})",
                 only("DashboardV2"),
                 {LISTED, "Feature DashboardV2 is enabled", "Feature SMAProtocol is disabled"},
                 {"NotAFlag"}},
        FileCase{"invalid json keeps the previous state",
                 R"({"LTCAHotFix": true})",
                 "{\"SMAProtocol\": tru",
                 only("LTCAHotFix"),
                 {"Feature LTCAHotFix is enabled"},
                 {"parse", "Could not open"}},
        FileCase{
            "top level array", R"({"LTCAHotFix": true})", R"([{"SMAProtocol": true}])", only("LTCAHotFix"), {}, {}},
        FileCase{"string true", "{}", R"({"SMAProtocol": "true"})", only(), {"Feature SMAProtocol is disabled"}, {}},
        FileCase{"other non-boolean values switch off",
                 R"({"DashboardV2": true, "LTCAHotFix": true, "SMAProtocol": true})",
                 R"({"DashboardV2": 1, "LTCAHotFix": null, "SMAProtocol": {}})",
                 only(),
                 {},
                 {}},
        FileCase{"wrong case key", "{}", R"({"computePerWellFeature": true})", only(), {}, {}},
        FileCase{"right case key", "{}", R"({"ComputePerWellFeature": true})", only("ComputePerWellFeature"), {}, {}},
        FileCase{"false switches off", R"({"SMAProtocol": true})", R"({"SMAProtocol": false})", only(), {}, {}},
        FileCase{"folder in its place",
                 R"({"SMAProtocol": true})",
                 zv::test::A_FOLDER,
                 only("SMAProtocol"),
                 {"Could not open the features file /"},
                 {LISTED}},
        FileCase{"link to itself",
                 R"({"SMAProtocol": true})",
                 zv::test::A_LINK_LOOP,
                 only("SMAProtocol"),
                 {"Could not open the features file /"},
                 {LISTED}}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

TEST(FeatureFlagsTest, LaterDocumentChangesOnlyTheFlagsItNames)
{
    auto& registry = FeatureFlagsRegistry::getInstance();
    registry.readConfiguration(ALL_OFF);
    registry.readConfiguration(QByteArray(R"({"DashboardV2": true})"));
    registry.readConfiguration(QByteArray(R"({"LTCAHotFix": true})"));
    States expected = only("DashboardV2");
    expected["LTCAHotFix"] = true;
    EXPECT_EQ(currentStates(), expected);
}

TEST(FeatureFlagsTest, ListedStatesFollowNameOrder)
{
    zv::test::TemporaryDir dir;
    const auto path = dir.writeFile("features.json", R"({"SMAProtocol": true})");
    auto& registry = FeatureFlagsRegistry::getInstance();
    registry.readConfiguration(ALL_OFF);
    zv::test::LogCapture capture;
    registry.readConfiguration(boost::filesystem::path(path.string()));
    std::vector<std::string> listed;
    for (const auto& line : capture.lines()) {
        const auto at = line.text.find("Feature ");
        if (at != std::string::npos && line.level == spdlog::level::info)
            listed.push_back(line.text.substr(at, line.text.find_first_of("\r\n") - at));
    }
    EXPECT_EQ(listed,
              (std::vector<std::string>{"Feature flags configuration:", "Feature ComputePerWellFeature is disabled",
                                        "Feature DashboardV2 is disabled", "Feature LTCAHotFix is disabled",
                                        "Feature SMAProtocol is enabled"}));
}

TEST(FeatureFlagsTest, DeclaredFlagsAreListedInNameOrderAndAllOffByDefault)
{
    std::vector<std::string> names;
    for (const auto& [name, flag] : Features::list) {
        EXPECT_EQ(name, flag.name());
        EXPECT_FALSE(flag.defaultState()) << name;
        names.push_back(name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"ComputePerWellFeature", "DashboardV2", "LTCAHotFix", "SMAProtocol"}));
}

class DeclaredFlag : public zv::Flag
{
public:
    explicit DeclaredFlag(const std::string& name) : Flag(name, true) {}
};

TEST(FeatureFlagsTest, DeclaringAnExistingNameThrowsAndRegistersNothing)
{
    try {
        DeclaredFlag duplicate("DashboardV2");
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Duplicate feature flag");
    }
    EXPECT_EQ(Features::list.size(), 4U);
    EXPECT_FALSE(Features::list.at("DashboardV2").defaultState());
}

} // namespace
