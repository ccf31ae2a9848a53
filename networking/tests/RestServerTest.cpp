// The REST server against curl: routes by path and method, bodies as objects, restarts, stop,
// deferred work and the required header.

#include "Curl.h"
#include <testsupport/ServerThread.h>

#include <networking/RestClient.h>
#include <networking/RestServer.h>

#include <testsupport/LogCapture.h>

#include <QJsonDocument>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace zv::networking {
namespace {

using namespace std::chrono_literals;
using test::curl;

QJsonObject parsed(const std::string& body)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(body)).object();
}

class RestServerTest : public ::testing::Test
{
protected:
    ~RestServerTest() override
    {
        thread.run([this] { server.reset(); });
    }

    /// Builds the server on its thread with the routes that add registers, and starts it.
    int startWith(const std::function<void(RestServer&)>& add)
    {
        return thread.run([&] {
            server = std::make_unique<RestServer>();
            add(*server);
            return server->start();
        });
    }

    /// A handler that keeps the bodies it gets and answers {"by": name}.
    RestServer::Handler recording(const QString& name)
    {
        return [this, name](const QJsonObject& body) {
            std::lock_guard lock(mutex);
            bodies.push_back(body);
            return QJsonObject{{"by", name}};
        };
    }

    std::vector<QJsonObject> received()
    {
        std::lock_guard lock(mutex);
        return bodies;
    }

    test::ServerThread thread;
    std::unique_ptr<RestServer> server;
    std::mutex mutex;
    std::vector<QJsonObject> bodies;
};

TEST_F(RestServerTest, EachMethodReachesItsOwnHandlerAndAnotherMethodIsNotFound)
{
    const int port = startWith([&](RestServer& s) {
        s.addGet("/items", recording("get"));
        s.addPost("/items", recording("post"));
        s.addPut("/items/all", recording("put"));
        s.addPatch("/items", recording("patch"));
        s.addDelete("/items", recording("delete"));
    });
    ASSERT_GT(port, 0);
    for (const std::string method : {"GET", "POST", "PATCH", "DELETE"}) {
        SCOPED_TRACE(method);
        const auto answer = curl(method, port, "/items");
        EXPECT_EQ(answer.status, 200);
        QString lower = QString::fromStdString(method).toLower();
        EXPECT_EQ(parsed(answer.body), (QJsonObject{{"by", lower}}));
    }
    EXPECT_EQ(curl("PUT", port, "/items/all").status, 200);
    // The path is matched whole and literally.
    for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{{"PUT", "/items"},
                                                                                       {"GET", "/items/all"},
                                                                                       {"GET", "/item"},
                                                                                       {"GET", "/items/"},
                                                                                       {"GET", "/itemsX"},
                                                                                       {"OPTIONS", "/items"}}) {
        SCOPED_TRACE(method + " " + path);
        EXPECT_EQ(curl(method, port, path).status, 404);
    }
    EXPECT_EQ(received().size(), 5u);
}

TEST_F(RestServerTest, PathsAreLiteralsNotPatterns)
{
    const int port = startWith([&](RestServer& s) { s.addGet("/a.b", recording("dot")); });
    EXPECT_EQ(curl("GET", port, "/a.b").status, 200);
    EXPECT_EQ(curl("GET", port, "/aXb").status, 404);
}

TEST_F(RestServerTest, BodiesThatAreNoObjectReachTheHandlerAsAnEmptyObject)
{
    const int port = startWith([&](RestServer& s) {
        s.addPost("/echo", recording("post"));
        s.addGet("/echo", recording("get"));
    });
    for (const std::string body : {"abc", "[1, 2]", "", "42", "{\"a\": ", "null"}) {
        SCOPED_TRACE(body);
        EXPECT_EQ(curl("POST", port, "/echo", body).status, 200);
    }
    EXPECT_EQ(curl("GET", port, "/echo").status, 200);
    EXPECT_EQ(curl("POST", port, "/echo", R"({"a": [1, {"b": "c"}]})").status, 200);
    const auto bodies = received();
    ASSERT_EQ(bodies.size(), 8u);
    for (std::size_t i = 0; i < 7; ++i)
        EXPECT_TRUE(bodies[i].isEmpty()) << i;
    EXPECT_EQ(bodies[7], parsed(R"({"a": [1, {"b": "c"}]})"));
}

TEST_F(RestServerTest, AnEmptyAnswerIsAnEmptyJsonObjectWithStatus200)
{
    const int port =
        startWith([&](RestServer& s) { s.addGet("/empty", [](const QJsonObject&) { return QJsonObject(); }); });
    const auto answer = curl("GET", port, "/empty");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "{}");
}

TEST_F(RestServerTest, WithoutRoutesEveryRequestIsNotFound)
{
    const int port = startWith([](RestServer&) {});
    ASSERT_GT(port, 0);
    EXPECT_EQ(curl("GET", port, "/").status, 404);
    EXPECT_EQ(curl("POST", port, "/anything", "{}").status, 404);
}

