#include "DefinitionsTestHelpers.h"

#include <definitions/sarnik/zv_paths.h>

#include <foundation/ProcessUtils.h>
#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>
#include <zvtools/Exception.h>

#include <boost/filesystem/operations.hpp>

#include <QCoreApplication>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <ctime>
#include <regex>

namespace zv {
namespace {

namespace fs = boost::filesystem;
using test::messageOf;
using test::ScopedEnv;

/// Every test runs with its own home and data folder and no shared folder.
class ZvPathsTest : public ::testing::Test
{
protected:
    fs::path home() const { return fs::path(m_home.path().string()); }
    fs::path user() const { return home() / "data" / "Quorbel"; }

    test::TemporaryDir m_home;
    ScopedEnv m_homeEnv{"HOME", m_home.path().string()};
    ScopedEnv m_dataEnv{"XDG_DATA_HOME", (m_home.path() / "data").string()};
    ScopedEnv m_publicEnv{"ZV_PUBLIC_DIR", std::nullopt};
};

TEST_F(ZvPathsTest, FoldersUnderTheUserFolder)
{
    EXPECT_EQ(getUserQuorDirPath(), user());
    const struct
    {
        fs::path path;
        fs::path expected;
    } cases[] = {
        {getConfigPath("abc"), user() / "config" / "config_abc.xml"},
        {getAppConfigPath(), user() / "config" / "appconfig.xml"},
        {getCrashDirPath(), user() / "dump"},
        {getLogDirPath(), user() / "log"},
        {getKelvoAnalyticsDirPath(), user() / "analytics"},
        {getProdConfigPath(), fs::path("./prodConfig.xml")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected.string());
        EXPECT_EQ(c.path, c.expected);
    }
    EXPECT_FALSE(fs::exists(user()));
}

TEST_F(ZvPathsTest, DataHomeFallsBackToTheHomeFolder)
{
    for (const std::optional<std::string>& value :
         {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("relative/data")}) {
        SCOPED_TRACE(value.value_or("(unset)"));
        ScopedEnv data("XDG_DATA_HOME", value);
        EXPECT_EQ(getUserQuorDirPath(), home() / ".local" / "share" / "Quorbel");
    }
}

TEST_F(ZvPathsTest, SharedFolderComesFromTheEnvironmentElseTheUserFolder)
{
    EXPECT_EQ(getPublicQuorDirPath(), user());
    EXPECT_EQ(ZvPaths::defaultInstance().publicQuorDirPath(), Path(user()));
    const fs::path shared = home() / "shared";
    ScopedEnv publicDir("ZV_PUBLIC_DIR", shared.string());
    EXPECT_EQ(getPublicQuorDirPath(), shared);
    EXPECT_EQ(getKelvoAnalyticsDirPath(), shared / "analytics");
    EXPECT_EQ(ZvPaths::defaultInstance().publicQuorDirPath(), Path(shared));
    EXPECT_EQ(ZvPaths::defaultInstance().userQuorDirPath(), Path(user()));
    EXPECT_EQ(&ZvPaths::defaultInstance(), &ZvPaths::defaultInstance());
}

TEST_F(ZvPathsTest, FoldersBesideTheBinaries)
{
    const fs::path bin = system::binFolder();
    EXPECT_EQ(bin.filename(), "bin");
    EXPECT_TRUE(fs::equivalent(bin, fs::path(QCoreApplication::applicationDirPath().toStdString())));
    EXPECT_EQ(getBinFolderPath(), bin);
    EXPECT_EQ(ZvPaths::defaultInstance().binFolderPath(), Path(bin));
    EXPECT_EQ(getPythonPath(), bin / "python");
    EXPECT_EQ(getResourcesPath(), bin / "resources");
    EXPECT_EQ(getPublicKeysPath(), bin / "public_keys");
}

TEST_F(ZvPathsTest, FoldersThatBelongToAnAcquisitionFile)
{
    EXPECT_EQ(getHologramsDir("/exp/sample.vol"), fs::path("/exp/sample_holograms"));
    EXPECT_EQ(getHologramsDir("/exp/sample"), fs::path("/exp/sample_holograms"));
    EXPECT_EQ(getHologramsDir("sample.vol"), fs::path("sample_holograms"));
    EXPECT_EQ(getWorkingDir("/exp/x.vol"), fs::path("/exp/x.vol.workdir"));
    EXPECT_EQ(getWorkingDir("x.vol"), fs::path("x.vol.workdir"));
}

TEST_F(ZvPathsTest, FoldersCreatedOnDemand)
{
    fs::create_directories(user());
    const fs::path setups = getSetupMetadatasDirPath();
    EXPECT_EQ(setups, user() / "acquisition_setups");
    EXPECT_TRUE(fs::is_directory(setups));
    const fs::path metrics = getKelvoAnalyticsMetricsListDirPath();
    EXPECT_EQ(metrics, user() / "metrics_list");
    EXPECT_TRUE(fs::is_directory(metrics));
    EXPECT_EQ(getSetupMetadatasDirPath(), setups);
}

TEST_F(ZvPathsTest, OneLevelCreationFailsWithoutTheUserFolder)
{
    EXPECT_THROW(getSetupMetadatasDirPath(), fs::filesystem_error);
}

TEST_F(ZvPathsTest, SampleDataFolderInTheDocuments)
{
    const fs::path expected = home() / "Documents" / "Quorbel" / "SampleData";
    {
        test::LogCapture log;
        EXPECT_EQ(getSampleDataPath(false), expected);
        EXPECT_FALSE(fs::exists(expected));
        EXPECT_TRUE(log.lines().empty());
    }
    {
        test::LogCapture log;
        EXPECT_EQ(getSampleDataPath(true), expected);
        EXPECT_TRUE(fs::is_directory(expected));
        EXPECT_TRUE(log.contains("Creating missing SampleData path at " + expected.string(), spdlog::level::info));
    }
    fs::remove(expected);
    m_home.writeFile("Documents/Quorbel/SampleData", "not a folder");
    test::LogCapture log;
    EXPECT_EQ(messageOf<RuntimeError>([] { getSampleDataPath(true); }), expected.string());
    EXPECT_TRUE(log.contains(expected.string(), spdlog::level::err));
}

TEST_F(ZvPathsTest, LogFileNamedAfterTheProgramAndTheLocalTime)
{
    const auto stamp = [](std::time_t t) {
        std::tm local{};
        localtime_r(&t, &local);
        char text[64];
        return std::string(text, std::strftime(text, sizeof text, "Kelvo_%y_%m_%d_%H.%M.%S.log", &local));
    };
    const std::time_t before = std::time(nullptr);
    const fs::path file = createLogFilePath("Kelvo");
    const std::time_t after = std::time(nullptr);

    EXPECT_EQ(file.parent_path(), getLogDirPath());
    const std::string name = file.filename().string();
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(Kelvo_\d\d_\d\d_\d\d_\d\d\.\d\d\.\d\d\.log)"))) << name;
    EXPECT_TRUE(name == stamp(before) || name == stamp(after)) << name;
    EXPECT_FALSE(fs::exists(file.parent_path()));
}

TEST_F(ZvPathsTest, SetupStandardFoldersIsIdempotent)
{
    setupStandardFolders(false);
    EXPECT_TRUE(fs::is_directory(user() / "config"));
    EXPECT_TRUE(fs::is_directory(user() / "log"));
    EXPECT_FALSE(fs::exists(user() / "analytics"));
    EXPECT_FALSE(fs::exists(user() / "dump"));

    m_home.writeFile("data/Quorbel/config/keep.txt", "kept");
    setupStandardFolders(true);
    setupStandardFolders(true);
    EXPECT_TRUE(fs::is_directory(user() / "analytics"));
    EXPECT_EQ(test::readFile(m_home.path() / "data/Quorbel/config/keep.txt"), "kept");
}

TEST_F(ZvPathsTest, OverridesApplyWhileHeldNewestFirst)
{
    using Push = void (*)(const std::shared_ptr<fs::path>&);
    using Get = fs::path (*)();
    const struct
    {
        const char* what;
        Push push;
        Get get;
    } kinds[] = {
        {"app config", tests::pushTestingAppConfigPath, getAppConfigPath},
        {"config", tests::pushTestingConfigPath, [] { return getConfigPath("SN-1"); }},
        {"public", tests::pushTestingPublicDirPath, getPublicQuorDirPath},
        {"public keys", tests::pushTestingPublicKeysPath, getPublicKeysPath},
        {"resources", tests::pushTestingResourcesPath, getResourcesPath},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.what);
        const fs::path standard = kind.get();
        auto a = std::make_shared<fs::path>("/override/a");
        auto b = std::make_shared<fs::path>("/override/b");
        kind.push(a);
        EXPECT_EQ(kind.get(), *a);
        kind.push(b);
        EXPECT_EQ(kind.get(), *b);
        b.reset();
        EXPECT_EQ(kind.get(), *a);
        a.reset();
        EXPECT_EQ(kind.get(), standard);
    }
}

TEST_F(ZvPathsTest, OverridesReplaceWholeResultsOrOnlyTheirBase)
{
    const auto config = std::make_shared<fs::path>("/somewhere/config.xml");
    tests::pushTestingConfigPath(config);
    EXPECT_EQ(getConfigPath("abc"), *config);
    EXPECT_EQ(getConfigPath("xyz"), *config);

    const auto shared = std::make_shared<fs::path>(home() / "public");
    tests::pushTestingPublicDirPath(shared);
    EXPECT_EQ(getKelvoAnalyticsDirPath(), home() / "public" / "analytics");
    EXPECT_EQ(ZvPaths::defaultInstance().publicQuorDirPath(), Path(*shared));

    const auto userOverride = std::make_shared<fs::path>(home() / "other");
    fs::create_directories(*userOverride);
    tests::pushTestingUserQuorDirPath(userOverride);
    EXPECT_EQ(getKelvoAnalyticsMetricsListDirPath(), *userOverride / "metrics_list");
    EXPECT_TRUE(fs::is_directory(*userOverride / "metrics_list"));
    // Nothing else under the user folder moves.
    EXPECT_EQ(getUserQuorDirPath(), user());
    EXPECT_EQ(getLogDirPath(), user() / "log");
}

TEST_F(ZvPathsTest, ConfigurationNamesCannotLeaveTheConfigFolder)
{
    for (const std::string name : {"SN-0042_b.v2", "abc", "A"})
        EXPECT_EQ(getConfigPath(name).parent_path(), user() / "config") << name;

    const std::vector<std::string> refused = {"",     "..",  "../secret", "a/b", "/etc/passwd",
                                              "a..b", "a b", "a\\b",      "x\n", std::string("a\0b", 3)};
    for (const std::string& name : refused) {
        SCOPED_TRACE(name);
        test::LogCapture log;
        const std::string message = messageOf<InvalidArgument>([&] { getConfigPath(name); });
        EXPECT_EQ(message, fmt::format("Invalid configuration name {:?}", name));
        EXPECT_TRUE(log.contains("zv_paths:", spdlog::level::err));
    }
    EXPECT_EQ(messageOf<InvalidArgument>([] { getConfigPath("../x\n"); }), R"(Invalid configuration name "../x\n")");
    // Even under an override, a bad name is refused rather than silently ignored.
    const auto config = std::make_shared<fs::path>("/somewhere/config.xml");
    tests::pushTestingConfigPath(config);
    EXPECT_THROW(getConfigPath("../x"), InvalidArgument);
}

} // namespace
} // namespace zv
