// The reader of request heads and the gate's check of an HTTP server: what a head gives, what is
// refused and with which status, the search for the end that goes on where it stopped, and the
// order of the checks (the token before the length).

#include <networking/HttpRequestHead.h>

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace zv::networking {
namespace {

using Outcome = HttpHeadReading::Outcome;

// 65536 bytes, far above the heads used here, so a case that keeps this default is never refused
// for its size. The tests of the limit pass their own.
constexpr qsizetype LIMIT = 64 * 1024;

HttpHeadReading read(const std::string& text, qsizetype limit = LIMIT)
{
    // The size is passed explicitly so that a NUL inside the text reaches the reader. The view
    // borrows from the string, and callers pass temporaries and look at the result afterwards, so
    // a reading must own the bytes it keeps.
    return readHttpRequestHead(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())), limit);
}

TEST(HttpRequestHeadTest, ACompleteHeadGivesItsLineItsFieldsAndTheLengthOfItsBody)
{
    const std::string head = "POST /api/info?x=1 HTTP/1.0\r\nHost: 127.0.0.1\r\nx-zv-token:  a b \t\r\n"
                             "Content-Length: 0005\r\nEmpty:\r\n\r\n";
    const HttpHeadReading reading = read(head + "hello and more");
    ASSERT_EQ(reading.outcome, Outcome::Complete);
    const HttpRequestHead& parsed = reading.head;
    EXPECT_EQ(parsed.method, "POST");
    EXPECT_EQ(parsed.target, "/api/info?x=1");
    EXPECT_EQ(parsed.version, "HTTP/1.0");
    // The head ends after its blank line, before "hello". The length of the body is the declared
    // one: 0005 gives 5, although 14 bytes follow the head.
    EXPECT_EQ(parsed.headBytes, static_cast<qsizetype>(head.size()));
    EXPECT_EQ(parsed.bodyBytes, 5);
    EXPECT_FALSE(parsed.lengthUnknown);
    ASSERT_EQ(parsed.fields.size(), 4u);
    EXPECT_EQ(parsed.fields[1].first, "x-zv-token");
    // The name is found whatever its case. Spaces and tabs around the value are dropped, the space
    // inside it stays.
    EXPECT_EQ(parsed.field("X-Zv-Token"), QByteArray("a b"));
    // A field that is present without a value gives an empty array, one that is absent gives
    // nullopt. Callers can tell the two apart.
    EXPECT_EQ(parsed.field("empty"), QByteArray());
    EXPECT_EQ(parsed.field("X-Other"), std::nullopt);

    // A field sent twice is looked up as though it were absent, even when both values agree, so
    // that no caller has to pick one. The head itself stays valid, and without a Content-Length
    // its body counts as 0 bytes.
    const HttpHeadReading twice = read("GET / HTTP/1.1\r\nA: 1\r\na: 1\r\n\r\n");
    ASSERT_EQ(twice.outcome, Outcome::Complete);
    EXPECT_EQ(twice.head.field("A"), std::nullopt);
    EXPECT_EQ(twice.head.bodyBytes, 0);

    // A length too large for qint64 is clamped to the maximum instead of wrapping or being refused
    // here. It stays above any smaller body limit it is compared with later.
    const HttpHeadReading huge = read("PUT / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n");
    ASSERT_EQ(huge.outcome, Outcome::Complete);
    EXPECT_EQ(huge.head.bodyBytes, std::numeric_limits<qint64>::max());

    const HttpHeadReading chunked = read("PUT / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n");
    ASSERT_EQ(chunked.outcome, Outcome::Complete);
    EXPECT_TRUE(chunked.head.lengthUnknown);
}

