#pragma once

// The analysis application's local HTTP API on 127.0.0.1, spoken by the updater program: version
// and installation information, known microscopes, installed protocols, notifications, quit, and
// the update decision and updater installation. Every request wants the per-launch token that
// start draws (header "X-Zv-Token"); without it the answer is 403, given on the head of the
// request before its body is read, and nothing happens.
//
// An installation request ({"source": <package>, "signature": <published Base64 signature>}) is
// refused with an error status and {"error": <why>}: 400 without both texts, 403 for a package
// that is not a regular file of the installer's downloads folder or whose bytes the update key
// (crypto::isSignedUpdatePackage) does not find signed (that package is removed). A package
// taken is copied into a temporary folder of this process as it was checked, and that copy is
// installed.
//
// Thread: the server, its routes, its deferred tasks and the notification slot live in the
// thread that builds and starts it (the main thread). One installer worker thread at a time
// touches only the installer and emits userNotification, which reaches the slot queued.

#include <networking/IKelvoAnalyticsInformer.h>
#include <networking/IZvDatabase.h>
#include <networking/KelvoUi.h>
#include <networking/RestServer.h>

#include <foundation/Path.h>

#include <QJsonObject>
#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace zv {
class KelvoUpdaterInstaller;
}

namespace zv::networking {

class KelvoServer : public QObject
{
    Q_OBJECT

public:
    /// Registers the routes; nothing listens yet. The collaborators must outlive the server.
    KelvoServer(KelvoUi& ui, IZvDatabase& database, IKelvoAnalyticsInformer& informer,
                KelvoUpdaterInstaller& installer);
    /// Stops listening, then waits for a running installer worker.
    ~KelvoServer() override;

    /// Draws the token and listens; returns the port, or 0 when listening failed (logged at error
    /// level: then nothing may be started with that port). Called once.
    int start();
    /// The token drawn by start, empty before: whoever starts the updater hands it over in the
    /// environment variable of the local API, never on a command line.
    std::string localApiToken() const;

signals:
    void userNotification(const std::string& title, const std::string& message) const;

private slots:
    void onUserNotification(const std::string& title, const std::string& message) const;

private:
    QJsonObject getApiInfo() const;
    QJsonObject closeApi();
    QJsonObject getKelvoInfo() const;
    QJsonObject getMicroscopesInfo() const;
    QJsonObject getProtocolsInfo() const;
    QJsonObject sendNotification(const QJsonObject& body) const;
    QJsonObject quit();
    QJsonObject getUpdatesSkipVersions() const;
    QJsonObject getAcceptUpdate() const;
    QJsonObject notifyNewVersion(const QJsonObject& body);
    QJsonObject installKelvoUpdaterUpdate(const QJsonObject& body);

    /// Installs the checked copy of the package; the downloaded one goes once it is installed or
    /// failed to install.
    void installInWorker(const Path& downloaded, const Path& copy);
    void emitInstallationProblem() const;
    /// A route's handler that answers {"error": ...} with status 200 instead of letting an error
    /// escape; a RestServer::Refusal goes on with its error status.
    RestServer::Handler guarded(const char* route, std::function<QJsonObject(const QJsonObject&)> handler) const;

    RestServer m_restServer;
    KelvoUi& m_ui;
    IZvDatabase& m_database;
    IKelvoAnalyticsInformer& m_informer;
    KelvoUpdaterInstaller& m_installer;
    int m_port = -1;
    std::string m_token;
    std::atomic<bool> m_decisionPending{false};
    std::atomic<bool> m_updateAccepted{false};
    std::unique_ptr<std::thread> m_installerWorker;
};

} // namespace zv::networking
