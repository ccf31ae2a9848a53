// Round trips against s3rver, an independent S3 implementation that checks signatures.

#include "cloud/testing/S3rverPeer.h"
#include "cloud/IS3Client.h"

#include <logging/Logger.h>
#include <testsupport/ChildProcess.h>
#include <testsupport/FreshProcess.h>
#include <testsupport/LogCapture.h>
#include <testsupport/ScopedEnv.h>
#include <testsupport/TemporaryDir.h>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>

namespace zv::cloud {
namespace {

using zv::test::ScopedEnv;

class S3rverTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { s_peer = std::make_unique<test::S3rverPeer>(); }
    static void TearDownTestSuite() { s_peer.reset(); }

    void SetUp() override
    {
        // A missing peer is a failure, not a skip: the round trips are the proof of the client.
        ASSERT_TRUE(s_peer->running()) << s_peer->error();
        m_env = s_peer->useForClients();
    }

    /// A signed client of the Data bucket on the Aws kind, reaching s3rver through the endpoint.
    static std::unique_ptr<IS3Client> client() { return createS3Client(S3Server::Aws, AwsS3Bucket::Data); }

    static std::string readAll(const std::filesystem::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    static inline std::unique_ptr<test::S3rverPeer> s_peer;
    zv::test::TemporaryDir m_dir;
    std::vector<std::unique_ptr<ScopedEnv>> m_env;
};

TEST_F(S3rverTest, PutGetCopyDeleteRoundTrip)
{
    auto s3 = client();
    const std::string content = "<configuration serial=\"ABC-123\"/>\n";
    const std::string key = "configs/ABC-123/config.xml";
    const std::string backup = "configs/ABC-123/backup \xC3\xA9 \xE2\x82\xAC+x.xml";
    ASSERT_TRUE(s3->putObject(key, content));
    EXPECT_EQ(s3->getText(key), content);

    // Keys with a space and non-ASCII characters copy: the copy source is encoded.
    ASSERT_TRUE(s3->copyObject(key, backup));
    EXPECT_EQ(s3->getText(backup), content);

    ASSERT_TRUE(s3->deleteObject(key));
    EXPECT_EQ(s3->getText(key), "");
    const auto keys = s3->listObjects();
    EXPECT_NE(std::find(keys.begin(), keys.end(), backup), keys.end());
    EXPECT_EQ(std::find(keys.begin(), keys.end(), key), keys.end());

    EXPECT_FALSE(s3->copyObject("configs/missing.xml", "configs/other.xml"));
}

TEST_F(S3rverTest, EmptyKeyNeverAddressesTheBucket)
{
    auto s3 = client();
    ASSERT_TRUE(s3->putObject("kept.txt", "kept"));
    EXPECT_EQ(s3->getText(""), ""); // not the listing
    EXPECT_FALSE(s3->putObject("", "x"));
    EXPECT_FALSE(s3->deleteObject(""));
    EXPECT_FALSE(s3->copyObject("", "kept copy.txt"));
    EXPECT_FALSE(s3->copyObject("kept.txt", ""));
    EXPECT_FALSE(s3->downloadObject("", (m_dir / "x").string()));
    EXPECT_EQ(s3->getText("kept.txt"), "kept");
}

TEST_F(S3rverTest, EmptyAndMissingObjectsGiveEmptyText)
{
    auto s3 = client();
    ASSERT_TRUE(s3->putObject("empty.txt", ""));
    zv::test::LogCapture log;
    const auto cloud = logger::getLogger("Cloud");
    const auto level = cloud->level();
    cloud->set_level(spdlog::level::trace);
    EXPECT_EQ(s3->getText("empty.txt"), "");
    EXPECT_FALSE(log.contains("getText failed.")); // empty is not a failure, only reads as ""
    EXPECT_EQ(s3->getText("no/such/key.txt"), "");
    cloud->set_level(level);
    EXPECT_TRUE(log.contains("getText failed.", spdlog::level::trace));
    // The request line: method, bucket, key and status.
    EXPECT_TRUE(log.contains("GET zvdata no/such/key.txt -> 404", spdlog::level::debug));
}

// s3rver 3.7.1 checks the key of a version-4 signature but not its value (the signing table
// against botocore is the proof of the value): an unknown key is refused.
TEST_F(S3rverTest, UnknownKeyIsRefusedAndNoSecretIsLogged)
{
    const std::string key = "AKIDUNKNOWN000000000";
    const std::string secret = "Wr0ngSecretWr0ngSecretWr0ngSecretWr0ngSe";
    ScopedEnv wrongKey("ZV_S3_PAIR_A_KEY", key);
    ScopedEnv wrongSecret("ZV_S3_PAIR_A_SECRET", secret);
    zv::test::LogCapture log;
    const auto cloud = logger::getLogger("Cloud");
    const auto level = cloud->level();
    cloud->set_level(spdlog::level::trace);
    {
        auto s3 = client();
        EXPECT_FALSE(s3->putObject("refused.txt", "x"));
        EXPECT_EQ(s3->getText("refused.txt"), "");
        EXPECT_FALSE(s3->downloadObject("refused.txt", (m_dir / "refused.txt").string()));
        EXPECT_TRUE(s3->listObjects().empty());
    }
    cloud->set_level(level);
    EXPECT_FALSE(log.lines().empty());
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.text.find(secret), std::string::npos) << line.text;
        EXPECT_EQ(line.text.find("Signature"), std::string::npos) << line.text;
        EXPECT_EQ(line.text.find("AWS4-HMAC-SHA256"), std::string::npos) << line.text;
        EXPECT_EQ(line.text.find("Authorization"), std::string::npos) << line.text;
    }
}

