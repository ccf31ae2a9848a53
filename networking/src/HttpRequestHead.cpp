/*
 * Reads the head of an HTTP request out of the bytes received so far and decides whether the
 * connection waits, is refused or is admitted. httpGateVerdict is the entry: it has
 * readHttpRequestHead find and parse the head, then applies the token, method and length rules,
 * and turns a failure into a verdict with a ready answer. Parsing is strict: whatever two readers
 * could understand differently is refused rather than repaired. Nothing is kept between calls; the
 * caller passes all bytes again and says how many were already checked.
 */
#include "networking/HttpRequestHead.h"

#include "Secrets.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>
#include <string>
#include <string_view>

namespace zv::networking {

namespace {

constexpr QByteArrayView LINE_END("\r\n");
constexpr QByteArrayView HEAD_END("\r\n\r\n");

bool isTokenCharacter(char c)
{
    constexpr std::string_view OTHERS = "!#$%&'*+-.^_`|~";
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')
           || OTHERS.find(c) != std::string_view::npos;
}

bool isToken(QByteArrayView text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), isTokenCharacter);
}

/// Visible ASCII: no blank, no control, nothing a reader could decode otherwise.
bool isTarget(QByteArrayView text)
{
    return text.startsWith('/') && std::all_of(text.begin(), text.end(), [](char c) {
               const auto byte = static_cast<unsigned char>(c);
               return byte > 0x20 && byte < 0x7f;
           });
}

