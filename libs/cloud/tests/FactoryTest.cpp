// The factory: server kinds, the bucket table, the once-per-process set-up, the public address
// and the settings.

#include "CloudSettings.h"
#include "CloudTestSupport.h"
#include <testsupport/PeerProcess.h>
#include "S3Client.h"
#include "cloud/IS3Client.h"

#include <testsupport/Expect.h>
#include <testsupport/FreshProcess.h>
#include <testsupport/LogCapture.h>
#include <testsupport/ScopedEnv.h>
#include <testsupport/TemporaryDir.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace zv::cloud {
namespace {

using zv::test::ScopedEnv;

TEST(S3ClientFactory, UnknownServerKind)
{
    zv::test::expectLoggedThrow<zv::LogicError>([] { createS3Client(static_cast<S3Server>(2), AwsS3Bucket::Data); },
                                                "Unknown S3 server: 2");
    zv::test::expectLoggedThrow<zv::LogicError>(
        [] { createS3Client(static_cast<S3Server>(-1), AwsS3Bucket::NotABucket); }, "Unknown S3 server: -1");
}

TEST(S3ClientFactory, BucketOutsideTheTableWinsOverABadServerKind)
{
    for (const int server : {0, 1, 2}) {
        SCOPED_TRACE(server);
        EXPECT_THROW(createS3Client(static_cast<S3Server>(server), static_cast<AwsS3Bucket>(6)), std::out_of_range);
        EXPECT_THROW(createS3Client(static_cast<S3Server>(server), static_cast<AwsS3Bucket>(-1)), std::out_of_range);
    }
}

TEST(S3ClientFactory, EveryBucketOfTheTableMakesAClientOfEitherKind)
{
    for (int bucket = 0; bucket <= 5; ++bucket) {
        for (const auto server : {S3Server::Aws, S3Server::SelfHosted}) {
            SCOPED_TRACE(bucket);
            EXPECT_NE(createS3Client(server, static_cast<AwsS3Bucket>(bucket)), nullptr);
        }
    }
}

TEST(S3ClientFactory, ObjectUrlIsThePublicHostWithoutScheme)
{
    for (const auto server : {S3Server::Aws, S3Server::SelfHosted}) {
        EXPECT_EQ(createS3Client(server, AwsS3Bucket::SoftwareUpdates)->objectUrl(),
                  "quorbel.software-updates.s3.amazonaws.com");
        EXPECT_EQ(createS3Client(server, AwsS3Bucket::Data)->objectUrl(), "zvdata.s3.amazonaws.com");
    }
}

TEST(S3ClientFactory, ClientsMadeAtOnceSetUpOnceAndDisableMetadataLookups)
{
    if (!zv::test::inFreshProcess({{"AWS_EC2_METADATA_DISABLED", std::nullopt}}))
        return;
    // Started without the variable: the library set it when it was loaded, before any thread.
    ASSERT_NE(std::getenv("AWS_EC2_METADATA_DISABLED"), nullptr);
    EXPECT_STREQ(std::getenv("AWS_EC2_METADATA_DISABLED"), "TRUE");
    std::vector<std::thread> threads;
    std::vector<std::unique_ptr<IS3Client>> clients(8);
    for (std::size_t i = 0; i < clients.size(); ++i) {
        threads.emplace_back([&clients, i] {
            clients[i] = createS3Client(i % 2 ? S3Server::Aws : S3Server::SelfHosted, AwsS3Bucket::Installer);
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (const auto& client : clients)
        EXPECT_NE(client, nullptr);
    EXPECT_EQ(initialiseCloudOnce(), 1);
    ASSERT_NE(std::getenv("AWS_EC2_METADATA_DISABLED"), nullptr);
    EXPECT_STREQ(std::getenv("AWS_EC2_METADATA_DISABLED"), "TRUE");
}

TEST(S3ClientFactory, UnreachableBucketGivesEmptyResults)
{
    // The public host cannot be reached from the tests: a closed loopback port stands for it.
    ScopedEnv endpoint("ZV_S3_ENDPOINT_URL", "http://127.0.0.1:" + std::to_string(zv::test::freePort()) + "/");
    auto s3 = createS3Client(S3Server::Aws, AwsS3Bucket::NotABucket);
    EXPECT_EQ(s3->getText("a"), "");
    EXPECT_TRUE(s3->listObjects().empty());
    EXPECT_FALSE(s3->putObject("a", "x"));
    EXPECT_FALSE(s3->copyObject("a", "b"));
    EXPECT_FALSE(s3->deleteObject("a"));
}

TEST(S3ClientFactory, SelfHostedWithoutAnAddressFails)
{
    ScopedEnv address("ZV_S3_SELF_HOSTED_URL", "");
    zv::test::TemporaryDir dir;
    ScopedEnv file("ZV_S3_SETTINGS_FILE", (dir / "none.conf").string());
    auto s3 = createS3Client(S3Server::SelfHosted, AwsS3Bucket::Data);
    EXPECT_EQ(s3->getText("a"), "");
    EXPECT_FALSE(s3->downloadObject("a", (dir / "a").string()));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

class CloudSettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char* name : {"ZV_S3_PAIR_A_KEY", "ZV_S3_PAIR_A_SECRET", "ZV_S3_PAIR_B_KEY", "ZV_S3_PAIR_B_SECRET",
                                 "ZV_S3_SELF_HOSTED_URL", "ZV_S3_ENDPOINT_URL"})
            m_env.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
        m_file =
            m_dir.writeFile("s3.conf", "# deployment\nZV_S3_PAIR_A_KEY = AKIDFILE000000000000\n"
                                       "ZV_S3_PAIR_A_SECRET=fileSecret\nZV_S3_SELF_HOSTED_URL=https://store:9000\n");
        m_env.push_back(std::make_unique<ScopedEnv>("ZV_S3_SETTINGS_FILE", m_file.string()));
    }

    zv::test::TemporaryDir m_dir;
    std::filesystem::path m_file;
    std::vector<std::unique_ptr<ScopedEnv>> m_env;
};

TEST_F(CloudSettingsTest, OwnerOnlyFileIsReadAndTheEnvironmentWins)
{
    ::chmod(m_file.c_str(), 0600);
    auto settings = loadCloudSettings();
    EXPECT_EQ(settings.pairA.key, "AKIDFILE000000000000");
    EXPECT_EQ(settings.pairA.secret, "fileSecret");
    EXPECT_TRUE(settings.pairB.empty());
    EXPECT_EQ(settings.selfHostedUrl, "https://store:9000/");
    ScopedEnv secret("ZV_S3_PAIR_A_SECRET", "envSecret");
    EXPECT_EQ(loadCloudSettings().pairA.secret, "envSecret");
}

TEST_F(CloudSettingsTest, FileOthersMayReadIsIgnored)
{
    ::chmod(m_file.c_str(), 0640);
    zv::test::LogCapture log;
    const auto settings = loadCloudSettings();
    EXPECT_TRUE(settings.pairA.empty());
    EXPECT_TRUE(settings.selfHostedUrl.empty());
    EXPECT_TRUE(log.contains("it must be readable by its owner only", spdlog::level::warn));
    EXPECT_FALSE(log.contains("fileSecret"));
}

} // namespace
} // namespace zv::cloud
