#pragma once

// Small pieces the engine's segmentation strategies share: the client side of the protocol
// server's task protocol and the default place of the external segmentation program.

#include <networking/RestClient.h>
#include <networking/TaskPolling.h>

#include <QJsonObject>
#include <QString>

#include <boost/filesystem/path.hpp>

#include <optional>

namespace zv {
class CancellationToken;
}

namespace zv::kelvo_analytics {

class KelvoAnalyticsEvents;

/// The poll interval of a task's status.
inline constexpr networking::RestClient::Milliseconds TASK_POLL_INTERVAL{1000.0};

/// Posts body to route as a task of the protocol server and waits until the task has ended:
/// the task link of the answer, its cancel link, then its status every poll interval until it is
/// final; returns the task's result object (empty when the result request got no answer).
/// requestTimeout bounds each single request; deadline how long the status may go unanswered in a
/// row. The events' cancel, while the call runs, sends PUT {} to the task's cancel link (queued to
/// the calling thread when emitted from another one, and sent while a request waits).
/// Throws TaskCancelledException "Task has been cancelled" when token is cancelled before the POST
/// (nothing sent) or before the wait (after PUT {}), and for a "cancelled" task; RuntimeError
/// "Request failed" for a POST without answer; RuntimeError with the result's "error" text for an
/// "error" task; the link readers' failures. Blocks the calling thread, which owns client.
std::optional<QJsonObject> postTaskAndWait(
    networking::RestClient& client, const QString& route, const QJsonObject& body,
    networking::RestClient::Milliseconds requestTimeout, KelvoAnalyticsEvents& events, CancellationToken& token,
    networking::RestClient::Milliseconds deadline = networking::TASK_SERVICE_DEADLINE);

/// The external segmentation program that protocol steps start ("--cp_path"): the binaries'
/// folder / "cellprofiler" / "CellProfiler". The engine never starts it.
boost::filesystem::path cellProfilerExecutable();

} // namespace zv::kelvo_analytics