TEST(HttpRequestHeadTest, EachMalformedHeadIsRefusedWithItsStatus)
{
    struct Case
    {
        std::string head;
        int status;
    };
    // A version that is well formed but not supported gives 505, while "HTTP/1.1x" is malformed
    // and gives 400. Content-Length is read more strictly than other fields: tabs around it, a
    // sign or a repetition are refused, even with equal values. The count 29 for the head with a
    // NUL is 16 for the request line, 9 for "Host: a\0b" and 4 for the end; without it the string
    // would stop at the NUL.
    const std::vector<Case> cases = {
        {"\r\n\r\n", 400},
        {"\r\nGET / HTTP/1.1\r\n\r\n", 400},
        {"GET  / HTTP/1.1\r\n\r\n", 400},
        {"GET / HTTP/1.1 \r\n\r\n", 400},
        {"GET /\r\n\r\n", 400},
        {"GET http://127.0.0.1/ HTTP/1.1\r\n\r\n", 400},
        {"G@T / HTTP/1.1\r\n\r\n", 400},
        {std::string("GET /\x01 HTTP/1.1\r\n\r\n"), 400},
        {"GET /\xc3\xa9 HTTP/1.1\r\n\r\n", 400},
        {"GET / HTTP/1.1\nHost: x\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost: x\ry\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost: x\r\n folded\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost : x\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\n: x\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost x\r\n\r\n", 400},
        {std::string("GET / HTTP/1.1\r\nHost: a\0b\r\n\r\n", 29), 400},
        {"GET / HTTP/1.1\r\nContent-Length: 2\r\ncontent-length: 2\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nContent-Length: 1 2\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nContent-Length: +2\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nContent-Length:\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nContent-Length: 5\t\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nContent-Length:\t5\r\n\r\n", 400},
        {"GET / HTTP/1.1x\r\n\r\n", 400},
        {"GET / HTTP/2.0\r\n\r\n", 505},
        {"GET / HTTP/0.9\r\n\r\n", 505},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.head);
        const HttpHeadReading reading = read(c.head);
        EXPECT_EQ(reading.outcome, Outcome::Refused);
        EXPECT_EQ(reading.status, c.status);
    }
}

TEST(HttpRequestHeadTest, AHeadMustEndWithinItsLimit)
{
    // 16 bytes of request line, 5 of field and 4 of line ends make 25. A limit of exactly 25 is
    // enough, and body bytes behind the head do not count towards it.
    const std::string head = "GET / HTTP/1.1\r\nA: 12\r\n\r\n";
    const auto size = static_cast<qsizetype>(head.size());
    EXPECT_EQ(read(head, size).outcome, Outcome::Complete);
    EXPECT_EQ(read(head + "body", size).outcome, Outcome::Complete);
    // All 25 bytes are there, yet with a limit of 24 the head is refused: the limit holds for
    // complete heads as well.
    const HttpHeadReading longer = read(head, size - 1);
    EXPECT_EQ(longer.outcome, Outcome::Refused);
    EXPECT_EQ(longer.status, 431);
    // Short of the limit, a head without its end may still come whole.
    EXPECT_EQ(read(head.substr(0, head.size() - 1), size).outcome, Outcome::Incomplete);
    EXPECT_EQ(read(std::string(static_cast<std::size_t>(size - 1), 'a'), size).outcome, Outcome::Incomplete);
    // Once 25 bytes have come without an end, no end can fit within the limit any more. The reader
    // refuses then instead of waiting on; with 24 bytes it still waits.
    EXPECT_EQ(read(std::string(static_cast<std::size_t>(size), 'a'), size).status, 431);
    EXPECT_EQ(read("").outcome, Outcome::Incomplete);
}

TEST(HttpRequestHeadTest, TheSearchForTheEndGoesOnWhereTheLastOneStopped)
{
    const std::string head = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
    const QByteArrayView whole(head.data(), static_cast<qsizetype>(head.size()));
    // The end is four bytes long and may be split between two arrivals, so a resumed search has to
    // step back a little. With 26 of the 27 bytes checked, the end starts at offset 23; a search
    // from 26 onwards would miss it.
    for (qsizetype checked = 0; checked < whole.size(); ++checked) {
        SCOPED_TRACE(checked);
        EXPECT_EQ(readHttpRequestHead(whole.first(checked), LIMIT).outcome, Outcome::Incomplete);
        const HttpHeadReading reading = readHttpRequestHead(whole, LIMIT, checked);
        ASSERT_EQ(reading.outcome, Outcome::Complete);
        EXPECT_EQ(reading.head.headBytes, whole.size());
    }
}

