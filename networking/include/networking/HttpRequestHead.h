#pragma once

// The head of an HTTP/1.x request as the servers of this system read it before anything else of
// the request (the request line and the header fields, up to the empty line), and the check of
// the connection gate that an HTTP server puts in front of itself: its token and the length of the
// body are judged on the head, before a byte of the body is read.
//
// Strict on purpose: a head that two readers could read differently (a folded line, a lone CR or
// LF, blanks before a colon, two lengths) is refused rather than guessed at.

#include <networking/ConnectionLimits.h>

#include <QByteArray>
#include <QByteArrayView>

#include <optional>
#include <utility>
#include <vector>

namespace zv::networking {

struct HttpRequestHead
{
    QByteArray method;
    /// A path from the root, with its query if any, as sent.
    QByteArray target;
    /// "HTTP/1.0" or "HTTP/1.1".
    QByteArray version;
    /// In their order: the names as sent, the values without the blanks around them.
    std::vector<std::pair<QByteArray, QByteArray>> fields;
    /// The head's bytes, its closing empty line included.
    qsizetype headBytes = 0;
    /// As Content-Length declares it (0 without one), the largest qint64 for more.
    qint64 bodyBytes = 0;
    /// A Transfer-Encoding names a coding: the body's length is not known from the head.
    bool lengthUnknown = false;

    /// The value of the one field of that name (compared without case); nothing when the head has
    /// none or several.
    std::optional<QByteArray> field(QByteArrayView name) const;
};

struct HttpHeadReading
{
    enum class Outcome
    {
        Incomplete,
        Complete,
        Refused,
    };
    Outcome outcome = Outcome::Incomplete;
    /// Refused: the status to answer (400 malformed, 431 longer than the limit, 505 another
    /// version).
    int status = 0;
    /// Refused: why, in a few words.
    const char* reason = "";
    /// Complete: the head; nothing after it has been looked at.
    HttpRequestHead head;
};

/// Reads the head at the start of received, which must end within headLimit bytes. checked: the
/// bytes of received already looked at by an earlier call that found the head incomplete (the
/// search for its end goes on from there).
HttpHeadReading readHttpRequestHead(QByteArrayView received, qsizetype headLimit, qsizetype checked = 0);

/// The gate's check of an HTTP server: admits a head that carries tokenHeader with exactly the
/// value token (compared in constant time; an empty token lifts the requirement) and declares a
/// body within the limits, for its head and body together. Refuses the rest with a closing answer:
/// 403 without the token (judged before anything else of a complete head), 501 for a method other
/// than GET, HEAD, POST, PUT, DELETE, OPTIONS, TRACE and PATCH, 411 for a body of unknown length,
/// 413 for one above the limit, and the status of a head that cannot be read.
GateVerdict httpGateVerdict(QByteArrayView received, qsizetype checked, const ConnectionLimits& limits,
                            const QByteArray& tokenHeader, const QByteArray& token);

/// The whole answer with status and an empty JSON object that closes the connection.
QByteArray httpClosingAnswer(int status);

} // namespace zv::networking
