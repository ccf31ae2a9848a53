#pragma once

// The service of a protocol installed from a package: runs the package's server step with the
// protocol's own Python on a free local port, on a thread of its own for the server's whole
// life, and keeps a TCP connection to the server open that carries nothing but liveness bytes,
// so that the service notices at once when the server goes away.
//
// Start: free port -> server thread (ScriptRunner::run of the server script with "--seg_path
// <path> --port <port>") -> TcpSarnikClient::tryConnect -> the listener is checked to be the
// server's own -> serving. The connection closing -> "Unexpected server disconnection" -> stop
// -> idle. Stop: the runner's cancel ends the server process, its thread is joined.
//
// Threads: start, stop, isRunning, setProgressCallback and the destructor are called from one
// thread, which must run a Qt event loop (the TCP client lives there, and the disconnection is
// handled there). start holds the service's lock while it waits for the connection; nothing that
// runs from that wait may call back into the same service. port may be read from any thread.

#include <kelvo_analytics/protocols/ProtocolService.h>

#include <memory>

namespace zv::kelvo_analytics::protocols {

class Script;

class LocalProtocolService : public ProtocolService
{
public:
    /// serverScript (the protocol's script of step Server) is not owned and must outlive the
    /// service. Starts nothing.
    LocalProtocolService(Script& serverScript, const boost::filesystem::path& python);
    /// Stops a running server and waits for its thread.
    ~LocalProtocolService() override;
    LocalProtocolService(const LocalProtocolService&) = delete;
    LocalProtocolService& operator=(const LocalProtocolService&) = delete;

    /// The server thread runs and has its runner (also when the server has just ended and the
    /// disconnection is not handled yet).
    bool isRunning() const override;
    /// 0 before a successful start and after a stop.
    std::uint16_t port() const override;
    /// A second start while a server thread exists or the script runs warns "Server or script is
    /// already running" and returns true, changing nothing. Otherwise takes a free port, starts
    /// the server and connects to it; false (after stop) when no connection came within
    /// connectionTimeout or the socket listening on the port is not held by the server process
    /// or its descendants. The failure to create a thread propagates.
    bool start(const boost::filesystem::path& segmentationPath, const std::map<QString, QString>& environment,
               const std::vector<QString>& removedVariables, Seconds connectionTimeout, Milliseconds heartbeatInterval,
               const Progress& progress) override;
    /// Ends the server process and waits for its thread; closes the connection; port 0. A server
    /// thread that has no runner yet gets the cancel as soon as it has one.
    void stop() override;
    void setProgressCallback(const Progress& progress) override;

private:
    void onDisconnected();

    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace zv::kelvo_analytics::protocols
