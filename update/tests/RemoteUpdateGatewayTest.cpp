// The object-store side of the update against a real s3rver holding the software-updates
// bucket: version files in every form the release process may write, the folders chosen by the
// release type and by testing.json, and the texts handed on unchanged.

#include <update/RemoteUpdateGateway.h>
#include <update/UpdatePlatform.h>
#include <update/testing/UpdateStore.h>

#include <foundation/TestingConfiguration.h>

#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>

namespace zv::update {
namespace {

using test::UpdateStore;

std::string buildToken()
{
    std::string token = zv::test::readFile(ZV_TESTING_TOKEN_FILE);
    while (!token.empty() && (token.back() == '\n' || token.back() == '\r'))
        token.pop_back();
    return token;
}

/// testing.json's values while it lives; an empty configuration afterwards.
class ScopedTestingValues
{
public:
    explicit ScopedTestingValues(QJsonObject values)
    {
        values.insert("security_token", QString::fromStdString(buildToken()));
        TestingConfiguration::getInstance().readConfiguration(QJsonDocument(values).toJson());
    }
    ~ScopedTestingValues()
    {
        TestingConfiguration::getInstance().readConfiguration(
            QJsonDocument(QJsonObject{{"security_token", QString::fromStdString(buildToken())}}).toJson());
    }
};

class RemoteUpdateGatewayTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!store.error().empty())
            GTEST_FAIL() << store.error();
    }

    UpdateStore store;
};

struct VersionFileCase
{
    std::string name;
    std::optional<std::string> content;    // nothing: no object at all
    std::optional<VersionNumber> expected; // nothing: the parser's error
    bool warning = false;
};

TEST_F(RemoteUpdateGatewayTest, VersionFilesAreReadAsTheReleaseProcessWritesThem)
{
    const std::vector<VersionFileCase> cases = {
        {"plain", "2.1.0.1987", VersionNumber(2, 1, 0, 1987)},
        {"crlf", "2.1.0.1987\r\n", VersionNumber(2, 1, 0, 1987)},
        {"three-parts", "v2.1.0", VersionNumber(2, 1, 0, 0)},
        {"beta-suffix", "2.1.0.1987b", VersionNumber(2, 1, 0, 1987)},
        {"empty", "", VersionNumber(0, 0, 0, 0), true},
        {"missing", std::nullopt, VersionNumber(0, 0, 0, 0), true},
        {"lf-only", "2.1.0.1987\n", std::nullopt},
    };
    RemoteUpdateGateway gateway(store.client());
    // The application's file and the updater's follow the same rules.
    const std::vector<std::pair<std::string, std::function<VersionNumber(const std::string&)>>> readers = {
        {"Kelvo", [&](const std::string& type) { return gateway.getLatestVersion(type); }},
        {"KelvoUpdater", [&](const std::string& type) { return gateway.getKelvoUpdaterLatestVersion(type); }},
    };
    for (const auto& [folder, read] : readers) {
        for (const VersionFileCase& versionCase : cases) {
            SCOPED_TRACE(folder + " " + versionCase.name);
            if (versionCase.content)
                store.put(folder + "/" + versionCase.name + "/current_version.txt", *versionCase.content);
            zv::test::LogCapture log;
            if (!versionCase.expected) {
                try {
                    (void)read(versionCase.name);
                    ADD_FAILURE() << "no error";
                } catch (const std::runtime_error& error) {
                    EXPECT_EQ(std::string(error.what()), "Invalid version number " + *versionCase.content);
                }
                continue;
            }
            EXPECT_EQ(read(versionCase.name), *versionCase.expected);
            EXPECT_EQ(log.contains("Failed to download version file.", spdlog::level::warn), versionCase.warning);
            EXPECT_TRUE(log.contains("Getting latest version" + std::string(folder == "Kelvo" ? "" : " of KelvoUpdater")
                                         + " on " + folder + "/" + versionCase.name,
                                     spdlog::level::info));
        }
    }
}

