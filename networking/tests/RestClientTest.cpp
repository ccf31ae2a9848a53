// The REST client against Python's HTTP server (scripted replies) and a listener that never
// answers: what comes back, and what is logged, for every kind of reply.

#include "PythonPeer.h"

#include <networking/LocalApi.h>
#include <networking/RestClient.h>

#include <testsupport/Expect.h>
#include <testsupport/FreshProcess.h>
#include <testsupport/LogCapture.h>
#include <testsupport/PeerProcess.h>
#include <testsupport/ScopedEnv.h>

#include <zvtools/Exception.h>

#include <QElapsedTimer>
#include <QHostAddress>
#include <QJsonDocument>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <chrono>

namespace zv::networking {
namespace {

using namespace std::chrono_literals;
using test::PythonPeer;

// Long enough that the reply, not the clock, decides the outcome in the tests that use it.
const RestClient::Milliseconds TIMEOUT(20000);

// Gives the address in the form the client writes into its log, so that the tests can match whole
// messages.
std::string url(const PythonPeer& peer, const std::string& path)
{
    return "http://127.0.0.1:" + std::to_string(peer.port()) + path;
}

// The codes in the log are Qt's network errors, not HTTP statuses: a 404 shows up as 203 and a 500
// as 401.
TEST(RestClientTest, AnErrorStatusLogsTheIndentedBodyAndGivesNoAnswer)
{
    if (!test::inFreshProcess())
        return;
    PythonPeer peer({{"GET /missing", QJsonArray{PythonPeer::reply(404, QJsonObject{{"detail", "no such thing"}})}},
                     {"GET /broken", QJsonArray{PythonPeer::rawReply(500, "oops")}}});
    RestClient client(peer.port());
    test::LogCapture log;
    EXPECT_FALSE(client.get("/missing", TIMEOUT).has_value());
    // toJson() indents by default, so this expects the body laid out over several lines although
    // the message is a single log entry.
    const std::string indented = QJsonDocument(QJsonObject{{"detail", "no such thing"}}).toJson().toStdString();
    const auto lines =
        log.matching("Error code 203 while retrieving " + url(peer, "/missing") + ", reply: " + indented);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, spdlog::level::err);
    // The error is the only thing logged: one failed request gives one entry.
    EXPECT_EQ(log.lines().size(), 1u);

    log.clear();
    EXPECT_FALSE(client.get("/broken", TIMEOUT).has_value());
    // The body "oops" is no JSON, so it is not quoted: only the line end follows "reply: ".
    EXPECT_TRUE(
        log.contains("Error code 401 while retrieving " + url(peer, "/broken") + ", reply: \r\n", spdlog::level::err));
}

// Status 200 alone does not make an answer. An empty body, an array, plain text and a bare number
// each give no value and one kind of error, while an object of any content counts.
TEST(RestClientTest, AnAnswerThatIsNoJsonObjectIsNoAnswer)
{
    if (!test::inFreshProcess())
        return;
    PythonPeer peer({{"GET /empty", QJsonArray{PythonPeer::rawReply(200, "", "application/json")}},
                     {"GET /array", QJsonArray{PythonPeer::reply(200, QJsonArray{1, 2})}},
                     {"GET /text", QJsonArray{PythonPeer::rawReply(200, "hello")}},
                     {"GET /number", QJsonArray{PythonPeer::rawReply(200, "42")}},
                     {"GET /object", QJsonArray{PythonPeer::reply(200, QJsonObject())}},
                     {"POST /object", QJsonArray{PythonPeer::reply(200, QJsonObject{{"made", true}})}},
                     {"PUT /object", QJsonArray{PythonPeer::reply(200, QJsonObject{{"put", true}})}}});
    RestClient client(peer.port());
    for (const std::string path : {"/empty", "/array", "/text", "/number"}) {
        SCOPED_TRACE(path);
        // A new capture for each path, so that a message from an earlier round cannot satisfy this
        // one.
        test::LogCapture log;
        EXPECT_FALSE(client.get(path, TIMEOUT).has_value());
        EXPECT_TRUE(log.contains("Reply from " + url(peer, path) + " is not a valid JSON", spdlog::level::err));
    }
    test::LogCapture log;
    const auto empty = client.get("/object", TIMEOUT);
    // An empty object is a value and must stay distinct from std::nullopt, which means that there
    // was no answer.
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->isEmpty());
    EXPECT_EQ(client.post("/object", QJsonObject{{"a", 1}}, TIMEOUT), (QJsonObject{{"made", true}}));
    EXPECT_EQ(client.put("/object", QJsonObject(), TIMEOUT), (QJsonObject{{"put", true}}));
    EXPECT_TRUE(log.lines().empty());
}

