#pragma once

// The client side of the task protocol of local services: long work is a task resource whose
// "status" is polled ("pending", "running", "cancel-pending") until it ends: "cancelled", "error",
// or any other word, which means finished; its "_links" name the "cancel" and "result" resources.
//
// Thread: blocks the calling thread, which must own the client.

#include <networking/RestClient.h>

#include <QJsonObject>
#include <QString>

#include <optional>

namespace zv {
class DelayProvider;
}

namespace zv::networking {

/// How long waitForResult goes on while the task resource gives no answer at all.
inline constexpr RestClient::Milliseconds TASK_SERVICE_DEADLINE{100000.0};

/// Polls taskPath (a blocking pause of pollInterval between polls, each GET with requestTimeout)
/// until the task ends, then returns its result resource (empty when that GET failed). Throws
/// TaskCancelledException for "cancelled"; RuntimeError with the result's "error" text for
/// "error"; RuntimeError "Task service did not answer" once the task resource has given no answer
/// for deadline in a row. The pauses go to delays (the process-wide provider when none is given).
std::optional<QJsonObject> waitForResult(const RestClient* client, const QString& taskPath,
                                         RestClient::Milliseconds pollInterval, RestClient::Milliseconds requestTimeout,
                                         RestClient::Milliseconds deadline = TASK_SERVICE_DEADLINE,
                                         const DelayProvider* delays = nullptr);

/// The task's "cancel" link. Throws RuntimeError "Trying to register task cancellation, the task
/// was not found" when the task resource does not answer.
QString getCancellationUrl(const RestClient* client, const QString& taskPath, RestClient::Milliseconds timeout);

} // namespace zv::networking
