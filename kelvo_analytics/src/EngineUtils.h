#pragma once

// Small pieces the engine's segmentation strategies share: the client side of the protocol
// server's task protocol and the default place of the external segmentation program.

#include <QJsonObject>
#include <QString>

#include <boost/filesystem/path.hpp>

#include <chrono>
#include <optional>

namespace zv {
class CancellationToken;
}

namespace zv::networking {
class RestClient;
}

namespace zv::kelvo_analytics {

class KelvoAnalyticsEvents;

/// The durations of the task protocol (networking::RestClient::Milliseconds).
using TaskMilliseconds = std::chrono::duration<double, std::milli>;
/// The poll interval of a task's status.
inline constexpr TaskMilliseconds TASK_POLL_INTERVAL{1000.0};

/// Posts body to route as a task of the protocol server and waits until the task has ended:
/// the task link of the answer, its cancel link, then its status every poll interval until it is
/// final; returns the task's result object (empty when the result request got no answer).
/// requestTimeout bounds each single request; deadline how long the status may go unanswered in a
/// row (networking::TASK_SERVICE_DEADLINE when empty). The events' cancel, while the call runs,
/// sends PUT {} to the task's cancel link (queued to the calling thread when emitted from another
/// one, and sent while a request waits).
/// Throws TaskCancelledException "Task has been cancelled" when token is cancelled before the POST
/// (nothing sent) or before the wait (after PUT {}), and for a "cancelled" task; RuntimeError
/// "Request failed" for a POST without answer; RuntimeError with the result's "error" text for an
/// "error" task; the link readers' failures. Blocks the calling thread, which owns client.
std::optional<QJsonObject> postTaskAndWait(networking::RestClient& client, const QString& route,
                                           const QJsonObject& body, TaskMilliseconds requestTimeout,
                                           KelvoAnalyticsEvents& events, CancellationToken& token,
                                           std::optional<TaskMilliseconds> deadline = std::nullopt);

/// The external segmentation program that protocol steps start ("--cp_path"): the binaries'
/// folder / "cellprofiler" / "CellProfiler". The engine never starts it.
boost::filesystem::path cellProfilerExecutable();

} // namespace zv::kelvo_analytics
