// The REST server against curl and plain sockets: routes by path and method, bodies as objects,
// restarts, stop, deferred work, the required header, and the limits its gate holds a request to
// before reading it.

#include "Curl.h"
#include "RawClient.h"
#include <testsupport/ServerThread.h>

#include <networking/RestClient.h>
#include <networking/RestServer.h>

#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>

#include <QEventLoop>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>

namespace zv::networking {
namespace {

using namespace std::chrono_literals;
using test::curl;
using test::RawClient;

// A whole header line without its line end, as curl takes it. Raw requests must add "\r\n"
// themselves.
const std::string TOKEN_HEADER = "X-Zv-Token: secret";

// Text that is no JSON object gives an empty object, so a comparison with a filled one fails
// instead of throwing.
QJsonObject parsed(const std::string& body)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(body)).object();
}

// Holds a server that is built, started and destroyed on a thread of its own while the test body
// talks to it from outside as a client. Handlers made by recording() store what they get in
// bodies, which the test reads through received(), both under the mutex.
class RestServerTest : public ::testing::Test
{
protected:
    ~RestServerTest() override
    {
        // The server goes on the thread it was built on, as Qt objects with sockets and timers
        // require. This also happens before any member is destroyed, so no handler can touch
        // bodies or the mutex after their end.
        thread.run([this] { server.reset(); });
    }

    /// Builds the server on its thread with the routes that add registers, and starts it.
    int startWith(const std::function<void(RestServer&)>& add)
    {
        // Capturing by reference is enough because run() returns the port, and so only comes back
        // once the routes are registered and the server has started.
        return thread.run([&] {
            server = std::make_unique<RestServer>();
            add(*server);
            return server->start();
        });
    }

    /// A handler that keeps the bodies it gets and answers {"by": name}.
    RestServer::Handler recording(const QString& name)
    {
        // The name is copied since the handler outlives this call. The pointer to the fixture
        // stays valid because the destructor drops the server first.
        return [this, name](const QJsonObject& body) {
            std::lock_guard lock(mutex);
            bodies.push_back(body);
            return QJsonObject{{"by", name}};
        };
    }

    std::vector<QJsonObject> received()
    {
        // Returns a copy made under the lock, so the test can go through it while handlers go on
        // adding.
        std::lock_guard lock(mutex);
        return bodies;
    }

    // Declared first and therefore destroyed last: the server pointer must not outlive the thread
    // its server belongs to.
    test::ServerThread thread;
    std::unique_ptr<RestServer> server;
    std::mutex mutex;
    std::vector<QJsonObject> bodies;
};

// Four methods share one path and PUT has another, so an answer shows whether the server looked at
// both the method and the path.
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
        // Each handler was registered under its method in lower case, so the answer names the
        // handler that ran.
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
    // Four requests from the loop and one PUT. The six that got 404 reached no handler.
    EXPECT_EQ(received().size(), 5u);
}

// Read as a regular expression, the dot would match any character and "/aXb" would reach the
// handler.
TEST_F(RestServerTest, PathsAreLiteralsNotPatterns)
{
    const int port = startWith([&](RestServer& s) { s.addGet("/a.b", recording("dot")); });
    EXPECT_EQ(curl("GET", port, "/a.b").status, 200);
    EXPECT_EQ(curl("GET", port, "/aXb").status, 404);
}

// A body that cannot be read as an object is no error for the server: the handler still runs, with
// nothing in its argument.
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
    // Entries 0 to 5 are the six POST bodies above and entry 6 is the GET without a body. Entry 7
    // is the only real object and must arrive with its nesting intact.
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
    // Compared as text, because parsed() would also give an empty object for an empty body.
    EXPECT_EQ(answer.body, "{}");
}

// A server without routes still listens: the 404 has to come from the server, whereas a refused
// connection would give status 0.
TEST_F(RestServerTest, WithoutRoutesEveryRequestIsNotFound)
{
    const int port = startWith([](RestServer&) {});
    ASSERT_GT(port, 0);
    EXPECT_EQ(curl("GET", port, "/").status, 404);
    EXPECT_EQ(curl("POST", port, "/anything", "{}").status, 404);
}

// start() is called again without stop() in between. The routes survive this, unlike after stop(),
// and only the port changes.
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

// After the restart the answer is 404 and not a refused connection: the listener is back, but the
// routes registered before stop() are gone and would have to be added again.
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

