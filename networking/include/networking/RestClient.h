#pragma once

// The synchronous JSON client of a REST service on this computer: bound to one port on
// 127.0.0.1, each call sends one request, waits for the answer in a local event loop and hands
// back the answer's JSON object, or nothing when there is none to give (already logged why).
//
// Thread: a client belongs to the thread that built it; every call comes from that thread, and
// while a call waits, that thread's other events and timers keep running.

#include <QJsonObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace zv::networking {

class RestClient
{
public:
    using Milliseconds = std::chrono::duration<double, std::milli>;

    /// Connects in advance, so that the first request finds the handshake done. When the
    /// environment variable of the local API's token is set, every request carries it.
    explicit RestClient(std::uint16_t port);
    virtual ~RestClient();
    RestClient(const RestClient&) = delete;
    RestClient& operator=(const RestClient&) = delete;

    /// path is appended to "http://127.0.0.1:<port>" as it is, so it begins with "/". The
    /// time-out counts whole milliseconds. Never throws: no answer, an HTTP error status or a
    /// body that is not a JSON object gives an empty answer, logged at error level.
    virtual std::optional<QJsonObject> get(const std::string& path, const Milliseconds& timeout) const;
    /// The body goes as indented JSON with the content type "application/json".
    virtual std::optional<QJsonObject> post(const std::string& path, const QJsonObject& body,
                                            const Milliseconds& timeout) const;
    virtual std::optional<QJsonObject> put(const std::string& path, const QJsonObject& body,
                                           const Milliseconds& timeout) const;

    /// The "href" of relation under "_links" of answer. Throws RuntimeError "Could not get links
    /// from answer, as it is empty" for an empty answer, and std::runtime_error "Key not found: <key>"
    /// when a member is missing or the href is not a path on the same server (it must begin with
    /// "/" and hold no "@", "\" or "://").
    static QString getLink(const QString& relation, const std::optional<QJsonObject>& answer);

private:
    class RestClientImpl;
    std::unique_ptr<RestClientImpl> m_impl;
};

} // namespace zv::networking
