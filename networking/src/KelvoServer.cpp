#include "networking/KelvoServer.h"

#include "networking/LocalApi.h"
#include "networking/LogAndThrow.h"

#include "Secrets.h"

#include <crypto/UpdateValidationKey.h>
#include <foundation/IFileSystem.h>
#include <foundation/JsonValue.h>
#include <foundation/VersionNumber.h>
#include <logging/Guard.h>
#include <logging/Logger.h>
#include <zvtools/KelvoUpdaterInstaller.h>

#include <fmt/format.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QPointer>
#include <QSettings>
#include <QTemporaryDir>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

namespace zv::networking {

namespace {

namespace fs = std::filesystem;

constexpr double CLOSE_DELAY_MS = 500.0;
const char* const NOT_IN_DOWNLOADS = "The updater package is not a file of the downloads folder";
const char* const INVALID_SIGNATURE = "The updater package's signature is not valid";
const char* const NOT_COPIED = "The updater package could not be copied for its installation";

std::shared_ptr<spdlog::logger> log()
{
    return logger::getLogger(LOGGER_NAME);
}

QString requiredText(const QJsonObject& body, const char* key)
{
    return getJsonValue<QString>(body, key, true, std::nullopt, LOGGER_NAME);
}

/// The package as a regular file inside the downloads folder, both canonical; nothing when it is
/// anywhere else, or a link: the route would otherwise install and run whatever a local process
/// names.
std::optional<fs::path> packageInDownloads(const QString& source, const Path& downloads)
{
    std::error_code error;
    const fs::path given = Path(source).asStd();
    if (given.empty() || fs::symlink_status(given, error).type() != fs::file_type::regular || error)
        return std::nullopt;
    const fs::path package = fs::canonical(given, error);
    if (error)
        return std::nullopt;
    const fs::path folder = fs::canonical(downloads.asStd(), error);
    if (error)
        return std::nullopt;
    const fs::path inside = package.lexically_relative(folder);
    if (inside.empty() || *inside.begin() == ".." || *inside.begin() == ".")
        return std::nullopt;
    if (fs::symlink_status(package, error).type() != fs::file_type::regular || error)
        return std::nullopt;
    return package;
}

} // namespace

KelvoServer::KelvoServer(KelvoUi& ui, IZvDatabase& database, IKelvoAnalyticsInformer& informer,
                         KelvoUpdaterInstaller& installer)
    : m_ui(ui), m_database(database), m_informer(informer), m_installer(installer)
{
    qRegisterMetaType<std::string>("std::string");
    connect(this, &KelvoServer::userNotification, this, &KelvoServer::onUserNotification);

    using namespace local_api;
    m_restServer.addGet(API_INFO, guarded(API_INFO, [this](const QJsonObject&) { return getApiInfo(); }));
    m_restServer.addPut(API_CLOSE, guarded(API_CLOSE, [this](const QJsonObject&) { return closeApi(); }));
    m_restServer.addGet(KELVO_INFO, guarded(KELVO_INFO, [this](const QJsonObject&) { return getKelvoInfo(); }));
    m_restServer.addGet(MICROSCOPES, guarded(MICROSCOPES, [this](const QJsonObject&) { return getMicroscopesInfo(); }));
    m_restServer.addGet(PROTOCOLS, guarded(PROTOCOLS, [this](const QJsonObject&) { return getProtocolsInfo(); }));
    m_restServer.addPost(NOTIFICATION,
                         guarded(NOTIFICATION, [this](const QJsonObject& body) { return sendNotification(body); }));
    m_restServer.addPut(QUIT, guarded(QUIT, [this](const QJsonObject&) { return quit(); }));
    m_restServer.addGet(SKIP_VERSIONS,
                        guarded(SKIP_VERSIONS, [this](const QJsonObject&) { return getUpdatesSkipVersions(); }));
    m_restServer.addGet(ACCEPT_UPDATE,
                        guarded(ACCEPT_UPDATE, [this](const QJsonObject&) { return getAcceptUpdate(); }));
    m_restServer.addPost(NEW_VERSION,
                         guarded(NEW_VERSION, [this](const QJsonObject& body) { return notifyNewVersion(body); }));
    m_restServer.addPost(INSTALL_UPDATER, guarded(INSTALL_UPDATER, [this](const QJsonObject& body) {
                             return installKelvoUpdaterUpdate(body);
                         }));
}

KelvoServer::~KelvoServer()
{
    m_restServer.stop();
    if (m_installerWorker) {
        m_installerWorker->join();
        m_installerWorker.reset();
    }
}

int KelvoServer::start()
{
    m_token = drawSecret().toStdString();
    m_restServer.requireHeader(local_api::TOKEN_HEADER, QByteArray::fromStdString(m_token));
    m_port = m_restServer.start();
    if (m_port == 0)
        log()->error("{}:{} Could not start KelvoServer: no port to listen on at 127.0.0.1", ZV_HERE);
    else
        log()->info("{}:{} Started KelvoServer on port {}", ZV_HERE, m_port);
    return m_port;
}

std::string KelvoServer::localApiToken() const
{
    return m_token;
}

void KelvoServer::onUserNotification(const std::string& title, const std::string& message) const
{
    m_ui.showUserNotification(title, message);
}

RestServer::Handler KelvoServer::guarded(const char* route,
                                         std::function<QJsonObject(const QJsonObject&)> handler) const
{
    return [route, handler = std::move(handler)](const QJsonObject& body) {
        log()->debug("{}:{} Request to {}", ZV_HERE, route);
        try {
            return logger::guard<RestServer::Refusal>(
                LOGGER_NAME, ZV_HERE, fmt::format("Request to {} failed", route), [&] { return handler(body); },
                [](const std::string& what) {
                    const bool unknown = what == logger::UNKNOWN_EXCEPTION;
                    return QJsonObject{{"error", unknown ? QString("Unknown error") : QString::fromStdString(what)}};
                });
        } catch (const RestServer::Refusal& refusal) {
            log()->error("{}:{} Request to {} refused: {}", ZV_HERE, route, refusal.what());
            throw;
        }
    };
}

QJsonObject KelvoServer::getApiInfo() const
{
    return {{"version", QString::fromStdString(local_api::API_VERSION.str(false))}};
}

QJsonObject KelvoServer::closeApi()
{
    QPointer<KelvoServer> self(this);
    RestServer::async(
        [self] {
            if (self)
                self->m_restServer.stop();
        },
        CLOSE_DELAY_MS);
    return {};
}

QJsonObject KelvoServer::getKelvoInfo() const
{
    return {{"currentVersion", QString::fromStdString(VersionNumber::currentVersion.str(false))},
            {"releaseType", "stable"},
            // The folder the updater is told about when it is started (KelvoUpdaterInstaller).
            {"installationFolder", m_installer.kelvoInstallationFolder().asQString()}};
}

QJsonObject KelvoServer::getMicroscopesInfo() const
{
    QJsonArray microscopes;
    for (const MicroscopeInfo& info : m_database.getMicroscopesInfo())
        microscopes.append(QJsonObject{{"serialNumber", QString::fromStdString(info.serialNumber)},
                                       {"model", QString::fromStdString(info.model)},
                                       {"lastUsed", QString::fromStdString(info.lastUsed)}});
    return {{"microscopes", microscopes}};
}

QJsonObject KelvoServer::getProtocolsInfo() const
{
    QJsonArray protocols;
    for (const InstalledProtocolInfo& info : m_informer.getProtocolsInfo())
        protocols.append(QJsonObject{{"displayName", QString::fromStdString(info.displayName)},
                                     {"uuid", QString::fromStdString(info.uuid)},
                                     {"type", QString::fromStdString(info.type)},
                                     {"installDate", QString::fromStdString(info.installDate)},
                                     {"path", QString::fromStdString(info.path)},
                                     {"version", QString::fromStdString(info.version)},
                                     {"apiVersion", QString::fromStdString(info.apiVersion)},
                                     {"bindingsVersion", QString::fromStdString(info.bindingsVersion)},
                                     {"pythonVersion", QString::fromStdString(info.pythonVersion)}});
    return {{"protocols", protocols}};
}

QJsonObject KelvoServer::sendNotification(const QJsonObject& body) const
{
    const QString title = requiredText(body, "title");
    const QString message = requiredText(body, "message");
    // Same thread: the slot runs now, and the answer leaves once the user has closed the box.
    emit userNotification(title.toStdString(), message.toStdString());
    return {};
}

QJsonObject KelvoServer::quit()
{
    RestServer::async([] { QCoreApplication::exit(0); });
    return {};
}

QJsonObject KelvoServer::getUpdatesSkipVersions() const
{
    QSettings settings(QCoreApplication::organizationName(), SKIPPED_VERSION_SETTINGS);
    const QString skipped = settings.value(SKIPPED_VERSION_KEY, QString()).toString();
    QJsonArray versions;
    if (!skipped.isEmpty())
        versions.append(skipped);
    return {{"skipVersions", versions}};
}

QJsonObject KelvoServer::getAcceptUpdate() const
{
    if (m_decisionPending.load())
        return {{"status", "pending"}};
    return {{"status", m_updateAccepted.load() ? "accepted" : "rejected"}};
}

QJsonObject KelvoServer::notifyNewVersion(const QJsonObject& body)
{
    const std::string newVersion = requiredText(body, "newVersion").toStdString();
    const std::string releaseNotes = requiredText(body, "releaseNotes").toStdString();
    const std::string message = "New version available: " + newVersion + "\n" + "Current version: "
                                + VersionNumber::currentVersion.str(false) + "\n\n" + releaseNotes;
    m_decisionPending.store(true);
    QPointer<KelvoServer> self(this);
    RestServer::async([self, newVersion, message] {
        if (!self)
            return;
        const bool accepted = self->m_ui.showUpdateDialog(newVersion, message);
        // The dialog ran a nested event loop: the server may be gone by now.
        if (!self)
            return;
        // The answer first, so that whoever sees the decision no longer pending sees it.
        self->m_updateAccepted.store(accepted);
        self->m_decisionPending.store(false);
    });
    return {{"_links", QJsonObject{{"accepted", QJsonObject{{"href", local_api::ACCEPT_UPDATE}}}}}};
}

QJsonObject KelvoServer::installKelvoUpdaterUpdate(const QJsonObject& body)
{
    QString source;
    std::string signature;
    try {
        source = requiredText(body, "source");
        signature = requiredText(body, "signature").toStdString();
    } catch (const std::exception& error) {
        throw RestServer::Refusal(400, QJsonObject{{"error", QString::fromStdString(error.what())}}, error.what());
    }
    const std::optional<fs::path> package = packageInDownloads(source, m_installer.getDownloadsPath());
    if (!package) {
        log()->warn("{}:{} Refusing to install an updater package from outside the downloads folder: {}", ZV_HERE,
                    source.toStdString());
        throw RestServer::Refusal(403, QJsonObject{{"error", NOT_IN_DOWNLOADS}}, NOT_IN_DOWNLOADS);
    }
    // The downloads folder is shared by every user: the bytes checked here are the bytes
    // installed, from a copy of this process's own, whatever becomes of the shared file meanwhile.
    const Path downloaded(*package);
    // No further than the update channel's largest package: the shared file may be anything.
    constexpr qint64 limit = KelvoUpdaterInstaller::MAX_PACKAGE_SIZE;
    const QByteArray bytes = IFileSystem::os().readAtMost(downloaded, limit + 1);
    bool signedPackage = false;
    try {
        if (bytes.size() > limit)
            throw std::runtime_error("it holds more than the " + std::to_string(limit)
                                     + " bytes of the largest package the update channel serves");
        signedPackage = crypto::isSignedUpdatePackage(bytes, signature);
    } catch (const std::exception& error) {
        log()->error("{}:{} Could not check the signature of {}: {}", ZV_HERE, downloaded.asString(), error.what());
    }
    if (!signedPackage) {
        log()->warn("{}:{} Refusing to install an updater package whose signature does not hold: {}", ZV_HERE,
                    downloaded.asString());
        m_installer.cleanupDownloadedPackage(downloaded);
        throw RestServer::Refusal(403, QJsonObject{{"error", INVALID_SIGNATURE}}, INVALID_SIGNATURE);
    }
    auto copyFolder = std::make_shared<QTemporaryDir>();
    const Path copy = Path(copyFolder->path()) / downloaded.asStd().filename().string();
    if (!copyFolder->isValid() || !IFileSystem::os().writeAll(copy, bytes)) {
        log()->error("{}:{} Could not copy the updater package {} to install it", ZV_HERE, downloaded.asString());
        throw RestServer::Refusal(500, QJsonObject{{"error", NOT_COPIED}}, NOT_COPIED);
    }
    if (m_installerWorker) {
        m_installerWorker->join();
        m_installerWorker.reset();
    }
    m_installerWorker =
        std::make_unique<std::thread>([this, downloaded, copy, copyFolder] { installInWorker(downloaded, copy); });
    return {};
}

void KelvoServer::installInWorker(const Path& downloaded, const Path& copy)
{
    if (!m_installer.waitWhileInUse()) {
        emitInstallationProblem();
        return;
    }
    if (!m_installer.install(copy)) {
        emitInstallationProblem();
        m_installer.cleanupDownloadedPackage(downloaded);
        return;
    }
    m_installer.cleanupDownloadedPackage(downloaded);
    if (!m_installer.startDetached(m_port, m_token))
        emitInstallationProblem();
}

void KelvoServer::emitInstallationProblem() const
{
    emit userNotification(local_api::INSTALL_PROBLEM_TITLE, local_api::INSTALL_PROBLEM_MESSAGE);
}

} // namespace zv::networking
