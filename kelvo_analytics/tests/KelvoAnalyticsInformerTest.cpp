// The installed-protocol informer over a real engine whose install database holds two records,
// read directly and through the protocol list of a real local HTTP server on 127.0.0.1.

#include "KelvoAnalytics.h"

#include <kelvo_analytics/KelvoAnalyticsInformer.h>
#include <kelvo_analytics/protocols/InstallInfo.h>
#include <kelvo_analytics/protocols/ProtocolInstallDb.h>

#include <definitions/sarnik/zv_paths.h>
#include <foundation/DateTime.h>
#include <foundation/IFileSystem.h>
#include <networking/KelvoServer.h>
#include <networking/LocalApi.h>
#include <networking/RestClient.h>
#include <networking/testing/Fakes.h>
#include <record_store/RecordStore.h>
#include <storage/OpenedFilesCoordinator.h>
#include <testsupport/RecordingDelayProvider.h>
#include <testsupport/ScopedEnv.h>
#include <testsupport/ServerThread.h>
#include <testsupport/TemporaryDir.h>
#include <zvtools/KelvoUpdaterInstaller.h>
#include <zvtools/testing/FakeZipExtractor.h>
#include <zvtools/testing/TestZvPaths.h>

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <filesystem>

namespace zv::kelvo_analytics {
namespace {

using protocols::InstallInfo;
using protocols::ParentProtocolInfo;
using protocols::ProtocolVersion;

constexpr const char* UUID_A = "8b1d9f3e-4c2a-4f7e-9a51-0d6c3b2e1f40";
constexpr const char* UUID_B = "1f2e3d4c-5b6a-4978-8a6b-5c4d3e2f1a0b";

class KelvoAnalyticsInformerTest : public ::testing::Test
{
protected:
    KelvoAnalyticsInformerTest()
    {
        zv::tests::pushTestingPublicDirPath(m_publicDir);
        std::filesystem::create_directories(m_dir / "analytics");
        std::filesystem::create_directories(m_dir / "user");
        zv::tests::pushTestingUserQuorDirPath(m_userDir);
    }

    /// The install database the engine will load.
    static void install(const std::vector<InstallInfo>& records)
    {
        const auto db = protocols::ProtocolInstallDb::create();
        for (const auto& record : records)
            db->protocols().push_back(record);
        db->save();
    }

    zv::test::TemporaryDir m_dir;
    std::shared_ptr<boost::filesystem::path> m_publicDir =
        std::make_shared<boost::filesystem::path>(m_dir.path().string());
    std::shared_ptr<boost::filesystem::path> m_userDir =
        std::make_shared<boost::filesystem::path>((m_dir / "user").string());
    storage::RecordStore m_store{storage::StorageType::Sqlite3};
    storage::OpenedFilesCoordinator m_coordinator;
};

TEST_F(KelvoAnalyticsInformerTest, WithoutInstalledProtocolsTheListIsEmpty)
{
    const auto engine = createKelvoAnalytics(m_store, m_coordinator);
    EXPECT_TRUE(createKelvoAnalyticsInformer(*engine)->getProtocolsInfo().empty());
}

TEST_F(KelvoAnalyticsInformerTest, EveryRecordIsReportedInOrderAndServedByTheLocalApi)
{
    install({
        InstallInfo("Cell count", UUID_A, ProtocolType::MIP, dateTimeFromIsoString("2024-03-05T06:07:08"),
                    "/protocols/count.ka", ProtocolVersion(4), 7, dateTimeFromIsoString("2024-01-02T03:04:05"), 2,
                    "1.0", "3.8.10", ParentProtocolInfo()),
        InstallInfo("Fluo count", UUID_B, ProtocolType::Fluo, dateTimeFromIsoString("2025-11-12T13:14:15"),
                    "/protocols/fluo.ka", ProtocolVersion(4, 1), 9, dateTimeFromIsoString("2025-10-01T00:00:00"), 3,
                    "2.1", "3.11", ParentProtocolInfo("Cell count", UUID_A, 4)),
    });
    const auto engine = createKelvoAnalytics(m_store, m_coordinator);
    const auto informer = createKelvoAnalyticsInformer(*engine);
    const auto records = informer->getProtocolsInfo();
    ASSERT_EQ(records.size(), 2u);
    const std::vector<std::vector<std::string>> expected = {
        {"Cell count", UUID_A, "group", "2024-Mar-05 06:07:08 UTC", "/protocols/count.ka", "4", "2", "1.0", "3.8.10"},
        {"Fluo count", UUID_B, "group", "2025-Nov-12 13:14:15 UTC", "/protocols/fluo.ka", "4.1", "3", "2.1", "3.11"},
    };
    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto& r = records[i];
        EXPECT_EQ((std::vector<std::string>{r.displayName, r.uuid, r.type, r.installDate, r.path, r.version,
                                            r.apiVersion, r.bindingsVersion, r.pythonVersion}),
                  expected[i]);
    }

    // The local API lists the same records.
    test::TestZvPaths paths{Path((m_dir / "user").string()), Path(m_dir.path().string()),
                            Path((m_dir / "bin").string())};
    test::FakeZipExtractor extractor{IFileSystem::os()};
    test::RecordingDelayProvider delays;
    KelvoUpdaterInstaller installer{paths, IFileSystem::os(), extractor, delays};
    test::FakeUi ui;
    test::FakeDatabase database;
    test::ServerThread serverThread;
    std::unique_ptr<networking::KelvoServer> server;
    const int port = serverThread.run([&] {
        server = std::make_unique<networking::KelvoServer>(ui, database, *informer, installer);
        return server->start();
    });
    ASSERT_GT(port, 0);
    const test::ScopedEnv token(networking::local_api::TOKEN_VARIABLE, server->localApiToken());
    {
        const networking::RestClient client(static_cast<std::uint16_t>(port));
        const auto answer = client.get(networking::local_api::PROTOCOLS, networking::RestClient::Milliseconds(20000));
        ASSERT_TRUE(answer.has_value());
        const QJsonArray listed = answer->value("protocols").toArray();
        ASSERT_EQ(listed.size(), 2);
        for (qsizetype i = 0; i < listed.size(); ++i) {
            const QJsonObject object = listed[i].toObject();
            std::vector<std::string> values;
            for (const char* key : {"displayName", "uuid", "type", "installDate", "path", "version", "apiVersion",
                                    "bindingsVersion", "pythonVersion"})
                values.push_back(object.value(key).toString().toStdString());
            EXPECT_EQ(values, expected[static_cast<std::size_t>(i)]);
        }
    }
    serverThread.run([&] { server.reset(); });
}

} // namespace
} // namespace zv::kelvo_analytics