// Each client is built and used while the variable has the value under test, so the result does
// not depend on whether the client reads it when built or with each request.
TEST(RestClientTest, TheTokenOfTheEnvironmentGoesWithEveryRequest)
{
    if (!test::inFreshProcess())
        return;
    PythonPeer peer({{"GET /a", QJsonArray{PythonPeer::reply(200, QJsonObject())}},
                     {"POST /a", QJsonArray{PythonPeer::reply(200, QJsonObject())}}});
    {
        test::ScopedEnv token(local_api::TOKEN_VARIABLE, "cafe01");
        RestClient client(peer.port());
        EXPECT_TRUE(client.get("/a", TIMEOUT).has_value());
        EXPECT_TRUE(client.post("/a", QJsonObject(), TIMEOUT).has_value());
    }
    {
        test::ScopedEnv token(local_api::TOKEN_VARIABLE, std::nullopt);
        RestClient client(peer.port());
        EXPECT_TRUE(client.get("/a", TIMEOUT).has_value());
    }
    // The peer lists requests in order of arrival: GET and POST with the token, then the GET of
    // the second client, for which "-" stands for no token.
    const auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].token, "cafe01");
    EXPECT_EQ(requests[1].token, "cafe01");
    EXPECT_EQ(requests[2].token, "-");
}

// The port object lives through the whole test, which keeps its port refusing. Error code 1 is
// Qt's connection refused, so the failure comes from the connection and not from a time-out.
TEST(RestClientTest, NobodyListeningIsNoAnswer)
{
    const test::RefusingPort nobody;
    const auto port = nobody.port();
    RestClient client(port);
    test::LogCapture log;
    EXPECT_FALSE(client.get("/api/info", TIMEOUT).has_value());
    EXPECT_TRUE(log.contains("Error code 1 while retrieving http://127.0.0.1:" + std::to_string(port) + "/api/info",
                             spdlog::level::err));
}

// The fraction is dropped: 2500.9 counts as 2500, which is the lower bound checked. The upper
// bound leaves ten seconds for a slow machine and is still far below a wait without a limit.
TEST(RestClientTest, ATimeOutCountsWholeMillisecondsAndAbortsTheRequest)
{
    // A listener that accepts and never answers.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    RestClient client(silent.serverPort());
    test::LogCapture log;
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(client.get("/slow", RestClient::Milliseconds(2500.9)).has_value());
    const auto elapsed = clock.elapsed();
    EXPECT_GE(elapsed, 2500);
    EXPECT_LT(elapsed, 12500);
    const auto lines = log.lines();
    // The order matters: the time-out is reported first, then the error that aborting the request
    // brings about.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].text.find("Request timed out"), std::string::npos) << lines[0].text;
    // 5: the transport's "operation cancelled".
    EXPECT_NE(lines[1].text.find("Error code 5 while retrieving"), std::string::npos) << lines[1].text;
}

// The address is looked up as _links, then the relation, then href. Each failure below breaks one
// step of that path: no answer at all, no _links, an unknown relation and an href of the wrong
// type.
TEST(RestClientTest, GetLinkReadsTheHrefOfARelation)
{
    const auto answer = [](const QJsonValue& href) {
        return std::optional<QJsonObject>(
            QJsonObject{{"_links", QJsonObject{{"result", QJsonObject{{"href", href}}}}}});
    };
    EXPECT_EQ(RestClient::getLink("result", answer("/tasks/7/result")), "/tasks/7/result");

    test::expectLoggedThrow<RuntimeError>([] { RestClient::getLink("result", std::nullopt); },
                                          "Could not get links from answer, as it is empty");
    test::expectLoggedThrow<std::runtime_error>([] { RestClient::getLink("result", QJsonObject()); },
                                                "Key not found: _links");
    test::expectLoggedThrow<std::runtime_error>([&] { RestClient::getLink("cancel", answer("/x")); },
                                                "Key not found: cancel");
    // Here href is an object instead of a string. The key exists, so the message is about the
    // conversion and not about a missing key.
    EXPECT_EQ(test::messageOf<std::runtime_error>([&] { RestClient::getLink("result", answer(QJsonObject())); }),
              "Cannot convert key href, type=QVariantMap to QString");
}

// A link is only useful as a path behind the server's own address. Put behind a host and port, an
// href beginning with @ would turn both into user information and the text after it into the host.
TEST(RestClientTest, ALinkThatCouldNameAnotherHostCountsAsMissing)
{
    const auto answer = [](const QString& href) {
        return std::optional<QJsonObject>(
            QJsonObject{{"_links", QJsonObject{{"result", QJsonObject{{"href", href}}}}}});
    };
    for (const QString href : {"@evil.example/x", "/x@evil.example", "http://evil.example/x", "/a://b",
                               "evil.example/x", "", "\\\\evil\\x", "/a\\b", ".evil.example/x"}) {
        SCOPED_TRACE(href.toStdString());
        test::LogCapture log;
        test::expectLoggedThrow<std::runtime_error>([&] { RestClient::getLink("result", answer(href)); },
                                                    "Key not found: href");
        // The warning tells a rejected link from one that was never there, since the exception
        // reads the same for both.
        EXPECT_TRUE(log.contains("The link result is not a path on this server", spdlog::level::warn));
    }
}

} // namespace
} // namespace zv::networking
