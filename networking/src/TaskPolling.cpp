/*
 * Polls a task over REST until its status is no longer a running one, then follows the link
 * carried by the task itself, to its result or to its cancellation. The status text decides the
 * outcome: cancelled and error become exceptions, and other final statuses yield the result.
 */
#include "networking/TaskPolling.h"

#include "networking/LogAndThrow.h"

#include <foundation/JsonValue.h>
#include <logging/Logger.h>
#include <zvtools/DefaultDelayProvider.h>
#include <zvtools/Exception.h>

#include <chrono>

namespace zv::networking {

namespace {

QString statusOf(const QJsonObject& task)
{
    return getJsonValue<QString>(task, "status", true, std::nullopt, LOGGER_NAME);
}

// Any status not listed here counts as ended, so a new in-progress status has to be added or
// waitForResult goes for the result too early.
bool stillRunning(const QString& status)
{
    return status == "pending" || status == "running" || status == "cancel-pending";
}

} // namespace

std::optional<QJsonObject> waitForResult(const RestClient* client, const QString& taskPath,
                                         RestClient::Milliseconds pollInterval, RestClient::Milliseconds requestTimeout,
                                         RestClient::Milliseconds deadline, const DelayProvider* delays)
{
    using Clock = std::chrono::steady_clock;
    const std::string path = taskPath.toStdString();
    std::optional<QJsonObject> task = client->get(path, requestTimeout);
    // A service that stops answering altogether (its process died) must not keep us here for ever.
    std::optional<Clock::time_point> silentSince;
    while (!task || stillRunning(statusOf(*task))) {
        if (task) {
            // Any answer ends the silence: the deadline bounds one unbroken run of empty answers,
            // not the length of the task.
            silentSince.reset();
        } else {
            // The first empty answer only starts the clock. With a deadline of 1000 ms and empty
            // answers at 0, 400, 800 and 1200 ms, the fourth one throws.
            const auto now = Clock::now();
            if (!silentSince)
                silentSince = now;
            else if (now - *silentSince >= deadline)
                logAndThrow<RuntimeError>(ZV_HERE, "Task service did not answer");
        }
        if (pollInterval.count() > 0)
            tools::delaysOrDefault(delays).delay(pollInterval);
        task = client->get(path, requestTimeout);
    }
    const QString status = statusOf(*task);
    // Decided before the result link is followed, so a cancelled task costs no further request.
    if (status == "cancelled")
        throw TaskCancelledException("");
    // Fetched for a failed task too, because the error text is in the result and not in the task.
    std::optional<QJsonObject> result = client->get(RestClient::getLink("result", task).toStdString(), requestTimeout);
    if (status == "error") {
        const QString error = getJsonValue<QString>(result.value(), "error", true, std::nullopt, LOGGER_NAME);
        logAndThrow<RuntimeError>(ZV_HERE, error.toStdString());
    }
    return result;
}

QString getCancellationUrl(const RestClient* client, const QString& taskPath, RestClient::Milliseconds timeout)
{
    const std::optional<QJsonObject> task = client->get(taskPath.toStdString(), timeout);
    if (!task)
        logAndThrow<RuntimeError>(ZV_HERE, "Trying to register task cancellation, the task was not found");
    return RestClient::getLink("cancel", task);
}

} // namespace zv::networking
