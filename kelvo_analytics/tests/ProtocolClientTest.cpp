// The protocol client against the test package's real server on 127.0.0.1: what it hands back
// and the one failure every other answer gives.

#include <kelvo_analytics/protocols/InstallInfo.h>
#include <kelvo_analytics/protocols/ProtocolClient.h>
#include <kelvo_analytics/testing/ProtocolPackages.h>
#include <kelvo_analytics/testing/ProtocolServerPeer.h>

#include <testsupport/PeerProcess.h>
#include <zvtools/Exception.h>

#include <testsupport/Expect.h>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace {

namespace ka = zv::kelvo_analytics;
using ka::protocols::ProtocolClient;
using ka::testing::ProtocolServerPeer;
using Seconds = ProtocolClient::Seconds;

QJsonObject packageFile(const std::string& name)
{
    return ka::protocols::parseJsonData(ka::testing::testPackage().at(name));
}

struct ClientCase
{
    std::string name;
    /// The server's switches; no server at all without a value.
    std::optional<std::map<std::string, std::string>> server;
    Seconds timeout;
    bool answers;
};

class ProtocolClientTest : public ::testing::TestWithParam<ClientCase>
{
};

TEST_P(ProtocolClientTest, MetadataIsTheServersObjectOrOneFailure)
{
    const ClientCase& c = GetParam();
    std::optional<ProtocolServerPeer> server;
    std::uint16_t port = static_cast<std::uint16_t>(zv::test::freePort());
    if (c.server) {
        server.emplace(*c.server);
        ASSERT_NE(server->port(), 0) << server->output();
        port = server->port();
    }
    const ProtocolClient client(port);
    if (c.answers) {
        EXPECT_EQ(client.getMetadata(c.timeout), packageFile("metadata.json"));
        return;
    }
    zv::test::expectLoggedThrow<zv::RuntimeError>([&] { client.getMetadata(c.timeout); },
                                                  "Cannot get /metadata from port " + std::to_string(port));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ProtocolClientTest,
    ::testing::Values(ClientCase{"AnObject", std::map<std::string, std::string>{}, Seconds(2), true},
                      ClientCase{"NothingListening", std::nullopt, Seconds(2), false},
                      ClientCase{"AnArray", std::map<std::string, std::string>{{"KELVO_TEST_SERVER_MODE", "array"}},
                                 Seconds(2), false},
                      ClientCase{"NotJson", std::map<std::string, std::string>{{"KELVO_TEST_SERVER_MODE", "text"}},
                                 Seconds(2), false},
                      ClientCase{"AnAnswerAfterTheTimeOut",
                                 std::map<std::string, std::string>{{"KELVO_TEST_SERVER_MODE", "slow"},
                                                                    {"KELVO_TEST_SERVER_DELAY", "2"}},
                                 Seconds(1), false}),
    [](const auto& info) { return info.param.name; });

TEST(ProtocolClientResourcesTest, TheMetricListIsTheServersMetricDatabaseAndARequestCanBeRepeated)
{
    const ProtocolServerPeer server;
    ASSERT_NE(server.port(), 0) << server.output();
    const ProtocolClient client(server.port());
    EXPECT_EQ(client.getMetricsDb(Seconds(2)), packageFile("metrics.json"));
    EXPECT_EQ(client.getMetricsDb(Seconds(2)), packageFile("metrics.json"));
    zv::test::expectLoggedThrow<zv::RuntimeError>([&] { client.get("/nowhere", Seconds(2)); },
                                                  "Cannot get /nowhere from port " + std::to_string(server.port()));
    EXPECT_EQ(server.record().requests,
              (std::vector<std::string>{"GET /metrics_db", "GET /metrics_db", "GET /nowhere"}));
}

} // namespace
