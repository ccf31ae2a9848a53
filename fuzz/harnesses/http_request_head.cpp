// The first bytes of a connection to one of the system's HTTP servers: the reader of request heads
// and the gate's check of the token and the body's length. A head that comes out ends with its
// empty line within the limit, reads the same without what follows it, and holds only what its
// grammar allows; the search for the end, taken up where an earlier one stopped, finds the same;
// the gate admits only the token and a body within the limit, for exactly head and body.

#include "FuzzSupport.h"

#include <networking/HttpRequestHead.h>

#include <algorithm>

namespace {

using zv::fuzz::check;
using zv::networking::ConnectionLimits;
using zv::networking::GateVerdict;
using zv::networking::httpGateVerdict;
using zv::networking::HttpHeadReading;
using zv::networking::readHttpRequestHead;

bool clean(const QByteArray& text)
{
    return std::none_of(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

void readWithin(QByteArrayView input, qsizetype limit)
{
    const HttpHeadReading reading = readHttpRequestHead(input, limit);
    // Where an earlier call found the head incomplete, a later one takes up the search.
    const qsizetype half = input.size() / 2;
    if (readHttpRequestHead(input.first(half), limit).outcome == HttpHeadReading::Outcome::Incomplete) {
        const HttpHeadReading resumed = readHttpRequestHead(input, limit, half);
        check(resumed.outcome == reading.outcome && resumed.status == reading.status
                  && resumed.head.headBytes == reading.head.headBytes,
              "a resumed search differs");
    }
    switch (reading.outcome) {
    case HttpHeadReading::Outcome::Incomplete:
        check(input.size() < limit && input.indexOf("\r\n\r\n") < 0, "an ended head is incomplete");
        return;
    case HttpHeadReading::Outcome::Refused:
        check(reading.status == 400 || reading.status == 431 || reading.status == 505, "an unknown status");
        return;
    case HttpHeadReading::Outcome::Complete:
        break;
    }
    const auto& head = reading.head;
    check(head.headBytes <= limit && head.headBytes <= input.size(), "a head beyond its limit");
    check(input.first(head.headBytes).endsWith("\r\n\r\n")
              && input.first(head.headBytes).indexOf("\r\n\r\n") == head.headBytes - 4,
          "a head that does not end at its first empty line");
    check(!head.method.isEmpty() && head.target.startsWith('/') && clean(head.method) && clean(head.target)
              && !head.target.contains(' '),
          "a malformed request line came out");
    check(head.version == "HTTP/1.1" || head.version == "HTTP/1.0", "another version came out");
    check(head.bodyBytes >= 0, "a negative length");
    for (const auto& [name, value] : head.fields) {
        check(!name.isEmpty() && clean(name) && !name.contains(':') && !name.contains(' '), "a malformed name");
        check(clean(value) && !value.startsWith(' ') && !value.endsWith(' ') && !value.startsWith('\t')
                  && !value.endsWith('\t'),
              "a malformed value");
    }
    const HttpHeadReading alone = readHttpRequestHead(input.first(head.headBytes), limit);
    check(alone.outcome == HttpHeadReading::Outcome::Complete && alone.head.headBytes == head.headBytes
              && alone.head.fields == head.fields && alone.head.bodyBytes == head.bodyBytes,
          "the head depends on what follows it");
}

void judge(QByteArrayView input, const ConnectionLimits& limits)
{
    const QByteArray header = "X-Zv-Token";
    const QByteArray token = "secret";
    const GateVerdict verdict = httpGateVerdict(input, 0, limits, header, token);
    const HttpHeadReading reading = readHttpRequestHead(input, limits.headBytes);
    switch (verdict.kind) {
    case GateVerdict::Kind::Wait:
        check(reading.outcome == HttpHeadReading::Outcome::Incomplete, "the gate waits for a head that ended");
        return;
    case GateVerdict::Kind::Refuse:
        check(verdict.answer.startsWith("HTTP/1.1 ") && verdict.answer.endsWith("\r\n\r\n{}"), "a malformed refusal");
        check(!verdict.reason.empty() && verdict.reason.find("secret") == std::string::npos,
              "the reason tells too much");
        return;
    case GateVerdict::Kind::Admit:
        break;
    }
    const auto& method = reading.head.method;
    check(reading.outcome == HttpHeadReading::Outcome::Complete && reading.head.field(header) == token
              && !reading.head.lengthUnknown && reading.head.bodyBytes <= limits.bodyBytes
              && (method == "GET" || method == "HEAD" || method == "POST" || method == "PUT" || method == "DELETE"
                  || method == "OPTIONS" || method == "TRACE" || method == "PATCH"),
          "the gate admits what it should refuse");
    check(verdict.requestBytes == reading.head.headBytes + reading.head.bodyBytes, "the gate admits another length");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes = zv::fuzz::bytes(data, size);
    const QByteArrayView input(bytes);
    ConnectionLimits small;
    small.headBytes = 256;
    small.bodyBytes = 64;
    for (const ConnectionLimits& limits : {ConnectionLimits(), small}) {
        readWithin(input, limits.headBytes);
        judge(input, limits);
    }
    return 0;
}