TEST(HttpRequestHeadTest, TheGateAdmitsTheTokenAndABodyWithinTheLimitAndJudgesTheTokenFirst)
{
    ConnectionLimits limits;
    limits.bodyBytes = 100;
    const QByteArray header = "X-Zv-Token";
    const QByteArray token = "secret";
    const std::string withToken = "POST /a HTTP/1.1\r\nX-Zv-Token: secret\r\n";
    struct Case
    {
        std::string name;
        std::string received;
        QByteArray token;
        GateVerdict::Kind kind;
        int status;          // Refuse
        qint64 requestBytes; // Admit
    };
    // The statuses show the order of the checks: a malformed head gives 400 before the token is
    // looked at, and a wrong token gives 403 before the method (501) or the length (411, 413) is
    // judged. An admitted request counts head and declared body, although the body has not
    // arrived: 38 bytes up to the token, 21 for the length field, 2 for the blank line and 100 of
    // body make 161. An empty expected token switches the token check off.
    const std::vector<Case> cases = {
        {"incomplete", withToken, token, GateVerdict::Kind::Wait, 0, 0},
        {"no body", withToken + "\r\n", token, GateVerdict::Kind::Admit, 0, 40},
        {"a body at the limit", withToken + "Content-Length: 100\r\n\r\n", token, GateVerdict::Kind::Admit, 0, 161},
        {"a body above", withToken + "Content-Length: 101\r\n\r\n", token, GateVerdict::Kind::Refuse, 413, 0},
        {"unknown length", withToken + "Transfer-Encoding: chunked\r\n\r\n", token, GateVerdict::Kind::Refuse, 411, 0},
        {"no token", "POST /a HTTP/1.1\r\n\r\n", token, GateVerdict::Kind::Refuse, 403, 0},
        {"no token, a body above", "POST /a HTTP/1.1\r\nContent-Length: 101\r\n\r\n", token, GateVerdict::Kind::Refuse,
         403, 0},
        {"a longer token", "POST /a HTTP/1.1\r\nX-Zv-Token: secret2\r\n\r\n", token, GateVerdict::Kind::Refuse, 403, 0},
        {"the token twice", withToken + "X-Zv-Token: secret\r\n\r\n", token, GateVerdict::Kind::Refuse, 403, 0},
        {"malformed, no token", "POST /a HTTP/1.1\r\nA : b\r\n\r\n", token, GateVerdict::Kind::Refuse, 400, 0},
        {"no token needed", "POST /a HTTP/1.1\r\n\r\n", QByteArray(), GateVerdict::Kind::Admit, 0, 20},
        {"a method of its own", "BREW /a HTTP/1.1\r\nX-Zv-Token: secret\r\n\r\n", token, GateVerdict::Kind::Refuse, 501,
         0},
        {"a tunnel", "CONNECT /a HTTP/1.1\r\nX-Zv-Token: secret\r\n\r\n", token, GateVerdict::Kind::Refuse, 501, 0},
        {"no token, a method of its own", "BREW /a HTTP/1.1\r\n\r\n", token, GateVerdict::Kind::Refuse, 403, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GateVerdict verdict = httpGateVerdict(
            QByteArrayView(c.received.data(), static_cast<qsizetype>(c.received.size())), 0, limits, header, c.token);
        EXPECT_EQ(verdict.kind, c.kind);
        if (c.kind == GateVerdict::Kind::Admit) {
            EXPECT_EQ(verdict.requestBytes, c.requestBytes);
        }
        if (c.kind == GateVerdict::Kind::Refuse) {
            EXPECT_EQ(verdict.answer, httpClosingAnswer(c.status));
            EXPECT_TRUE(verdict.reason.starts_with(std::to_string(c.status))) << verdict.reason;
            // The reason must not repeat the token, and not a wrong one either: "secret2" contains
            // the searched text too.
            EXPECT_EQ(verdict.reason.find("secret"), std::string::npos);
        }
    }
    // The loop compares against httpClosingAnswer itself, so its exact bytes are pinned here once.
    // The 2 is the length of "{}".
    EXPECT_EQ(httpClosingAnswer(403), "HTTP/1.1 403 Forbidden\r\nContent-Type: application/json\r\nContent-Length: "
                                      "2\r\nConnection: close\r\n\r\n{}");
}

} // namespace
} // namespace zv::networking