/// Visible characters, blanks and bytes above ASCII; no control but the tab.
bool isFieldValue(QByteArrayView text)
{
    return std::all_of(text.begin(), text.end(), [](char c) {
        // Where char is signed, bytes above ASCII are negative and would fail the comparison with
        // 0x20 without this cast.
        const auto byte = static_cast<unsigned char>(c);
        return byte == '\t' || (byte >= 0x20 && byte != 0x7f);
    });
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

QByteArrayView withoutBlanks(QByteArrayView text)
{
    while (!text.isEmpty() && isBlank(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && isBlank(text.back()))
        text.chop(1);
    return text;
}

bool sameName(QByteArrayView a, QByteArrayView b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // Folds ASCII letters only, so the result does not depend on the locale.
               const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

/// The decimal digits as a count, the largest qint64 when they say more; nothing for anything else.
std::optional<qint64> length(QByteArrayView digits)
{
    if (digits.isEmpty())
        return std::nullopt;
    constexpr qint64 MOST = std::numeric_limits<qint64>::max();
    qint64 value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const int digit = c - '0';
        // Saturates instead of overflowing. With 922337203685477580 read so far, a 7 still fits
        // and gives exactly MOST, while an 8 exceeds the bound and gives MOST. Once there, the
        // value stays, but later characters are still checked to be digits.
        value = value > (MOST - digit) / 10 ? MOST : value * 10 + digit;
    }
    return value;
}

/// Those of HTTP's own that a server can route (CONNECT asks for a tunnel instead).
bool isHttpMethod(QByteArrayView method)
{
    // The comparison is case-sensitive, so "get" is not among them and ends as 501.
    constexpr std::array<std::string_view, 8> METHODS = {"GET",    "HEAD",    "POST",  "PUT",
                                                         "DELETE", "OPTIONS", "TRACE", "PATCH"};
    return std::find(METHODS.begin(), METHODS.end(), std::string_view(method.data(), method.size())) != METHODS.end();
}

HttpHeadReading refused(int status, const char* reason)
{
    HttpHeadReading reading;
    reading.outcome = HttpHeadReading::Outcome::Refused;
    reading.status = status;
    reading.reason = reason;
    return reading;
}

const char* statusText(int status)
{
    switch (status) {
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 408:
        return "Request Timeout";
    case 411:
        return "Length Required";
    case 413:
        return "Content Too Large";
    case 431:
        return "Request Header Fields Too Large";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return "Error";
    }
}

GateVerdict refusal(int status, std::string reason)
{
    // The peer gets only the status and an empty object; the reason, such as "403, no valid
    // token", is for the log.
    GateVerdict verdict;
    verdict.kind = GateVerdict::Kind::Refuse;
    verdict.answer = httpClosingAnswer(status);
    verdict.reason = std::to_string(status) + ", " + reason;
    return verdict;
}

} // namespace

std::optional<QByteArray> HttpRequestHead::field(QByteArrayView name) const
{
    std::optional<QByteArray> value;
    for (const auto& [fieldName, fieldValue] : fields) {
        if (!sameName(fieldName, name))
            continue;
        // A repeated field gives nothing, just like a missing one, so no caller has to choose
        // between two values. A token header sent twice is therefore answered 403.
        if (value)
            return std::nullopt;
        value = fieldValue;
    }
    return value;
}

HttpHeadReading readHttpRequestHead(QByteArrayView received, qsizetype headLimit, qsizetype checked)
{
    // Only the first headLimit bytes are searched: a head that ends beyond them is refused even
    // when it has arrived whole.
    const QByteArrayView window = received.first(std::min(received.size(), headLimit));
    // The end may straddle what the earlier call saw.
    const qsizetype from = std::clamp<qsizetype>(checked - (HEAD_END.size() - 1), 0, window.size());
    const qsizetype end = window.indexOf(HEAD_END, from);
    if (end < 0)
        return received.size() >= headLimit ? refused(431, "a head longer than its limit") : HttpHeadReading();

    HttpHeadReading reading;
    HttpRequestHead& head = reading.head;
    head.headBytes = end + HEAD_END.size();
    // Keeps the line end of the last line but not the blank line, so each search for a line end
    // below succeeds. For "GET / HTTP/1.1", "A: b" and the blank line, end is 20, headBytes 24 and
    // text 22 bytes long.
    const QByteArrayView text = window.first(end + LINE_END.size());
    std::optional<QByteArrayView> contentLength;
    bool first = true;
    for (qsizetype start = 0; start < text.size();) {
        const qsizetype lineEnd = text.indexOf(LINE_END, start);
        const QByteArrayView line = text.sliced(start, lineEnd - start);
        start = lineEnd + LINE_END.size();
        // Some readers take a lone LF as a line end and would see other fields than this one.
        if (line.contains('\r') || line.contains('\n'))
            return refused(400, "a lone CR or LF");
        if (first) {
            first = false;
            const qsizetype space = line.indexOf(' ');
            const qsizetype secondSpace = space < 0 ? -1 : line.indexOf(' ', space + 1);
            // Exactly two spaces are allowed. "GET /a HTTP/1.1" has them at 3 and 6, which makes
            // the target two bytes long.
            if (secondSpace < 0 || line.indexOf(' ', secondSpace + 1) >= 0)
                return refused(400, "a malformed request line");
            const QByteArrayView method = line.first(space);
            const QByteArrayView target = line.sliced(space + 1, secondSpace - space - 1);
            const QByteArrayView version = line.sliced(secondSpace + 1);
            if (!isToken(method) || !isTarget(target))
                return refused(400, "a malformed request line");
            if (version != "HTTP/1.1" && version != "HTTP/1.0") {
                // Tells a well-formed but unsupported version from garbage: "HTTP/2.0" gives 505,
                // "HTTP/2" gives 400.
                const bool isVersion = version.size() == 8 && version.startsWith("HTTP/") && version[6] == '.'
                                       && std::isdigit(static_cast<unsigned char>(version[5]))
                                       && std::isdigit(static_cast<unsigned char>(version[7]));
                return isVersion ? refused(505, "another HTTP version") : refused(400, "a malformed request line");
            }
            head.method = method.toByteArray();
            head.target = target.toByteArray();
            head.version = version.toByteArray();
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        // The token rule also refuses an empty name, a blank before the colon and a continuation
        // line, which begins with a blank.
        if (colon < 0 || !isToken(line.first(colon)))
            return refused(400, "a malformed header field");
        const QByteArrayView name = line.first(colon);
        const QByteArrayView value = withoutBlanks(line.sliced(colon + 1));
        if (!isFieldValue(value))
            return refused(400, "a control character in a header field");
        if (sameName(name, "Content-Length")) {
            // Spaces only around the digits: readers differ on tabs there.
            if (contentLength || line.sliced(colon + 1).contains('\t'))
                return refused(400, "a malformed Content-Length");
            contentLength = value;
        }
        // Its value does not matter: with any transfer coding the body's size cannot be told from
        // the head, and httpGateVerdict answers 411.
        if (sameName(name, "Transfer-Encoding"))
            head.lengthUnknown = true;
        head.fields.emplace_back(name.toByteArray(), value.toByteArray());
    }
    if (contentLength) {
        // An empty value, a sign or a list such as "5, 5" gives no count. Without the field,
        // bodyBytes keeps its initial value.
        const std::optional<qint64> bytes = length(*contentLength);
        if (!bytes)
            return refused(400, "a malformed Content-Length");
        head.bodyBytes = *bytes;
    }
    reading.outcome = HttpHeadReading::Outcome::Complete;
    return reading;
}

GateVerdict httpGateVerdict(QByteArrayView received, qsizetype checked, const ConnectionLimits& limits,
                            const QByteArray& tokenHeader, const QByteArray& token)
{
    const HttpHeadReading reading = readHttpRequestHead(received, limits.headBytes, checked);
    if (reading.outcome == HttpHeadReading::Outcome::Incomplete)
        return GateVerdict();
    if (reading.outcome == HttpHeadReading::Outcome::Refused)
        return refusal(reading.status, reading.reason);
    const HttpRequestHead& head = reading.head;
    // The token comes before the method and length rules, so a caller without it gets 403 whatever
    // else it asks for. Only a malformed or overlong head is answered earlier.
    if (!token.isEmpty()) {
        const std::optional<QByteArray> given = head.field(tokenHeader);
        if (!given || !sameSecret(*given, token))
            return refusal(403, "no valid token");
    }
    if (!isHttpMethod(head.method))
        return refusal(501, "a method other than HTTP's own");
    if (head.lengthUnknown)
        return refusal(411, "a body of unknown length");
    // Must precede the sum below: a saturated length ends here as 413 and never reaches the
    // addition.
    if (head.bodyBytes > limits.bodyBytes)
        return refusal(413, "a body above the limit of " + std::to_string(limits.bodyBytes) + " bytes");
    GateVerdict verdict;
    verdict.kind = GateVerdict::Kind::Admit;
    // Counts head and body together, because the gate compares it with all bytes of the
    // connection, read again from the start.
    verdict.requestBytes = head.headBytes + head.bodyBytes;
    return verdict;
}

QByteArray httpClosingAnswer(int status)
{
    // The Content-Length of 2 is the size of the body "{}"; the two must change together.
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + statusText(status)
           + "\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
}

} // namespace zv::networking
