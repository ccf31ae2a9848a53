#include "networking/KelvoGateway.h"

#include "networking/LocalApi.h"
#include "networking/LogAndThrow.h"

#include <foundation/JsonValue.h>
#include <logging/Logger.h>
#include <zvtools/DefaultDelayProvider.h>
#include <zvtools/Exception.h>

#include <QJsonArray>

#include <chrono>

namespace zv::networking {

namespace {

constexpr std::chrono::milliseconds DECISION_POLL{100};

std::shared_ptr<spdlog::logger> log()
{
    return logger::getLogger(LOGGER_NAME);
}

QString requiredText(const QJsonObject& answer, const char* key)
{
    return getJsonValue<QString>(answer, key, true, std::nullopt, LOGGER_NAME);
}

} // namespace

KelvoGateway::KelvoGateway(RestClient& client, std::uint16_t port, const DelayProvider* delays)
    : m_client(&client), m_port(port), m_delays(&tools::delaysOrDefault(delays))
{
}

std::uint16_t KelvoGateway::getPort() const
{
    return m_port;
}

VersionNumber KelvoGateway::getKelvoVersion() const
{
    const auto answer = m_client->get(local_api::KELVO_INFO, REQUEST_TIMEOUT);
    if (!answer) {
        log()->error("{}:{} Could not fetch Kelvo info from Kelvo Server", ZV_HERE);
        return VersionNumber(0, 0, 0, 0);
    }
    return VersionNumber::fromFullString(requiredText(*answer, "currentVersion").toStdString());
}

std::string KelvoGateway::getKelvoReleaseType() const
{
    const auto answer = m_client->get(local_api::KELVO_INFO, REQUEST_TIMEOUT);
    if (!answer) {
        log()->error("{}:{} Could not fetch Kelvo info from Kelvo Server", ZV_HERE);
        return {};
    }
    return requiredText(*answer, "releaseType").toStdString();
}

std::string KelvoGateway::getKelvoInstallationFolder() const
{
    const auto answer = m_client->get(local_api::KELVO_INFO, REQUEST_TIMEOUT);
    if (!answer) {
        log()->error("{}:{} Could not fetch Kelvo info from Kelvo Server", ZV_HERE);
        return {};
    }
    return requiredText(*answer, "installationFolder").toStdString();
}

std::vector<VersionNumber> KelvoGateway::getSkipVersions() const
{
    const auto answer = m_client->get(local_api::SKIP_VERSIONS, REQUEST_TIMEOUT);
    if (!answer) {
        log()->error("{}:{} Could not fetch skip versions from Kelvo Server", ZV_HERE);
        return {};
    }
    std::vector<VersionNumber> versions;
    for (const QJsonValue element :
         getJsonValue<QJsonArray>(*answer, "skipVersions", true, std::nullopt, LOGGER_NAME)) {
        const std::string text = element.toString().toStdString();
        try {
            versions.push_back(VersionNumber::fromFullString(text));
        } catch (const std::exception&) {
            log()->warn("{}:{} Invalid skipVersion found in registry {}", ZV_HERE, text);
        }
    }
    return versions;
}

bool KelvoGateway::sendNewUpdateNotification(const VersionNumber& version, const std::string& releaseNotes) const
{
    const QJsonObject body{{"newVersion", QString::fromStdString(version.str(false))},
                           {"releaseNotes", QString::fromStdString(releaseNotes)}};
    const auto answer = m_client->post(local_api::NEW_VERSION, body, REQUEST_TIMEOUT);
    if (!answer) {
        log()->error("{}:{} Could not send new update notification to user.", ZV_HERE);
        return false;
    }
    try {
        const std::string decision = RestClient::getLink("accepted", answer).toStdString();
        // As long as the user keeps the dialog open.
        QString status;
        do {
            m_delays->delay(DECISION_POLL);
            const auto poll = m_client->get(decision, REQUEST_TIMEOUT);
            if (!poll) {
                log()->error("{}:{} Could not get accepted status from user.", ZV_HERE);
                return false;
            }
            status = requiredText(*poll, "status");
        } while (status == "pending");
        return status == "accepted";
    } catch (const std::runtime_error&) {
        return false;
    } catch (const RuntimeError&) {
        return false;
    }
}

bool KelvoGateway::sendUserNotification(const std::string& title, const std::string& message) const
{
    const QJsonObject body{{"title", QString::fromStdString(title)}, {"message", QString::fromStdString(message)}};
    return m_client->post(local_api::NOTIFICATION, body, REQUEST_TIMEOUT).has_value();
}

bool KelvoGateway::installKelvoUpdater(const Path& package, const std::string& signature) const
{
    // A refusal comes with an error status, which the client reports as no answer.
    const QJsonObject body{{"source", package.asQString()}, {"signature", QString::fromStdString(signature)}};
    return m_client->post(local_api::INSTALL_UPDATER, body, REQUEST_TIMEOUT).has_value();
}

bool KelvoGateway::quitKelvo() const
{
    (void)m_client->put(local_api::QUIT, QJsonObject(), REQUEST_TIMEOUT);
    return true;
}

void KelvoGateway::close() const
{
    (void)m_client->put(local_api::API_CLOSE, QJsonObject(), REQUEST_TIMEOUT);
}

} // namespace zv::networking
