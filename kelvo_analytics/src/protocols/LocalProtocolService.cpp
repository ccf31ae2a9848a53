#include "kelvo_analytics/protocols/LocalProtocolService.h"

#include "kelvo_analytics/LogAndThrow.h"
#include "kelvo_analytics/protocols/Script.h"
#include "kelvo_analytics/protocols/ScriptRunner.h"
#include "protocols/ListenerOwner.h"

#include <foundation/PathUtils.h>
#include <logging/Logger.h>
#include <networking/TcpSarnikClient.h>
#include <networking/TcpSarnikServer.h>

#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

namespace zv::kelvo_analytics::protocols {

namespace {

// How long one turn of a start's connection attempts lasts, and how many ports a start tries.
constexpr std::chrono::duration<double> CONNECTION_TURN{0.25};
constexpr int PORTS_TRIED = 3;

} // namespace

struct LocalProtocolService::Private
{
    Private(Script& script, const boost::filesystem::path& python) : script(script), python(python) {}

    Script& script;
    const boost::filesystem::path python;
    // Serialises start, stop and isRunning; start holds it while it waits for the connection.
    mutable std::mutex lock;
    // The runner slot has a lock of its own: the server thread fills it while start holds the
    // one above.
    mutable std::mutex runnerLock;
    std::unique_ptr<ScriptRunner> runner;
    // A stop that came before the server thread had its runner: applied when the runner appears.
    bool cancelPending = false;
    std::thread serverThread;
    std::unique_ptr<TcpSarnikClient> client;
    std::atomic<std::uint16_t> port{0};
    QMetaObject::Connection disconnection;
    // The disconnection handler runs inside the client's own signal.
    std::atomic<bool> inDisconnection{false};
    // The server's script ended in an error (not by a stop) since the last start.
    std::atomic<bool> serverFailed{false};

    void runServer(const Progress& progress, std::uint16_t serverPort, const boost::filesystem::path& segmentation,
                   const std::map<QString, QString>& environment, const std::vector<QString>& removed)
    {
        try {
            ScriptRunner* current = nullptr;
            {
                std::lock_guard slot(runnerLock);
                runner = std::make_unique<ScriptRunner>();
                current = runner.get();
                if (cancelPending)
                    emit current->cancel();
            }
            const std::vector<std::string> arguments{"--seg_path", stringFromPath(segmentation), "--port",
                                                     std::to_string(serverPort)};
            current->run(script, python, std::nullopt, boost::filesystem::path(), {}, environment, removed, arguments,
                         progress);
        } catch (const ScriptCancelled&) {
            // How stop ends a server.
        } catch (const std::exception& error) {
            analyticsLog()->error("{}:{} Error in the fluo server: {}", ZV_HERE, error.what());
            serverFailed = true;
        }
    }

    // The caller holds lock.
    void stopServer()
    {
        if (serverThread.joinable()) {
            auto log = analyticsLog();
            log->info("{}:{} Stopping protocol server", ZV_HERE);
            {
                std::lock_guard slot(runnerLock);
                if (runner) {
                    // Kills the server process, so that its thread ends.
                    emit runner->cancel();
                } else {
                    log->warn("{}:{} Protocol server thread is still running but not attached to a script", ZV_HERE);
                    cancelPending = true;
                }
            }
            serverThread.join();
        }
        // Before the client goes, so that closing the connection does not come back here.
        QObject::disconnect(disconnection);
        serverThread = std::thread();
        {
            std::lock_guard slot(runnerLock);
            runner.reset();
        }
        releaseClient();
        port = 0;
    }

    void releaseClient()
    {
        if (!client)
            return;
        // Never inside its own signal, nor from a thread it does not live in.
        if (inDisconnection || client->thread() != QThread::currentThread())
            client.release()->deleteLater();
        else
            client.reset();
    }
};

LocalProtocolService::LocalProtocolService(Script& serverScript, const boost::filesystem::path& python)
    : d(std::make_unique<Private>(serverScript, python))
{
}

LocalProtocolService::~LocalProtocolService()
{
    stop();
}

bool LocalProtocolService::isRunning() const
{
    std::lock_guard lock(d->lock);
    std::lock_guard slot(d->runnerLock);
    return d->serverThread.joinable() && d->runner != nullptr;
}

std::uint16_t LocalProtocolService::port() const
{
    return d->port;
}

bool LocalProtocolService::start(const boost::filesystem::path& segmentationPath,
                                 const std::map<QString, QString>& environment,
                                 const std::vector<QString>& removedVariables, Seconds connectionTimeout,
                                 Milliseconds heartbeatInterval, const Progress& progress)
{
    auto log = analyticsLog();
    std::unique_lock lock(d->lock);
    if (d->serverThread.joinable() || d->script.isRunning()) {
        log->warn("{}:{} Server or script is already running", ZV_HERE);
        return true;
    }
    for (int tried = 1;; ++tried) {
        const std::uint16_t port = TcpSarnikServer::findAvailableTcpPort();
        log->info("{}:{} Running protocol server on port {}", ZV_HERE, port);
        {
            std::lock_guard slot(d->runnerLock);
            d->cancelPending = false;
        }
        d->serverFailed = false;
        d->serverThread = std::thread([this, progress, port, segmentationPath, environment, removedVariables] {
            d->runServer(progress, port, segmentationPath, environment, removedVariables);
        });
        QObject::disconnect(d->disconnection);
        d->releaseClient();
        d->client = std::make_unique<TcpSarnikClient>(port, nullptr);

        // Tried in short turns, so that a server that ended in an error is seen at once.
        const auto giveUp = std::chrono::steady_clock::now() + connectionTimeout;
        bool connected = false;
        while (!connected && !d->serverFailed && std::chrono::steady_clock::now() < giveUp) {
            const std::chrono::duration<double> left = giveUp - std::chrono::steady_clock::now();
            connected = d->client->tryConnect(std::min(left, CONNECTION_TURN), heartbeatInterval);
        }
        if (connected) {
            // The port was free when it was chosen, not reserved: a process of this computer that
            // bound it first would be taken for the server and receive the segmentation's path.
            connected = isListenerOwnedBy(port, static_cast<int>(d->script.processId()));
            if (!connected)
                log->error("{}:{} The listener on port {} is not the protocol server", ZV_HERE, port);
        } else if (!d->serverFailed) {
            log->error("{}:{} Could not connect to protocol server (timed out)", ZV_HERE);
        }
        if (connected) {
            d->port = port;
            break;
        }
        // A socket of this computer that took the port in the moment before the server bound it
        // ended the server at once: another port is tried.
        const bool taken = d->serverFailed && isPortTaken(port);
        d->stopServer();
        if (!taken || tried == PORTS_TRIED)
            return false;
        log->warn("{}:{} Port {} was taken before the protocol server could listen on it: trying another", ZV_HERE,
                  port);
    }
    log->info("{}:{} Connected to protocol server", ZV_HERE);
    d->disconnection = QObject::connect(d->client.get(), &TcpSarnikClient::disconnected, d->client.get(),
                                        [this] { onDisconnected(); });
    return true;
}

void LocalProtocolService::stop()
{
    std::lock_guard lock(d->lock);
    d->stopServer();
}

void LocalProtocolService::setProgressCallback(const Progress& progress)
{
    d->script.setProgressCallback(progress);
}

void LocalProtocolService::onDisconnected()
{
    analyticsLog()->error("{}:{} Unexpected server disconnection", ZV_HERE);
    d->inDisconnection = true;
    stop();
    d->inDisconnection = false;
}

} // namespace zv::kelvo_analytics::protocols
