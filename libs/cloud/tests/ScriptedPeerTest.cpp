// Retries, broken transfers and anonymous requests against scripted Python peers.

#include "CloudTestSupport.h"
#include <testsupport/PeerProcess.h>
#include "RequestSigner.h"
#include "HttpTransport.h"
#include "S3Client.h"
#include "cloud/IS3Client.h"

#include <testsupport/ChildProcess.h>
#include <testsupport/RecordingDelayProvider.h>

#include <testsupport/ScopedEnv.h>
#include <testsupport/TemporaryDir.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace zv::cloud {
namespace {

using zv::test::ScopedEnv;
using namespace std::chrono_literals;

std::size_t countOf(const std::string& text, const std::string& fragment)
{
    std::size_t count = 0;
    for (auto at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1))
        ++count;
    return count;
}

class ScriptedPeerTest : public ::testing::Test
{
protected:
    /// Starts the peer in mode (with its arguments) and points both server kinds at it.
    void start(const std::string& mode, const std::vector<std::string>& arguments = {})
    {
        std::vector<std::string> argv{"/usr/bin/python3", test::peerScript("scripted_peer.py"), mode};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        m_peer = std::make_unique<zv::test::PeerProcess>(argv);
        const auto port = m_peer->waitForLine("PORT ", 30s);
        ASSERT_TRUE(port) << m_peer->output();
        const std::string url = "http://127.0.0.1:" + *port + "/";
        m_env.push_back(std::make_unique<ScopedEnv>("ZV_S3_ENDPOINT_URL", url));
        m_env.push_back(std::make_unique<ScopedEnv>("ZV_S3_SELF_HOSTED_URL", url));
        m_env.push_back(std::make_unique<ScopedEnv>("ZV_S3_PAIR_A_KEY", "AKIDEXAMPLEA23456789"));
        m_env.push_back(std::make_unique<ScopedEnv>("ZV_S3_PAIR_A_SECRET", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY"));
        m_env.push_back(std::make_unique<ScopedEnv>("ZV_S3_SETTINGS_FILE", (m_dir / "none.conf").string()));
    }

    std::unique_ptr<zv::test::PeerProcess> m_peer;
    zv::test::TemporaryDir m_dir;
    std::vector<std::unique_ptr<ScopedEnv>> m_env;
};

TEST_F(ScriptedPeerTest, ServerErrorsAreRetried)
{
    start("fail-twice");
    auto s3 = createS3Client(S3Server::Aws, AwsS3Bucket::Data);
    EXPECT_EQ(s3->getText("version.txt"), "third time");
    m_peer->stop();
    EXPECT_EQ(countOf(m_peer->output(), "REQUEST GET /zvdata/version.txt"), 3u);
}

// Each retry waits twice as long as the one before it, from 25 ms.
TEST_F(ScriptedPeerTest, TheRetriesPauseLongerEachTime)
{
    start("fail-twice");
    const zv::test::RecordingDelayProvider delays;
    S3Client s3(S3Server::Aws, AwsS3Bucket::Data, loadCloudSettings(), &delays);
    EXPECT_EQ(s3.getText("version.txt"), "third time");
    EXPECT_EQ(delays.delays(), (std::vector<zv::test::RecordingDelayProvider::Duration>{25ms, 50ms}));
}

TEST_F(ScriptedPeerTest, SilentPeerFailsWithinTheTimeOutsAfterTheRetries)
{
    start("silent");
    auto s3 = createS3Client(S3Server::Aws, AwsS3Bucket::Data);
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_FALSE(s3->putObject("x.txt", "x"));
    const auto elapsed = std::chrono::steady_clock::now() - begin;
    // Three retries after the first attempt, each bounded by the row's connect and request
    // time-outs (2000 ms and 4000 ms), with back-offs of 25, 50 and 100 ms between them. The
    // transfer library tells a transfer without data from its speed, sampled once a second over
    // the last few seconds: a silent peer's attempt ends 4.1 to 6.1 s after it began (seen on
    // one machine, idle and loaded), so two seconds more than the time-outs are allowed.
    EXPECT_LT(elapsed, 4 * (2000ms + 4000ms + 2000ms) + 175ms);
    EXPECT_GE(elapsed, 4 * 4000ms - 1000ms);
    m_peer->drain(500ms);
    EXPECT_EQ(countOf(m_peer->output(), "ACCEPT"), 4u) << m_peer->output();
}

TEST_F(ScriptedPeerTest, BrokenDownloadLeavesTheOldFileAndNoTemporaryFile)
{
    start("half-body");
    const auto destination = m_dir / "folder" / "package.zip";
    std::filesystem::create_directories(destination.parent_path());
    const std::string old("old package\0\xFF bytes", 19);
    {
        std::ofstream(destination, std::ios::binary).write(old.data(), static_cast<std::streamsize>(old.size()));
    }
    auto s3 = createS3Client(S3Server::Aws, AwsS3Bucket::Installer);
    EXPECT_FALSE(s3->downloadObject("package.zip", destination.string()));
    std::ifstream in(destination, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), old);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(destination.parent_path()), {}), 1);
    // A broken transfer is a transport error: retried like one.
    m_peer->stop();
    EXPECT_EQ(countOf(m_peer->output(), "REQUEST GET"), 4u);
}

