#include "networking/RestServer.h"

#include "networking/LogAndThrow.h"

#include "Secrets.h"

#include <logging/Logger.h>

#include <QHostAddress>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <vector>

namespace zv::networking {

namespace {

struct Route
{
    std::string path;
    QHttpServerRequest::Method method;
    RestServer::Handler handler;
};

/// The body as the handler sees it: an object, or an empty one for anything else.
QJsonObject bodyObject(const QByteArray& body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    return document.isObject() ? document.object() : QJsonObject();
}

} // namespace

class RestServer::RestServerImpl
{
public:
    std::unique_ptr<QHttpServer> m_server;
    std::vector<Route> m_routes;
    QByteArray m_header;
    QByteArray m_headerValue;

    void add(const std::string& path, QHttpServerRequest::Method method, Handler handler)
    {
        m_routes.push_back({path, method, std::move(handler)});
    }

    QHttpServerResponse answer(const Handler& handler, const QHttpServerRequest& request) const
    {
        if (!m_header.isEmpty() && !sameSecret(request.value(m_header), m_headerValue))
            return QHttpServerResponse(QJsonObject(), QHttpServerResponse::StatusCode::Forbidden);
        // Handlers report failures in their answer; one that throws anyway must not take the
        // connection or the event loop with it.
        try {
            return QHttpServerResponse(handler(bodyObject(request.body())));
        } catch (const std::exception& error) {
            logger::getLogger(LOGGER_NAME)
                ->error("{}:{} Handler of {} failed: {}", ZV_HERE, request.url().path().toStdString(), error.what());
            return QHttpServerResponse(QJsonObject{{"error", QString::fromStdString(error.what())}},
                                       QHttpServerResponse::StatusCode::InternalServerError);
        } catch (...) {
            logger::getLogger(LOGGER_NAME)
                ->error("{}:{} Handler of {} failed", ZV_HERE, request.url().path().toStdString());
            return QHttpServerResponse(QJsonObject{{"error", "Unknown error"}},
                                       QHttpServerResponse::StatusCode::InternalServerError);
        }
    }

    void createServer()
    {
        m_server.reset();
        m_server = std::make_unique<QHttpServer>();
        for (const Route& route : m_routes) {
            // The path is a literal: the router would otherwise read it as a pattern.
            const QString pattern = QRegularExpression::escape(QString::fromStdString(route.path));
            const Handler handler = route.handler;
            m_server->route(pattern, route.method,
                            [this, handler](const QHttpServerRequest& request) { return answer(handler, request); });
        }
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

int RestServer::start()
{
    m_impl->createServer();
    return m_impl->m_server->listen(QHostAddress::LocalHost, 0);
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
