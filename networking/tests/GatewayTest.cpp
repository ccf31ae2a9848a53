// The gateway where the application does not answer, or answers oddly (Python's HTTP server
// standing in for it).

#include "PythonPeer.h"

#include <networking/KelvoGateway.h>
#include <networking/LocalApi.h>
#include <networking/RestClient.h>

#include <testsupport/Expect.h>
#include <testsupport/FreshProcess.h>
#include <testsupport/LogCapture.h>
#include <testsupport/PeerProcess.h>

#include <gtest/gtest.h>

namespace zv::networking {
namespace {

using test::PythonPeer;

TEST(GatewayTest, WithoutTheApplicationEveryOperationGivesItsEmptyValue)
{
    const test::RefusingPort nobody;
    const auto port = nobody.port();
    RestClient client(port);
    const KelvoGateway gateway(client, port);
    test::LogCapture log;
    EXPECT_EQ(gateway.getKelvoVersion(), VersionNumber(0, 0, 0, 0));
    EXPECT_EQ(gateway.getKelvoReleaseType(), "");
    EXPECT_EQ(gateway.getKelvoInstallationFolder(), "");
    EXPECT_TRUE(gateway.getSkipVersions().empty());
    EXPECT_FALSE(gateway.sendNewUpdateNotification(VersionNumber(2, 0, 0, 0), "notes"));
    EXPECT_FALSE(gateway.sendUserNotification("T", "M"));
    EXPECT_FALSE(gateway.installKelvoUpdater(Path("/tmp/KelvoUpdater-2.0.0.0.zip"), "c2ln"));
    // With nobody listening there is nothing left to quit, so this call succeeds where the
    // requests around it fail.
    EXPECT_TRUE(gateway.quitKelvo());
    gateway.close();
    // The version, the release type and the installation folder each log this once. That makes
    // three, and shows that a failed fetch is tried again for the next value rather than
    // remembered.
    EXPECT_EQ(log.matching("Could not fetch Kelvo info from Kelvo Server").size(), 3u);
    EXPECT_TRUE(log.contains("Could not fetch skip versions from Kelvo Server", spdlog::level::err));
    EXPECT_TRUE(log.contains("Could not send new update notification to user.", spdlog::level::err));
}

TEST(GatewayTest, SkippedVersionsThatAreNoVersionAreLeftOutWithAWarning)
{
    // The rest of the body runs only where inFreshProcess() gives true, so nothing that needs the
    // fresh process may stand before this line.
    if (!test::inFreshProcess())
        return;
    PythonPeer peer(
        {{"GET /updates/skip-versions",
          QJsonArray{PythonPeer::reply(200, QJsonObject{{"skipVersions", QJsonArray{"2.3.1", "bad", 7}}})}}});
    RestClient client(peer.port());
    const KelvoGateway gateway(client, peer.port());
    test::LogCapture log;
    EXPECT_EQ(gateway.getSkipVersions(), (std::vector<VersionNumber>{VersionNumber(2, 3, 1, 0)}));
    const auto warnings = log.matching("Invalid skipVersion found in registry ");
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_NE(warnings[0].text.find("registry bad\r\n"), std::string::npos) << warnings[0].text;
    // The number 7 is not a string and reaches the log as empty text, while "bad" is quoted as it
    // came. Both are left out, and "2.3.1" is filled up to 2.3.1.0.
    EXPECT_NE(warnings[1].text.find("registry \r\n"), std::string::npos) << warnings[1].text;
}

TEST(GatewayTest, TheDecisionIsPolledWhereTheLinkSaysUntilItIsNoLongerPending)
{
    if (!test::inFreshProcess())
        return;
    const auto link = [](const QString& href) {
        return PythonPeer::reply(200, QJsonObject{{"_links", QJsonObject{{"accepted", QJsonObject{{"href", href}}}}}});
    };
    // Replies are keyed by method and path and are used up in order, one per request. The three
    // POSTs below therefore get the three links in turn, and the first poll of /elsewhere sees
    // "pending", the second "rejected".
    PythonPeer peer({{"POST /updates/new-version",
                      QJsonArray{link("/elsewhere"), link("http://evil.example/x"), link("/nostatus")}},
                     {"GET /elsewhere", QJsonArray{PythonPeer::reply(200, QJsonObject{{"status", "pending"}}),
                                                   PythonPeer::reply(200, QJsonObject{{"status", "rejected"}})}},
                     {"GET /nostatus", QJsonArray{PythonPeer::reply(200, QJsonObject{{"state", "accepted"}})}}});
    RestClient client(peer.port());
    const KelvoGateway gateway(client, peer.port());
    EXPECT_FALSE(gateway.sendNewUpdateNotification(VersionNumber(2, 0, 0, 0), "notes"));
    EXPECT_EQ(peer.count("GET", "/elsewhere"), 2);
    // A link to another host is no link: nothing is polled.
    EXPECT_FALSE(gateway.sendNewUpdateNotification(VersionNumber(2, 0, 0, 0), "notes"));
    EXPECT_FALSE(gateway.sendNewUpdateNotification(VersionNumber(2, 0, 0, 0), "notes"));
    // An answer without "status" ends the polling at once and counts as not accepted, even though
    // its "state" reads "accepted".
    EXPECT_EQ(peer.count("GET", "/nostatus"), 1);
    // Three POSTs, two polls of /elsewhere and one of /nostatus make six. A poll of the foreign
    // link's path on this peer would make it seven.
    EXPECT_EQ(peer.requests().size(), 6u);
}

TEST(GatewayTest, ABadApplicationInformationReachesTheCaller)
{
    if (!test::inFreshProcess())
        return;
    // Here the application does answer, so the gateway throws instead of falling back to version
    // 0.0.0.0. The first call meets the reply without the key, the second the one whose version
    // cannot be parsed.
    PythonPeer peer({{"GET /kelvo/info", QJsonArray{PythonPeer::reply(200, QJsonObject{{"releaseType", "stable"}}),
                                                    PythonPeer::reply(200, QJsonObject{{"currentVersion", "abc"}})}}});
    RestClient client(peer.port());
    const KelvoGateway gateway(client, peer.port());
    EXPECT_EQ(test::messageOf<std::runtime_error>([&] { gateway.getKelvoVersion(); }), "Key not found: currentVersion");
    EXPECT_EQ(test::messageOf<std::runtime_error>([&] { gateway.getKelvoVersion(); }), "Invalid version number abc");
}

} // namespace
} // namespace zv::networking
