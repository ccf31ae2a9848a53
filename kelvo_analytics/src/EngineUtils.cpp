#include "EngineUtils.h"

#include <kelvo_analytics/KelvoAnalyticsEvents.h>
#include <kelvo_analytics/LogAndThrow.h>

#include <foundation/ProcessUtils.h>
#include <networking/RestClient.h>
#include <networking/TaskPolling.h>
#include <zvtools/CancellationToken.h>
#include <zvtools/Exception.h>

#include <QObject>

#include <string>
#include <type_traits>

namespace zv::kelvo_analytics {

namespace {

const std::string TASK_CANCELLED = "Task has been cancelled";

static_assert(std::is_same_v<TaskMilliseconds, networking::RestClient::Milliseconds>);

} // namespace

std::optional<QJsonObject> postTaskAndWait(networking::RestClient& client, const QString& route,
                                           const QJsonObject& body, TaskMilliseconds requestTimeout,
                                           KelvoAnalyticsEvents& events, CancellationToken& token,
                                           std::optional<TaskMilliseconds> deadline)
{
    token.throwIfCancelled(TASK_CANCELLED);
    const std::optional<QJsonObject> created = client.post(route.toStdString(), body, requestTimeout);
    if (!created)
        logAndThrow<RuntimeError>(ZV_HERE, "Request failed");
    const QString taskRoute = networking::RestClient::getLink("task", created);
    const QString cancelRoute = networking::getCancellationUrl(&client, taskRoute, requestTimeout);
    const auto sendCancel = [&client, &cancelRoute, requestTimeout] {
        client.put(cancelRoute.toStdString(), QJsonObject(), requestTimeout);
    };
    // Lives in the calling thread: a cancel from another thread is queued here and runs inside
    // the next request's wait. Going out of scope ends the connection on every exit path.
    QObject receiver;
    QObject::connect(&events, &KelvoAnalyticsEvents::cancel, &receiver, sendCancel);
    if (token.isCancelled()) {
        // The task exists on the server by now: it is told to stop.
        sendCancel();
        token.throwIfCancelled(TASK_CANCELLED);
    }
    return networking::waitForResult(&client, taskRoute, TASK_POLL_INTERVAL, requestTimeout,
                                     deadline.value_or(networking::TASK_SERVICE_DEADLINE));
}

boost::filesystem::path cellProfilerExecutable()
{
    return zv::system::binFolder() / "cellprofiler" / "CellProfiler";
}

} // namespace zv::kelvo_analytics