// The text of the exception goes to both the client and the log, where the path is named as well.
// The second request shows that the exception did not end the server's event loop.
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
    // The header lines sent with a request, none if empty, and the status expected for them.
    struct Case
    {
        std::vector<std::string> headers;
        int status;
    };
    // The value must match exactly: another case in the last letter or one more character is
    // refused. The name of the header is compared without regard to case, so "x-zv-token" passes.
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
    // Only the two accepted cases got as far as the handler.
    EXPECT_EQ(received().size(), 2u);
}

/// A request to "/act" with the given fields and body, as sent on the wire.
std::string request(const std::string& fields, const std::string& body = std::string())
{
    // The fields must bring their own line ends, because the "\r\n" added here is the empty line
    // that ends the head. With "Content-Length: 2\r\n" and "{}" the result is a complete request.
    return "POST /act HTTP/1.1\r\nHost: 127.0.0.1\r\n" + fields + "\r\n" + body;
}

// The clients send a head that announces a body, or one that never ends, and then only wait. An
// answer can therefore come only from a server that decides on the head alone.
TEST_F(RestServerTest, ARefusedHeadIsAnsweredAndClosedWithoutWaitingForItsBody)
{
    const int port = startWith([&](RestServer& s) {
        s.requireHeader("X-Zv-Token", "secret");
        s.addPost("/act", recording("act"));
    });
    std::string manyFields;
    // One field line is 16 bytes, so 4096 rounds give exactly 64 KiB. With the request line in
    // front and the cut below, the text ends before the empty line that would close the head.
    while (manyFields.size() < 64 * 1024)
        manyFields += "X-Field: value\r\n";
    struct Case
    {
        const char* name;
        std::string sent;
        int status;
    };
    // The order of the checks shows in the first case: it announces 100 MiB, yet gets 403 for the
    // missing token and not 413. 1048577 is 1024 * 1024 + 1, one byte over the limit. A correct
    // token given twice is refused like a wrong one.
    const std::vector<Case> cases = {
        {"no token", request("Content-Length: 104857600\r\n"), 403},
        {"a wrong token", request("X-Zv-Token: secreT\r\nContent-Length: 100\r\n"), 403},
        {"the token twice", request(TOKEN_HEADER + "\r\n" + TOKEN_HEADER + "\r\nContent-Length: 100\r\n"), 403},
        {"a body above the limit", request(TOKEN_HEADER + "\r\nContent-Length: 1048577\r\n"), 413},
        {"a body of unknown length", request(TOKEN_HEADER + "\r\nTransfer-Encoding: chunked\r\n"), 411},
        {"a malformed length", request(TOKEN_HEADER + "\r\nContent-Length: 12abc\r\n"), 400},
        {"two lengths", request(TOKEN_HEADER + "\r\nContent-Length: 2\r\nContent-Length: 3\r\n"), 400},
        {"a folded line", request(TOKEN_HEADER + "\r\nX-Folded: a\r\n b\r\nContent-Length: 2\r\n"), 400},
        {"another version", "POST /act HTTP/2.0\r\n" + TOKEN_HEADER + "\r\nContent-Length: 2\r\n\r\n", 505},
        {"a method of its own", "BREW /act HTTP/1.1\r\n" + TOKEN_HEADER + "\r\nContent-Length: 2\r\n\r\n", 501},
        // Exactly the limit, without the end: more would be refused unread.
        {"header fields of 64 KiB",
         ("POST /act HTTP/1.1\r\n" + TOKEN_HEADER + "\r\n" + manyFields).substr(0, 64 * 1024), 431},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(port);
        // True only means that the kernel took the bytes, not that the server has read them.
        ASSERT_TRUE(client.send(c.sent));
        const RawClient::Received answer = client.readUntilClosed(30s);
        EXPECT_TRUE(answer.closed);
        EXPECT_EQ(test::answerStatus(answer.bytes), c.status) << answer.bytes.substr(0, 200);
        // The answer ends with an empty line and an empty object, so a refusal has the same kind
        // of body as any other answer.
        EXPECT_TRUE(answer.bytes.ends_with("\r\n\r\n{}")) << answer.bytes.substr(0, 200);
    }
    EXPECT_TRUE(received().empty());
}

