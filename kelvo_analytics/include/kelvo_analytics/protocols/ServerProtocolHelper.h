#pragma once

// What the engine's server-based segmentations share: making sure the selected protocol's server
// runs, the REST client that talks to it, and the progress callbacks that turn a server task's
// progress into the engine's segmentationProgress signal with an estimate of the time left.
//
// Threads: used from the engine's worker thread, which runs Qt events (the service and the REST
// client need them). The progress callbacks may be called from any thread; the signal is emitted
// from the reporters' own threads.

#include <zvtools/timings/ProgressTimings.h>

#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace zv::networking {
class RestClient;
}

namespace zv::storage {
class RecordStore;
}

namespace zv::kelvo_analytics {

class KelvoAnalyticsEvents;

namespace protocols {
class IProtocol;
}

class ServerProtocolHelper
{
public:
    using Progress = std::function<void(double)>;

    /// events, protocol (the engine's slot of the selected protocol, read at each call) and
    /// recordStore are not owned and outlive the helper. Starts nothing.
    ServerProtocolHelper(const KelvoAnalyticsEvents& events, const std::unique_ptr<protocols::IProtocol>& protocol,
                         const storage::RecordStore& recordStore, std::map<QString, QString> environment,
                         std::vector<QString> removedVariables);
    /// Leaves the server running: its service owns its life.
    ~ServerProtocolHelper();
    ServerProtocolHelper(const ServerProtocolHelper&) = delete;
    ServerProtocolHelper& operator=(const ServerProtocolHelper&) = delete;

    /// The client of the started server; null before the first successful start.
    networking::RestClient* restClient() const;
    /// True at once when a client exists and the service reports its server running; otherwise
    /// startServer.
    bool ensureServerRunning();
    /// Starts the selected protocol's server on the open segmentation file (connection time-out
    /// 100 s, a liveness byte every 2 s) and makes a client for its port. False, without client,
    /// when the start fails or no protocol is selected.
    bool startServer();
    /// One more step of the helper's timings, reported every second through
    /// segmentationProgress. The callback takes the finished fraction of the task (0 to 1;
    /// outside values and NaN are clamped), or -1 to restart the timer of the step.
    Progress generateReportCallBack();

private:
    const KelvoAnalyticsEvents& m_events;
    const std::unique_ptr<protocols::IProtocol>& m_protocol;
    const storage::RecordStore& m_recordStore;
    const std::map<QString, QString> m_environment;
    const std::vector<QString> m_removedVariables;
    std::unique_ptr<networking::RestClient> m_client;
    ProgressTimings m_timings;
};

} // namespace zv::kelvo_analytics