TEST_F(ScriptedPeerTest, SelfHostedRequestsAreAnonymous)
{
    start("headers");
    auto selfHosted = createS3Client(S3Server::SelfHosted, AwsS3Bucket::Data);
    EXPECT_EQ(selfHosted->getText("a.txt"), "ok");
    auto aws = createS3Client(S3Server::Aws, AwsS3Bucket::Data);
    EXPECT_EQ(aws->getText("b.txt"), "ok");
    m_peer->stop();
    const auto& output = m_peer->output();
    const auto second = output.find("REQUEST GET /zvdata/b.txt");
    ASSERT_NE(second, std::string::npos) << output;
    const auto first = output.substr(0, second);
    EXPECT_NE(first.find("REQUEST GET /zvdata/a.txt"), std::string::npos) << output;
    EXPECT_EQ(first.find("HEADER authorization"), std::string::npos) << output;
    EXPECT_EQ(first.find("HEADER x-amz-date"), std::string::npos) << output;
    // The same settings sign on the public kind: the absence above is the kind's doing.
    EXPECT_NE(output.find("HEADER authorization", second), std::string::npos) << output;
}

TEST_F(ScriptedPeerTest, AuthorizationEqualsCurlsSigner)
{
    start("headers");
    const std::string key = "a b/\xC3\xA9t\xC3\xA9+1.txt";
    const std::string secret = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
    const auto fetched =
        zv::test::runProgram({"curl", "-sS", "-f", "--aws-sigv4", "aws:amz:us-east-1:s3", "--user",
                              "AKIDEXAMPLEA23456789:" + secret, "-H", "x-amz-content-sha256: UNSIGNED-PAYLOAD",
                              std::getenv("ZV_S3_ENDPOINT_URL") + std::string("zvdata/") + uriEncode(key, true)});
    ASSERT_TRUE(fetched.exited && fetched.exitCode == 0) << fetched.output;
    const auto theirs = m_peer->waitForLine("VALUE authorization=", 10s);
    const auto date = m_peer->waitForLine("VALUE x-amz-date=", 10s);
    ASSERT_TRUE(theirs && date) << m_peer->output();

    const S3Client client(S3Server::Aws, AwsS3Bucket::Data, loadCloudSettings());
    const RequestSigner signer("AKIDEXAMPLEA23456789", secret, "us-east-1");
    EXPECT_EQ(signer.authorization(client.describeRequest("GET", key, {}, {}), *date), *theirs);
}

TEST_F(ScriptedPeerTest, KeysWithDotSegmentsAreSentWithThePathThatWasSigned)
{
    start("headers");
    S3Client client(S3Server::Aws, AwsS3Bucket::Data, loadCloudSettings());
    for (const std::string key : {"./a.txt", "a/./b.txt", "a/../b.txt", "../outside.txt", "a/..", "a/b/../../c.txt"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(client.getText(key), "ok");
        const auto path = client.describeRequest("GET", key, {}, {}).path;
        EXPECT_TRUE(m_peer->waitFor("REQUEST GET " + path + "\n", 10s)) << m_peer->output();
    }
}

TEST_F(ScriptedPeerTest, ABodyKeptInMemoryEndsAtTheCap)
{
    // Up to the cap a body is kept whole; far beyond it the transfer is cut without a retry, long
    // before the peer could write it all (the sockets' buffers hold a few MiB).
    constexpr std::size_t cap = HttpTransport::MAX_KEPT_BODY;
    constexpr std::size_t huge = 16 * cap;
    start("sized-body", {std::to_string(cap)});
    EXPECT_EQ(createS3Client(S3Server::Aws, AwsS3Bucket::Data)->getText("at-the-cap.txt").size(), cap);
    m_peer->stop();

    m_env.clear();
    start("sized-body", {std::to_string(huge)});
    auto s3 = createS3Client(S3Server::Aws, AwsS3Bucket::Data);
    EXPECT_TRUE(s3->getText("huge.txt").empty());
    EXPECT_TRUE(s3->listObjects().empty());
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (countOf(m_peer->output(), "SENT ") < 2 && std::chrono::steady_clock::now() < deadline)
        m_peer->drain(100ms);
    m_peer->stop();
    const auto& output = m_peer->output();
    EXPECT_EQ(countOf(output, "REQUEST GET"), 2u) << output;
    ASSERT_EQ(countOf(output, "SENT "), 2u) << output;
    for (auto at = output.find("SENT "); at != std::string::npos; at = output.find("SENT ", at + 1))
        EXPECT_LT(std::stoull(output.substr(at + 5)), huge / 4) << output;
}

} // namespace
} // namespace zv::cloud
