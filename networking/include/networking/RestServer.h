#pragma once

// A small JSON server for requests of other processes on this computer: a table of routes (path,
// method, handler), served on 127.0.0.1 at a port the operating system picks. Every handler gets
// the request body as a JSON object and its answer goes back with status 200: failures travel
// inside the answer. A handler that refuses a request so that the client sees it fail throws a
// RestServer::Refusal, which goes back with its own status and body.
//
// Its connections come through a ConnectionGate: the required header and the declared length of
// the body are judged on the head, before the body is read; a request goes to its route only once
// it has arrived whole within the limits, and each connection carries one request and is closed
// after its answer ("Connection: close").
//
// Thread: the server and its handlers live in the thread that calls start (the application's
// main thread); every call comes from that thread, and handlers run one at a time in its event
// loop.

#include <networking/ConnectionLimits.h>

#include <QByteArray>
#include <QJsonObject>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace zv::networking {

class RestServer
{
public:
    using Handler = std::function<QJsonObject(const QJsonObject& body)>;

    /// Thrown by a handler: the request is answered with status (an error status, 400 to 599)
    /// and body, and nothing is logged here (the handler said why).
    class Refusal : public std::runtime_error
    {
    public:
        Refusal(int status, const QJsonObject& body, const std::string& reason)
            : std::runtime_error(reason), m_status(status), m_body(body)
        {
        }
        int status() const { return m_status; }
        const QJsonObject& body() const { return m_body; }

    private:
        int m_status;
        QJsonObject m_body;
    };

    RestServer();
    ~RestServer();
    RestServer(const RestServer&) = delete;
    RestServer& operator=(const RestServer&) = delete;

    /// Appends a route; nothing is checked, the first of two equal routes answers.
    void addGet(const std::string& path, Handler handler);
    void addPost(const std::string& path, Handler handler);
    void addPut(const std::string& path, Handler handler);
    void addPatch(const std::string& path, Handler handler);
    void addDelete(const std::string& path, Handler handler);

    /// From now on every request must carry header with exactly this value, else it is answered
    /// 403 with an empty object and closed before its body is read. Compared in constant time; an
    /// empty value lifts the requirement.
    void requireHeader(const QByteArray& header, const QByteArray& value);

    /// The limits of the connections from the next start on (the defaults of ConnectionLimits
    /// until then). A request that breaks them is answered with a status of its own (400, 408,
    /// 411, 413, 431) and closed; a connection beyond their number waits for a place until its
    /// request's time is up, then is answered 503 and closed.
    void setLimits(const ConnectionLimits& limits);

    /// Builds a new HTTP server from the table (replacing a running one) and listens on 127.0.0.1
    /// at a port the system picks. Returns the port, 0 when listening failed.
    int start();
    /// Closes the listener and every connection and empties the table. Always true.
    bool stop();

    /// Runs function on the calling thread's event loop at its next pass, never inside this call.
    static void async(std::function<void()> function);
    /// The same once delayMs (fraction dropped) has passed.
    static void async(std::function<void()> function, double delayMs);

private:
    class RestServerImpl;
    std::unique_ptr<RestServerImpl> m_impl;
};

} // namespace zv::networking
