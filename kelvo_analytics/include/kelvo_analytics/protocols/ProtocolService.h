#pragma once

// A protocol object's handle on its protocol server: a long-lived Python process that listens on
// a TCP port of this computer and answers REST requests. The service starts the server when
// asked, tells its port, says whether it can take requests, redirects its progress reports and
// stops it. Every protocol object owns exactly one service.

#include <boost/filesystem/path.hpp>

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace zv::kelvo_analytics::protocols {

class ProtocolService
{
public:
    using Seconds = std::chrono::duration<double>;
    using Milliseconds = std::chrono::duration<double, std::milli>;
    /// Receives the server's progress: a finished ratio, -1 to reset.
    using Progress = std::function<void(double)>;

    virtual ~ProtocolService();

    /// Whether the server can take requests.
    virtual bool isRunning() const = 0;
    /// The port that REST clients for 127.0.0.1 reach the server on.
    virtual std::uint16_t port() const = 0;
    /// Starts the server on segmentationPath with environment set and removedVariables left out;
    /// connecting to it may take up to connectionTimeout, and a positive heartbeatInterval sends
    /// it a liveness byte that often. True once the server can take requests; after false no
    /// server of this service runs.
    virtual bool start(const boost::filesystem::path& segmentationPath, const std::map<QString, QString>& environment,
                       const std::vector<QString>& removedVariables, Seconds connectionTimeout,
                       Milliseconds heartbeatInterval, const Progress& progress) = 0;
    virtual void stop() = 0;
    /// The running server's progress goes to progress from now on.
    virtual void setProgressCallback(const Progress& progress) = 0;
};

} // namespace zv::kelvo_analytics::protocols
