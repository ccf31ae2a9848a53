#include "networking/RestClient.h"

#include "networking/LocalApi.h"
#include "networking/LogAndThrow.h"

#include <foundation/CallOn.h>
#include <foundation/JsonValue.h>
#include <foundation/WaitServingEvents.h>
#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <QFuture>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <algorithm>
#include <limits>

namespace zv::networking {

namespace {

std::shared_ptr<spdlog::logger> log()
{
    return logger::getLogger(LOGGER_NAME);
}

/// Whether href can only name a resource of the same server once appended to the base URL.
bool isLocalPath(const QString& href)
{
    return href.startsWith('/') && !href.contains('@') && !href.contains('\\') && !href.contains("://");
}

/// The body of a failed reply as the log shows it: indented JSON, or nothing when it is not JSON.
std::string bodyForLog(const QByteArray& body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    return document.isNull() ? std::string() : document.toJson(QJsonDocument::Indented).toStdString();
}

} // namespace

class RestClient::RestClientImpl
{
public:
    explicit RestClientImpl(std::uint16_t port)
        : m_port(port), m_baseUrl("http://127.0.0.1:" + std::to_string(port)),
          m_token(qgetenv(local_api::TOKEN_VARIABLE))
    {
        // Loopback traffic, carrying the token, never goes through a proxy nor follows a redirect
        // to some other place.
        m_manager.setProxy(QNetworkProxy::NoProxy);
        m_manager.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        m_manager.connectToHost("127.0.0.1", m_port);
    }

    std::optional<QJsonObject> send(const std::string& path, const QByteArray& verb, const QJsonObject* body,
                                    const Milliseconds& timeout)
    {
        QNetworkRequest request(QUrl(QString::fromStdString(m_baseUrl + path), QUrl::TolerantMode));
        if (!m_token.isEmpty())
            request.setRawHeader(local_api::TOKEN_HEADER, m_token);
        std::unique_ptr<QNetworkReply> reply;
        if (body) {
            request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
            reply.reset(
                m_manager.sendCustomRequest(request, verb, QJsonDocument(*body).toJson(QJsonDocument::Indented)));
        } else {
            reply.reset(m_manager.get(request));
        }

        const QFuture<void> finished = nextEmission(reply.get(), &QNetworkReply::finished);
        constexpr double LONGEST = std::numeric_limits<int>::max();
        const int wholeMs = timeout.count() > 0.0 ? static_cast<int>(std::min(timeout.count(), LONGEST)) : 0;
        if (!reply->isFinished() && !waitServingEvents(finished, std::chrono::milliseconds(wholeMs))) {
            log()->error("{}:{} Request timed out", ZV_HERE);
            // Finishes the reply at once, with the error of a cancelled request.
            reply->abort();
        }

        // An aborted reply is closed and has nothing to read.
        const QByteArray data = reply->isOpen() ? reply->readAll() : QByteArray();
        const std::string url = reply->url().toString().toStdString();
        if (reply->error() != QNetworkReply::NoError) {
            log()->error("{}:{} Error code {} while retrieving {}, reply: {}", ZV_HERE,
                         static_cast<int>(reply->error()), url, bodyForLog(data));
            return std::nullopt;
        }
        const QJsonDocument document = QJsonDocument::fromJson(data);
        if (!document.isObject()) {
            log()->error("{}:{} Reply from {} is not a valid JSON", ZV_HERE, url);
            return std::nullopt;
        }
        return document.object();
    }

private:
    QNetworkAccessManager m_manager;
    std::uint16_t m_port;
    std::string m_baseUrl;
    QByteArray m_token;
};

RestClient::RestClient(std::uint16_t port) : m_impl(std::make_unique<RestClientImpl>(port)) {}

RestClient::~RestClient() = default;

std::optional<QJsonObject> RestClient::get(const std::string& path, const Milliseconds& timeout) const
{
    return m_impl->send(path, "GET", nullptr, timeout);
}

std::optional<QJsonObject> RestClient::post(const std::string& path, const QJsonObject& body,
                                            const Milliseconds& timeout) const
{
    return m_impl->send(path, "POST", &body, timeout);
}

std::optional<QJsonObject> RestClient::put(const std::string& path, const QJsonObject& body,
                                           const Milliseconds& timeout) const
{
    return m_impl->send(path, "PUT", &body, timeout);
}

QString RestClient::getLink(const QString& relation, const std::optional<QJsonObject>& answer)
{
    if (!answer)
        logAndThrow<RuntimeError>(ZV_HERE, "Could not get links from answer, as it is empty");
    const auto links = getJsonValue<QJsonObject>(*answer, "_links", true, std::nullopt, LOGGER_NAME);
    const auto link = getJsonValue<QJsonObject>(links, relation, true, std::nullopt, LOGGER_NAME);
    const auto href = getJsonValue<QString>(link, "href", true, std::nullopt, LOGGER_NAME);
    if (!isLocalPath(href)) {
        // Appended to the base URL, such a link could name another host: as good as none.
        log()->warn("{}:{} The link {} is not a path on this server", ZV_HERE, relation.toStdString());
        logAndThrow<std::runtime_error>(ZV_HERE, "Key not found: href");
    }
    return href;
}

} // namespace zv::networking