TEST_F(RemoteUpdateGatewayTest, TheUpdateFolderOfTestingMovesTheApplicationFilesOnly)
{
    store.put("Kelvo/beta/current_version.txt", "2.3.0.1");
    store.put("Kelvo/beta/release_notes_2.3.0.1.md", "beta notes");
    store.put("Kelvo/stable/current_version.txt", "2.2.0.1");
    store.put("KelvoUpdater/stable/current_version.txt", "1.0.0.30");
    store.put("KelvoUpdater/beta/current_version.txt", "1.0.0.40");
    const ScopedTestingValues testing(QJsonObject{{"update_folder", "beta"}});
    RemoteUpdateGateway gateway(store.client());
    EXPECT_EQ(gateway.getLatestVersion("stable"), VersionNumber(2, 3, 0, 1));
    EXPECT_EQ(gateway.getReleaseNotes(VersionNumber(2, 3, 0, 1), "stable"), "beta notes");
    EXPECT_EQ(gateway.getRepositoryEndpoint("stable"), store.client()->objectUrl() + "/Kelvo/beta");
    EXPECT_EQ(gateway.getKelvoUpdaterLatestVersion("stable"), VersionNumber(1, 0, 0, 30));
}

TEST_F(RemoteUpdateGatewayTest, TheUpdaterFolderOfTestingMovesTheUpdaterFilesOnly)
{
    store.put("Kelvo/stable/current_version.txt", "2.2.0.1");
    store.put("KelvoUpdater/nightly/current_version.txt", "1.0.0.40");
    const ScopedTestingValues testing(QJsonObject{{"kelvo_updater_folder", "nightly"}});
    RemoteUpdateGateway gateway(store.client());
    EXPECT_EQ(gateway.getLatestVersion("stable"), VersionNumber(2, 2, 0, 1));
    EXPECT_EQ(gateway.getKelvoUpdaterLatestVersion("stable"), VersionNumber(1, 0, 0, 40));
}

TEST_F(RemoteUpdateGatewayTest, NotesChecksumsAndSignaturesArePassedOnAsStored)
{
    const std::string stem = std::string("KelvoUpdater/stable/KelvoUpdater-1.0.0.26-") + PLATFORM_TAG;
    store.put("Kelvo/stable/release_notes_2.3.0.0.md", "# 2.3.0\r\n\r\n- faster\n");
    store.put(stem + ".sha256", std::string(64, 'a') + "\n");
    store.put(stem + ".sig", "c2lnbmF0dXJl\n");
    RemoteUpdateGateway gateway(store.client());
    const VersionNumber updater(1, 0, 0, 26);
    EXPECT_EQ(gateway.getReleaseNotes(VersionNumber(2, 3, 0, 0), "stable"), "# 2.3.0\r\n\r\n- faster\n");
    EXPECT_EQ(gateway.getPackageHash(updater, "stable"), std::string(64, 'a') + "\n");
    EXPECT_EQ(gateway.getPackageSignature(updater, "stable"), "c2lnbmF0dXJl\n");
    // Missing objects are empty texts.
    EXPECT_EQ(gateway.getReleaseNotes(VersionNumber(9, 0, 0, 0), "stable"), "");
    EXPECT_EQ(gateway.getPackageHash(VersionNumber(9, 0, 0, 0), "stable"), "");
    EXPECT_EQ(gateway.getPackageSignature(VersionNumber(9, 0, 0, 0), "stable"), "");
    EXPECT_EQ(gateway.getRepositoryEndpoint("stable"), store.client()->objectUrl() + "/Kelvo/stable");
}

TEST_F(RemoteUpdateGatewayTest, APackageIsDownloadedByItsPlatformNameOrNotAtAll)
{
    EXPECT_EQ(RemoteUpdateGateway::packageName(VersionNumber(1, 0, 0, 26)),
              std::string("KelvoUpdater-1.0.0.26-") + PLATFORM_TAG + ".zip");
    store.put(std::string("KelvoUpdater/stable/KelvoUpdater-1.0.0.26-") + PLATFORM_TAG + ".zip", "PK package");
    zv::test::TemporaryDir dir;
    RemoteUpdateGateway gateway(store.client());
    zv::test::LogCapture log;
    EXPECT_TRUE(gateway.downloadKelvoUpdaterPackage(VersionNumber(1, 0, 0, 26), Path(dir / "package.zip"), "stable"));
    EXPECT_EQ(zv::test::readFile(dir / "package.zip"), "PK package");
    EXPECT_TRUE(
        log.contains(std::string("Downloading KelvoUpdater package on KelvoUpdater/stable/KelvoUpdater-1.0.0.26-")
                     + PLATFORM_TAG + ".zip to " + (dir / "package.zip").string()));
    EXPECT_FALSE(gateway.downloadKelvoUpdaterPackage(VersionNumber(1, 0, 0, 27), Path(dir / "other.zip"), "stable"));
    EXPECT_FALSE(std::filesystem::exists(dir / "other.zip"));
}

} // namespace
} // namespace zv::update
