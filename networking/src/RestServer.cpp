#include "networking/RestServer.h"

#include "networking/ConnectionGate.h"
#include "networking/HttpRequestHead.h"
#include "networking/LogAndThrow.h"

#include "Secrets.h"

#include <logging/Guard.h>
#include <logging/Logger.h>

#include <QAbstractHttpServer>
#include <QHostAddress>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QHttpServerResponse>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

namespace zv::networking {

namespace {

struct Route
{
    QString path;
    QHttpServerRequest::Method method;
    RestServer::Handler handler;
};

/// The body as the handler sees it: an object, or an empty one for anything else.
QJsonObject bodyObject(const QByteArray& body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    return document.isObject() ? document.object() : QJsonObject();
}

/// The HTTP side behind the gate: the routes of the table as it was at the start, matched whole
/// and literally on path and method; one request per connection.
class RouteServer final : public QAbstractHttpServer
{
public:
    using Answer = std::function<QHttpServerResponse(const RestServer::Handler&, const QHttpServerRequest&)>;

    RouteServer(std::vector<Route> routes, Answer answer) : m_routes(std::move(routes)), m_answer(std::move(answer)) {}

private:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override
    {
        const QString path = request.url().path();
        const auto route = std::find_if(m_routes.begin(), m_routes.end(), [&](const Route& candidate) {
            return candidate.method == request.method() && candidate.path == path;
        });
        if (route == m_routes.end())
            return false;
        send(m_answer(route->handler, request), request, socket);
        return true;
    }

    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override
    {
        send(QHttpServerResponse(QHttpServerResponse::StatusCode::NotFound), request, socket);
    }

    /// The connection closes once the answer is out: the next request comes through the gate.
    static void send(QHttpServerResponse response, const QHttpServerRequest& request, QTcpSocket* socket)
    {
        response.addHeader("Connection", "close");
        response.write(makeResponder(request, socket));
        socket->disconnectFromHost();
    }

    std::vector<Route> m_routes;
    Answer m_answer;
};

} // namespace

class RestServer::RestServerImpl
{
public:
    std::vector<Route> m_routes;
    QByteArray m_header;
    QByteArray m_headerValue;
    ConnectionLimits m_limits;
    // Last: goes first, while what its connections use is still there.
    std::unique_ptr<RouteServer> m_server;

    void add(const std::string& path, QHttpServerRequest::Method method, Handler handler)
    {
        m_routes.push_back({QString::fromStdString(path), method, std::move(handler)});
    }

    /// The gate judged the head already; the check here holds for the request as Qt's parser read it.
    QHttpServerResponse answer(const Handler& handler, const QHttpServerRequest& request) const
    {
        if (!m_header.isEmpty() && !sameSecret(request.value(m_header), m_headerValue))
            return QHttpServerResponse(QJsonObject(), QHttpServerResponse::StatusCode::Forbidden);
        // Handlers report failures in their answer; one that throws anyway must not take the
        // connection or the event loop with it.
        try {
            return logger::guard<RestServer::Refusal>(
                LOGGER_NAME, ZV_HERE, "Handler of " + request.url().path().toStdString() + " failed",
                [&] { return QHttpServerResponse(handler(bodyObject(request.body()))); },
                [](const std::string& what) {
                    const bool unknown = what == logger::UNKNOWN_EXCEPTION;
                    return QHttpServerResponse(
                        QJsonObject{{"error", unknown ? QString("Unknown error") : QString::fromStdString(what)}},
                        QHttpServerResponse::StatusCode::InternalServerError);
                });
        } catch (const RestServer::Refusal& refusal) {
            return QHttpServerResponse(refusal.body(), static_cast<QHttpServerResponse::StatusCode>(refusal.status()));
        }
    }

    int start()
    {
        m_server.reset();
        m_server =
            std::make_unique<RouteServer>(m_routes, [this](const Handler& handler, const QHttpServerRequest& request) {
                return answer(handler, request);
            });
        const ConnectionLimits limits = m_limits;
        auto* gate = new ConnectionGate(
            limits,
            [this, limits](QByteArrayView received, qsizetype checked) {
                return httpGateVerdict(received, checked, limits, m_header, m_headerValue);
            },
            {httpClosingAnswer(408), httpClosingAnswer(503)}, m_server.get());
        if (!gate->listen(QHostAddress::LocalHost, 0))
            return 0;
        m_server->bind(gate);
        return gate->serverPort();
    }
};

RestServer::RestServer() : m_impl(std::make_unique<RestServerImpl>()) {}

RestServer::~RestServer() = default;

void RestServer::addGet(const std::string& path, Handler handler)
{
    m_impl->add(path, QHttpServerRequest::Method::Get, std::move(handler));
}

void RestServer::addPost(const std::string& path, Handler handler)
{
    m_impl->add(path, QHttpServerRequest::Method::Post, std::move(handler));
}

void RestServer::addPut(const std::string& path, Handler handler)
{
    m_impl->add(path, QHttpServerRequest::Method::Put, std::move(handler));
}

void RestServer::addPatch(const std::string& path, Handler handler)
{
    m_impl->add(path, QHttpServerRequest::Method::Patch, std::move(handler));
}

void RestServer::addDelete(const std::string& path, Handler handler)
{
    m_impl->add(path, QHttpServerRequest::Method::Delete, std::move(handler));
}

void RestServer::requireHeader(const QByteArray& header, const QByteArray& value)
{
    m_impl->m_header = value.isEmpty() ? QByteArray() : header;
    m_impl->m_headerValue = value;
}

void RestServer::setLimits(const ConnectionLimits& limits)
{
    m_impl->m_limits = limits;
}

int RestServer::start()
{
    return m_impl->start();
}

bool RestServer::stop()
{
    m_impl->m_server.reset();
    m_impl->m_routes.clear();
    return true;
}

void RestServer::async(std::function<void()> function)
{
    async(std::move(function), 0.0);
}

void RestServer::async(std::function<void()> function, double delayMs)
{
    constexpr double LONGEST = std::numeric_limits<int>::max();
    const int wholeMs = delayMs > 0.0 ? static_cast<int>(std::min(delayMs, LONGEST)) : 0;
    // Precise: a coarse timer (Qt's choice from 2 s on) may fire 5 % early.
    QTimer::singleShot(wholeMs, Qt::PreciseTimer, std::move(function));
}

} // namespace zv::networking