TEST_F(RestServerTest, ASecondStartListensAnewAndTheFirstPortGoesQuiet)
{
    const int first = startWith([&](RestServer& s) { s.addGet("/ping", recording("ping")); });
    const int second = thread.run([&] { return server->start(); });
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    EXPECT_NE(first, second);
    EXPECT_EQ(curl("GET", second, "/ping").status, 200);
    const auto old = curl("GET", first, "/ping");
    EXPECT_EQ(old.status, 0);
    EXPECT_EQ(old.exitCode, 7); // connection refused
}

TEST_F(RestServerTest, StopClosesTheListenerAndEmptiesTheTable)
{
    const int port = startWith([&](RestServer& s) { s.addGet("/ping", recording("ping")); });
    EXPECT_TRUE(thread.run([&] { return server->stop(); }));
    EXPECT_EQ(curl("GET", port, "/ping").exitCode, 7);
    const int again = thread.run([&] { return server->start(); });
    ASSERT_GT(again, 0);
    EXPECT_EQ(curl("GET", again, "/ping").status, 404);
    EXPECT_TRUE(received().empty());
}

TEST_F(RestServerTest, AThrowingHandlerAnswers500AndTheServerGoesOn)
{
    const int port = startWith([&](RestServer& s) {
        s.addGet("/throws", [](const QJsonObject&) -> QJsonObject { throw std::runtime_error("out of order"); });
        s.addGet("/ping", recording("ping"));
    });
    test::LogCapture log;
    const auto answer = curl("GET", port, "/throws");
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(parsed(answer.body), (QJsonObject{{"error", "out of order"}}));
    EXPECT_TRUE(log.contains("Handler of /throws failed: out of order", spdlog::level::err));
    EXPECT_EQ(curl("GET", port, "/ping").status, 200);
}

TEST_F(RestServerTest, ARequiredHeaderIsCheckedBeforeAnyHandler)
{
    const int port = startWith([&](RestServer& s) {
        s.requireHeader("X-Zv-Token", "secret");
        s.addPost("/act", recording("act"));
    });
    struct Case
    {
        std::vector<std::string> headers;
        int status;
    };
    for (const Case& c : std::vector<Case>{{{}, 403},
                                           {{"X-Zv-Token: secreT"}, 403},
                                           {{"X-Zv-Token: secret2"}, 403},
                                           {{"X-Zv-Token:"}, 403},
                                           {{"X-Other: secret"}, 403},
                                           {{"x-zv-token: secret"}, 200},
                                           {{"X-Zv-Token: secret"}, 200}}) {
        SCOPED_TRACE(c.headers.empty() ? "none" : c.headers[0]);
        const auto answer = curl("POST", port, "/act", R"({"a": 1})", c.headers);
        EXPECT_EQ(answer.status, c.status);
        if (c.status == 403) {
            EXPECT_EQ(answer.body, "{}");
        }
    }
    EXPECT_EQ(received().size(), 2u);
}

TEST_F(RestServerTest, AsyncRunsOnTheServersThreadAfterTheAnswerOnceTheWholeMillisecondsHavePassed)
{
    using Clock = std::chrono::steady_clock;
    std::mutex done;
    std::condition_variable ran;
    std::optional<Clock::time_point> scheduledAt;
    std::optional<Clock::time_point> ranAt;
    std::atomic<bool> answered{false};
    bool answeredFirst = false;
    QThread* ranOn = nullptr;
    const int port = startWith([&](RestServer& s) {
        s.addPut("/later", [&](const QJsonObject&) {
            std::lock_guard lock(done);
            scheduledAt = Clock::now();
            RestServer::async(
                [&] {
                    std::lock_guard lock(done);
                    ranAt = Clock::now();
                    answeredFirst = answered.load();
                    ranOn = QThread::currentThread();
                    ran.notify_all();
                },
                250.9);
            return QJsonObject();
        });
    });
    RestClient client(static_cast<std::uint16_t>(port));
    EXPECT_TRUE(client.put("/later", QJsonObject(), RestClient::Milliseconds(20000)).has_value());
    answered = true;
    std::unique_lock lock(done);
    ASSERT_TRUE(ran.wait_for(lock, 30s, [&] { return ranAt.has_value(); }));
    EXPECT_GE(*ranAt - *scheduledAt, 250ms);
    EXPECT_TRUE(answeredFirst);
    EXPECT_EQ(ranOn, thread.thread());
}

TEST_F(RestServerTest, AsyncWithoutDelayWaitsForTheNextPassOfTheEventLoop)
{
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> order;
    thread.run([&] {
        RestServer::async([&] {
            std::lock_guard lock(mutex);
            order.push_back("deferred");
            changed.notify_all();
        });
        std::lock_guard lock(mutex);
        order.push_back("caller");
    });
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return order.size() == 2; }));
    EXPECT_EQ(order, (std::vector<std::string>{"caller", "deferred"}));
}

} // namespace
} // namespace zv::networking