TEST_F(S3rverTest, ListFollowsEveryPage)
{
    // A bucket of its own, so that the other tests' keys do not count; unsigned (no pair).
    auto s3 = createS3Client(S3Server::SelfHosted, AwsS3Bucket::LocalConfigData);
    std::vector<std::string> expected;
    for (int i = 0; i < 1500; ++i) {
        char key[32];
        std::snprintf(key, sizeof key, "list/%04d \xC3\xA9", i);
        expected.emplace_back(key);
    }
    for (const auto& key : expected)
        ASSERT_TRUE(s3->putObject(key, "x")) << key;
    EXPECT_EQ(s3->listObjects(), expected);
}

TEST_F(S3rverTest, DownloadReplacesDestinationOnlyOnSuccess)
{
    auto s3 = client();
    ASSERT_TRUE(s3->putObject("package.bin", std::string("new\0content", 11)));
    const auto destination = m_dir / "sub" / "package.bin";
    std::filesystem::create_directories(destination.parent_path());
    {
        std::ofstream(destination, std::ios::binary) << "old content";
    }
    EXPECT_FALSE(s3->downloadObject("missing.bin", destination.string()));
    EXPECT_EQ(readAll(destination), "old content");
    EXPECT_TRUE(s3->downloadObject("package.bin", destination.string()));
    EXPECT_EQ(readAll(destination), std::string("new\0content", 11));
    // Nothing but the destination is left in its folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(destination.parent_path()), {}), 1);
    EXPECT_FALSE(s3->downloadObject("package.bin", (m_dir / "no" / "folder" / "p.bin").string()));
}

TEST_F(S3rverTest, LargeDownloadStreamsWithFlatMemory)
{
    if (!zv::test::inFreshProcess({}, std::chrono::minutes(5)))
        return;
    constexpr std::size_t SIZE = 200u << 20;
    const auto source = m_dir / "source.bin";
    {
        std::ofstream out(source, std::ios::binary);
        std::string block(1 << 20, '\0');
        for (std::size_t i = 0; i < SIZE / block.size(); ++i) {
            std::fill(block.begin(), block.end(), static_cast<char>(i * 7 + 1));
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    // curl signs the upload itself: a second independent signer against s3rver.
    const auto upload = zv::test::runProgram({"curl", "-sS", "-f", "--aws-sigv4", "aws:amz:us-east-1:s3", "--user",
                                              test::S3RVER_KEY + ":" + test::S3RVER_SECRET, "-H",
                                              "x-amz-content-sha256: UNSIGNED-PAYLOAD", "-T", source.string(),
                                              s_peer->url() + "zvdata/large.bin"},
                                             {}, std::chrono::minutes(3));
    ASSERT_TRUE(upload.exited && upload.exitCode == 0) << upload.output;

    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    auto s3 = client();
    const auto destination = m_dir / "large.bin";
    ASSERT_TRUE(s3->downloadObject("large.bin", destination.string()));
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 32 * 1024) << "peak resident size grew in KiB";
    const auto same = zv::test::runProgram({"cmp", source.string(), destination.string()});
    EXPECT_TRUE(same.exited && same.exitCode == 0) << same.output;
}

} // namespace
} // namespace zv::cloud