// The sender goes on writing after its request is refused. Once the server closes, a send fails
// and stream() reports the connection as broken. If the server read everything or merely stopped
// reading, broken would stay false.
TEST_F(RestServerTest, ARefusedRequestIsClosedLongBeforeItsSenderIsDone)
{
    const int port = startWith([&](RestServer& s) {
        s.requireHeader("X-Zv-Token", "secret");
        s.addPost("/act", recording("act"));
    });
    // Whatever the kernel holds of the connection, and the server's own limit, are far less.
    const std::uint64_t held = test::kernelBufferBytes() + 64 * 1024;
    // Four times what can be in transit, so the bytes cannot all vanish into buffers. If the
    // kernel's limits cannot be read, 32 MiB stand in for each, which makes held 64 MiB plus 64
    // KiB and the length 256 MiB plus 256 KiB.
    const std::uint64_t length = 4 * held;
    struct Case
    {
        const char* name;
        std::string prefix;
    };
    // In the last case the fill bytes lengthen the value of X-Long, so the head itself never ends
    // and there is no announced length to judge by.
    const std::vector<Case> cases = {
        {"a body without the token", request("Content-Length: " + std::to_string(length) + "\r\n")},
        {"a body above the limit", request(TOKEN_HEADER + "\r\nContent-Length: " + std::to_string(length) + "\r\n")},
        {"a header line without end", "POST /act HTTP/1.1\r\n" + TOKEN_HEADER + "\r\nX-Long: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(port);
        const RawClient::Streamed streamed = client.stream(c.prefix, length, 'a', 120s);
        EXPECT_TRUE(streamed.broken);
        // Fewer bytes than held left the client, so the server closed without reading the bulk of
        // the request.
        EXPECT_LT(streamed.sent, held);
    }
    EXPECT_TRUE(received().empty());
}

TEST_F(RestServerTest, ARequestWithTheTokenAndABodyAtTheLimitReachesItsHandlerWhole)
{
    const int port = startWith([&](RestServer& s) {
        s.requireHeader("X-Zv-Token", "secret");
        s.addPost("/act", recording("act"));
    });
    // The frame {"a": ""} takes 9 bytes, so the text is 1048567 characters and the whole body
    // exactly 1048576, the largest size accepted. One byte more is the 413 case of the refused
    // heads.
    const std::string text(1024 * 1024 - std::string(R"({"a": ""})").size(), 'x');
    test::TemporaryDir dir;
    const auto body = dir.writeFile("body.json", R"({"a": ")" + text + R"("})");
    // The leading @ makes curl read the body from the file.
    const auto answer = curl("POST", port, "/act", "@" + body.string(), {TOKEN_HEADER});
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(parsed(answer.body), (QJsonObject{{"by", "act"}}));
    const auto bodies = received();
    ASSERT_EQ(bodies.size(), 1u);
    // Comparing the length of the text shows that nothing was cut off at the limit.
    EXPECT_EQ(bodies[0].value("a").toString().size(), static_cast<qsizetype>(text.size()));
}

// The time limit covers every stage of arrival: a connection that sends nothing, a broken request
// line, a head without its end, and a body with 4 of its 10 bytes. Each gets 408.
TEST_F(RestServerTest, AHalfSentRequestIsClosedOnceItsTimeIsUp)
{
    ConnectionLimits limits;
    limits.requestTime = 300ms;
    const int port = startWith([&](RestServer& s) {
        s.setLimits(limits);
        s.requireHeader("X-Zv-Token", "secret");
        s.addPost("/act", recording("act"));
    });
    const std::vector<std::string> parts = {
        "",
        "POS",
        "POST /act HTTP/1.1\r\n" + TOKEN_HEADER + "\r\n",
        request(TOKEN_HEADER + "\r\nContent-Length: 10\r\n", "{\"a\""),
    };
    // Taken before the first connection, so the time measured below cannot come out shorter than
    // any one client's wait.
    const auto start = RawClient::Clock::now();
    std::vector<std::unique_ptr<RawClient>> clients;
    // All clients are connected before the first is read, so their time limits run side by side.
    for (const std::string& part : parts) {
        clients.push_back(std::make_unique<RawClient>(port));
        ASSERT_TRUE(clients.back()->send(part));
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
        SCOPED_TRACE(parts[i]);
        const RawClient::Received answer = clients[i]->readUntilClosed(30s);
        EXPECT_TRUE(answer.closed);
        EXPECT_EQ(test::answerStatus(answer.bytes), 408);
    }
    EXPECT_GE(RawClient::Clock::now() - start, limits.requestTime);
    // The expired connections have not used up the server: a complete request is still served, and
    // it is the only one to reach the handler.
    EXPECT_EQ(curl("POST", port, "/act", "{}", {TOKEN_HEADER}).status, 200);
    EXPECT_EQ(received().size(), 1u);
}

/// A connection still sending its request keeps its place until its own time is up: a newcomer
/// beyond the limit waits for a place instead of closing it, and takes the first that comes free.
TEST_F(RestServerTest, BeyondTheLimitANewcomerWaitsAndNoConnectionStillArrivingIsClosedForIt)
{
    ConnectionLimits limits;
    limits.connections = 2;
    limits.requestTime = 120s; // only the number of connections holds any back here
    const int port = startWith([&](RestServer& s) {
        s.setLimits(limits);
        s.requireHeader("X-Zv-Token", "secret");
        s.addPost("/act", recording("act"));
    });
    // These two take both places and stay there, since a request line alone leaves the head
    // unfinished.
    RawClient oldest(port);
    ASSERT_TRUE(oldest.send("POST /act HTTP/1.1\r\n"));
    auto newer = std::make_unique<RawClient>(port);
    ASSERT_TRUE(newer->send("POST /act HTTP/1.1\r\n"));
    RawClient newcomer(port);
    // The send succeeds even though no place is free, because the kernel completes the connection
    // and buffers the bytes until the server reads them.
    ASSERT_TRUE(newcomer.send(request(TOKEN_HEADER + "\r\nContent-Length: 8\r\n", R"({"a": 1})")));
    // The newer one gives its place up: the newcomer takes it and is served.
    newer.reset();
    // This returns early only because the server closes the connection after its answer. Otherwise
    // it would wait the full 30 seconds.
    const RawClient::Received answer = newcomer.readUntilClosed(30s);
    EXPECT_TRUE(answer.closed);
    EXPECT_EQ(test::answerStatus(answer.bytes), 200);
    EXPECT_EQ(received().size(), 1u);
    // Checked after the newcomer was served, when any closing on its behalf would already have
    // happened.
    EXPECT_FALSE(oldest.closedByNow()) << "the oldest was closed for the newcomer";
}

/// Many more clients at once than there are places, each connecting first and then sending its
/// whole request: those beyond the places wait for one, and every request is served.
TEST_F(RestServerTest, TenTimesAsManyClientsAsPlacesAreAllServedInTheirTime)
{
    // Four places for forty clients. The time limit is long, so that waiting for a place does not
    // end in a refusal.
    ConnectionLimits limits;
    limits.connections = 4;
    limits.requestTime = 60s;
    const int port = startWith([&](RestServer& s) {
        s.setLimits(limits);
        s.requireHeader("X-Zv-Token", "secret");
        s.addPost("/act", recording("act"));
    });
    const int clients = 10 * limits.connections;
    std::vector<std::unique_ptr<RawClient>> connected;
    // All connections exist before any request is sent, so places can be taken by clients that are
    // still silent.
    for (int i = 0; i < clients; ++i)
        connected.push_back(std::make_unique<RawClient>(port));
    for (int i = 0; i < clients; ++i) {
        // The number in the body identifies the client later on. The length is computed because it
        // varies: 8 bytes for 7, but 9 for 12.
        const std::string body = "{\"n\": " + std::to_string(i) + "}";
        ASSERT_TRUE(connected[static_cast<std::size_t>(i)]->send(
            request(TOKEN_HEADER + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n", body)))
            << i;
    }
    int served = 0;
    for (int i = 0; i < clients; ++i) {
        // Reading one after another is enough: the answers to later clients wait in their sockets.
        const RawClient::Received answer = connected[static_cast<std::size_t>(i)]->readUntilClosed(30s);
        EXPECT_EQ(test::answerStatus(answer.bytes), 200) << i;
        served += test::answerStatus(answer.bytes) == 200 ? 1 : 0;
    }
    EXPECT_EQ(served, clients);
    std::vector<int> numbers;
    for (const QJsonObject& body : received())
        numbers.push_back(body.value("n").toInt(-1));
    // Sorted because the order of handling is not fixed. Compared with 0 to 39, a lost request
    // leaves a gap and a repeated one a double.
    std::sort(numbers.begin(), numbers.end());
    std::vector<int> expected(static_cast<std::size_t>(clients));
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(numbers, expected) << "each request reached its handler once";
}

/// A newcomer that finds every place taken by connections past their head waits, unread, for a
/// place: it is refused with 503 once its request's time is up, and served when a place comes free
/// in time.
TEST_F(RestServerTest, WhenEveryConnectionIsPastItsHeadANewOneWaitsForAPlaceUntilItsTimeIsUp)
{
    ConnectionLimits limits;
    limits.connections = 2;
    limits.requestTime = 1s;
    // Guards holding and hides the fixture's mutex of the same name, which the recording handler
    // goes on using for bodies.
    std::mutex mutex;
    std::condition_variable changed;
    int holding = 0;
    // Atomic because the test sets it while the timer on the server's thread reads it.
    std::atomic<bool> release{false};
    const int port = startWith([&](RestServer& s) {
        s.setLimits(limits);
        s.requireHeader("X-Zv-Token", "secret");
        s.addPost("/act", recording("act"));
        // Answers once released, with the event loop running meanwhile, as a dialog would.
        s.addPost("/hold", [&](const QJsonObject&) {
            {
                // The lock ends with this block, before the loop starts. Kept any longer, it would
                // stop the test from seeing the new count and the second held request from raising
                // it.
                std::lock_guard lock(mutex);
                ++holding;
                changed.notify_all();
            }
            // The inner loop keeps the server's thread handling events, so the second held request
            // starts inside the first one's loop. The outer handler can return only after the
            // inner one, and one flag ends both.
            QEventLoop loop;
            QTimer check;
            QObject::connect(&check, &QTimer::timeout, &loop, [&] {
                if (release)
                    loop.quit();
            });
            check.start(5);
            loop.exec();
            return QJsonObject();
        });
    });
    // Declared before the guard, and so destroyed after it. Futures from std::async wait in their
    // destructor, so the release must come first or a failed assertion would hang here.
    std::vector<std::future<test::CurlAnswer>> held;
    // Whatever happens below, the held requests end before the test does.
    const auto releasing = qScopeGuard([&] { release = true; });
    for (int i = 0; i < limits.connections; ++i) {
        held.push_back(
            std::async(std::launch::async, [&] { return curl("POST", port, "/hold", "{}", {TOKEN_HEADER}); }));
        // Waits until this request is inside its handler before the next one starts, so both
        // places are surely taken when the loop ends.
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return holding == i + 1; }));
    }
    const auto start = RawClient::Clock::now();
    RawClient refused(port);
    ASSERT_TRUE(refused.send(request(TOKEN_HEADER + "\r\nContent-Length: 2\r\n", "{}")));
    const RawClient::Received answer = refused.readUntilClosed(30s);
    EXPECT_TRUE(answer.closed);
    EXPECT_EQ(test::answerStatus(answer.bytes), 503);
    // The 503 must not come early: the newcomer is entitled to wait its full request time for a
    // place.
    EXPECT_GE(RawClient::Clock::now() - start, limits.requestTime);

    RawClient served(port);
    ASSERT_TRUE(served.send(request(TOKEN_HEADER + "\r\nContent-Length: 2\r\n", "{}")));
    // No place is free yet, and the complete request must be left waiting rather than refused. The
    // release follows at once, well within the one second allowed.
    EXPECT_FALSE(served.closedByNow());
    release = true;
    for (auto& answered : held)
        EXPECT_EQ(answered.get().status, 200);
    const RawClient::Received later = served.readUntilClosed(30s);
    EXPECT_TRUE(later.closed);
    EXPECT_EQ(test::answerStatus(later.bytes), 200);
    // Only the client served after the release reached "/act"; the refused one did not.
    EXPECT_EQ(received().size(), 1u);
}

/// More token holders at once than there are places: the server is held up while they all
/// connect and send their whole request, then finds them all at once. Every request is read
/// before any place is given away, and those beyond the places wait for one: all are served.
TEST_F(RestServerTest, FiftyTokenHoldersAtOnceAreAllServed)
{
    constexpr int CLIENTS = 50;
    // The test means something only while the default limit is below the number of clients.
    // Raising that default to 50 or more fails here instead of passing without any waiting.
    ASSERT_GT(CLIENTS, ConnectionLimits{}.connections);
    const int port = startWith([&](RestServer& s) {
        s.requireHeader("X-Zv-Token", "secret");
        s.addPost("/act", recording("act"));
    });
    std::promise<void> connected;
    std::shared_future<void> allConnected = connected.get_future().share();
    // Set from inside the server's thread, which proves that the thread is really held up before
    // the first client connects.
    std::promise<void> stalled;
    // run() blocks until its function is done, so it is called from another thread. Called
    // directly, it would stop the test before it could connect the clients it waits for.
    auto holdUp = std::async(std::launch::async, [&] {
        thread.run([&] {
            stalled.set_value();
            allConnected.wait();
        });
    });
    // Whatever happens below, the server's thread goes on before the test ends.
    auto releasing = qScopeGuard([&] { connected.set_value(); });
    ASSERT_EQ(stalled.get_future().wait_for(30s), std::future_status::ready);

    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < CLIENTS; ++i) {
        // Connecting and sending work without the server's thread, as the kernel accepts the
        // connection and keeps the bytes.
        clients.push_back(std::make_unique<RawClient>(port));
        const std::string body = "{\"n\": " + std::to_string(i) + "}";
        ASSERT_TRUE(clients.back()->send(
            request(TOKEN_HEADER + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n", body)))
            << i;
    }
    // The guard must be dismissed first: setting the same promise a second time throws.
    releasing.dismiss();
    connected.set_value();
    // Returns once the server's thread is free again, and passes on an exception from the hold-up
    // if there was one.
    holdUp.get();

    int served = 0;
    for (int i = 0; i < CLIENTS; ++i) {
        const RawClient::Received answer = clients[static_cast<std::size_t>(i)]->readUntilClosed(30s);
        EXPECT_TRUE(answer.closed) << i;
        EXPECT_EQ(test::answerStatus(answer.bytes), 200) << i;
        served += test::answerStatus(answer.bytes) == 200 ? 1 : 0;
    }
    EXPECT_EQ(served, CLIENTS);
    std::vector<int> numbers;
    for (const QJsonObject& body : received())
        numbers.push_back(body.value("n").toInt(-1));
    // As the order of service is open, the sorted numbers are compared with 0 to 49, which finds
    // both lost and repeated requests.
    std::sort(numbers.begin(), numbers.end());
    std::vector<int> expected(CLIENTS);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(numbers, expected) << "each request reached its handler once";
}

TEST_F(RestServerTest, AsyncRunsOnTheServersThreadAfterTheAnswerOnceTheWholeMillisecondsHavePassed)
{
    using Clock = std::chrono::steady_clock;
    // Guards the values that the deferred function writes on the server's thread and the test
    // reads.
    std::mutex done;
    std::condition_variable ran;
    std::optional<Clock::time_point> scheduledAt;
    std::optional<Clock::time_point> ranAt;
    std::atomic<bool> answered{false};
    bool answeredFirst = false;
    QThread* ranOn = nullptr;
    const int port = startWith([&](RestServer& s) {
        s.addPut("/later", [&](const QJsonObject&) {
            // Held until the handler returns. The deferred function takes the same lock, so it can
            // do its work only after the handler has finished.
            std::lock_guard lock(done);
            scheduledAt = Clock::now();
            // The delay of 250.9 counts as 250 whole milliseconds, which is the lower bound
            // checked at the end.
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
    // Set once the client has its answer in hand. The delay gives it the time to do so before the
    // deferred function reads the flag.
    answered = true;
    std::unique_lock lock(done);
    // The predicate also covers a function that ran before the wait began, whose notification
    // would otherwise be missed.
    ASSERT_TRUE(ran.wait_for(lock, 30s, [&] { return ranAt.has_value(); }));
    EXPECT_GE(*ranAt - *scheduledAt, 250ms);
    EXPECT_TRUE(answeredFirst);
    EXPECT_EQ(ranOn, thread.thread());
}

// Without a delay the function must still not run inside async() itself, so that a caller can
// finish its own work first.
TEST_F(RestServerTest, AsyncWithoutDelayWaitsForTheNextPassOfTheEventLoop)
{
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> order;
    thread.run([&] {
        // Called before the caller takes the lock, so a function run on the spot would not block
        // but put "deferred" first, and the comparison of the order would show it.
        RestServer::async([&] {
            std::lock_guard lock(mutex);
            order.push_back("deferred");
            changed.notify_all();
        });
        std::lock_guard lock(mutex);
        order.push_back("caller");
    });
    std::unique_lock lock(mutex);
    // The deferred entry arrives after run() has returned, so the test has to wait for the second
    // one before it compares.
    ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return order.size() == 2; }));
    EXPECT_EQ(order, (std::vector<std::string>{"caller", "deferred"}));
}

} // namespace
} // namespace zv::networking
