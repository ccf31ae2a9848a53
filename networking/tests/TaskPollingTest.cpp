// The task protocol against Python's HTTP server playing a task service with scripted status
// sequences: how many requests each ending costs, and what it raises.

#include "PythonPeer.h"

#include <networking/RestClient.h>
#include <networking/TaskPolling.h>

#include <testsupport/Expect.h>
#include <testsupport/FreshProcess.h>
#include <testsupport/LogCapture.h>
#include <testsupport/PeerProcess.h>
#include <testsupport/RecordingDelayProvider.h>

#include <zvtools/Exception.h>

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <vector>

namespace zv::networking {
namespace {

using test::PythonPeer;

const RestClient::Milliseconds POLL(20);
const RestClient::Milliseconds TIMEOUT(20000);
const char* const TASK = "/tasks/7";
const char* const RESULT = "/tasks/7/result";
const char* const CANCEL = "/tasks/7/cancel";

QJsonObject task(const QString& status)
{
    return PythonPeer::reply(200, QJsonObject{{"status", status},
                                              {"_links", QJsonObject{{"cancel", QJsonObject{{"href", CANCEL}}},
                                                                     {"result", QJsonObject{{"href", RESULT}}}}}});
}

QJsonObject script(const QJsonArray& statuses, const QJsonObject& result)
{
    return {{QString("GET ") + TASK, statuses}, {QString("GET ") + RESULT, QJsonArray{PythonPeer::reply(200, result)}}};
}

TEST(TaskPollingTest, PendingRunningDoneCostsThreeTaskPollsAndOneResult)
{
    if (!test::inFreshProcess())
        return;
    PythonPeer peer(script({task("pending"), task("running"), task("done")}, QJsonObject{{"cells", 12}}));
    RestClient client(peer.port());
    const test::RecordingDelayProvider delays;
    EXPECT_EQ(waitForResult(&client, TASK, POLL, TIMEOUT, TASK_SERVICE_DEADLINE, &delays),
              (QJsonObject{{"cells", 12}}));
    EXPECT_EQ(peer.count("GET", TASK), 3);
    EXPECT_EQ(peer.count("GET", RESULT), 1);
    // One pause of the poll interval before each poll after the first.
    EXPECT_EQ(delays.delays(), (std::vector<test::RecordingDelayProvider::Duration>{POLL, POLL}));
}

TEST(TaskPollingTest, AServiceThatDoesNotAnswerYetIsPolledAgain)
{
    if (!test::inFreshProcess())
        return;
    PythonPeer peer(script({PythonPeer::rawReply(503, "starting"), PythonPeer::rawReply(200, "not json"),
                            task("cancel-pending"), task("finished")},
                           QJsonObject{{"ok", true}}));
    RestClient client(peer.port());
    EXPECT_EQ(waitForResult(&client, TASK, POLL, TIMEOUT), (QJsonObject{{"ok", true}}));
    EXPECT_EQ(peer.count("GET", TASK), 4);
}

TEST(TaskPollingTest, CancelledThrowsWithoutFetchingTheResult)
{
    if (!test::inFreshProcess())
        return;
    PythonPeer peer(script({task("running"), task("cancel-pending"), task("cancelled")}, QJsonObject()));
    RestClient client(peer.port());
    EXPECT_THROW(waitForResult(&client, TASK, POLL, TIMEOUT), TaskCancelledException);
    EXPECT_EQ(peer.count("GET", TASK), 3);
    EXPECT_EQ(peer.count("GET", RESULT), 0);
}

TEST(TaskPollingTest, AnErrorThrowsTheResultsErrorText)
{
    if (!test::inFreshProcess())
        return;
    PythonPeer peer(script({task("running"), task("error")}, QJsonObject{{"error", "segmentation failed"}}));
    RestClient client(peer.port());
    test::expectLoggedThrow<RuntimeError>([&] { waitForResult(&client, TASK, POLL, TIMEOUT); }, "segmentation failed");
    EXPECT_EQ(peer.count("GET", RESULT), 1);
}

TEST(TaskPollingTest, StatusWordsAreComparedExactly)
{
    if (!test::inFreshProcess())
        return;
    PythonPeer peer(script({task("Pending"), task("pending")}, QJsonObject{{"early", true}}));
    RestClient client(peer.port());
    EXPECT_EQ(waitForResult(&client, TASK, POLL, TIMEOUT), (QJsonObject{{"early", true}}));
    EXPECT_EQ(peer.count("GET", TASK), 1);
}

TEST(TaskPollingTest, AFinishedTaskWhoseResultCannotBeReadGivesNoResult)
{
    if (!test::inFreshProcess())
        return;
    PythonPeer peer({{QString("GET ") + TASK, QJsonArray{task("done")}}});
    RestClient client(peer.port());
    EXPECT_FALSE(waitForResult(&client, TASK, POLL, TIMEOUT).has_value());
}

TEST(TaskPollingTest, ATaskWithoutStatusIsTheReadersError)
{
    if (!test::inFreshProcess())
        return;
    PythonPeer peer({{QString("GET ") + TASK, QJsonArray{PythonPeer::reply(200, QJsonObject{{"state", "done"}})}}});
    RestClient client(peer.port());
    test::expectLoggedThrow<std::runtime_error>([&] { waitForResult(&client, TASK, POLL, TIMEOUT); },
                                                "Key not found: status");
}

TEST(TaskPollingTest, ADeadServiceEndsThePollingAtTheDeadline)
{
    const test::RefusingPort dead;
    RestClient client(dead.port());
    QElapsedTimer clock;
    clock.start();
    test::expectLoggedThrow<RuntimeError>(
        [&] { waitForResult(&client, TASK, POLL, TIMEOUT, RestClient::Milliseconds(300)); },
        "Task service did not answer");
    EXPECT_GE(clock.elapsed(), 300);
    EXPECT_LT(clock.elapsed(), 20000);
}

TEST(TaskPollingTest, TheDeadlineCountsSilenceInARowOnly)
{
    if (!test::inFreshProcess())
        return;
    // Three spells of about 300 ms of silence, answers between: more than the deadline in all,
    // never in a row.
    QJsonArray statuses;
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 4; ++i)
            statuses.append(PythonPeer::rawReply(503, "busy"));
        statuses.append(task("running"));
    }
    statuses.append(task("done"));
    PythonPeer peer(script(statuses, QJsonObject{{"ok", true}}));
    RestClient client(peer.port());
    EXPECT_EQ(waitForResult(&client, TASK, RestClient::Milliseconds(100), TIMEOUT, RestClient::Milliseconds(600)),
              (QJsonObject{{"ok", true}}));
}

TEST(TaskPollingTest, TheCancellationLinkComesFromTheTask)
{
    if (!test::inFreshProcess())
        return;
    PythonPeer peer({{QString("GET ") + TASK, QJsonArray{task("running")}},
                     {"POST /fluo/compute/automated",
                      QJsonArray{PythonPeer::reply(
                          200, QJsonObject{{"_links", QJsonObject{{"task", QJsonObject{{"href", TASK}}}}}})}},
                     {QString("PUT ") + CANCEL, QJsonArray{PythonPeer::reply(200, QJsonObject())}}});
    RestClient client(peer.port());
    const QString taskPath =
        RestClient::getLink("task", client.post("/fluo/compute/automated", QJsonObject(), TIMEOUT));
    EXPECT_EQ(taskPath, TASK);
    const QString cancel = getCancellationUrl(&client, taskPath, TIMEOUT);
    EXPECT_EQ(cancel, CANCEL);
    EXPECT_TRUE(client.put(cancel.toStdString(), QJsonObject(), TIMEOUT).has_value());

    test::expectLoggedThrow<RuntimeError>([&] { getCancellationUrl(&client, "/tasks/8", TIMEOUT); },
                                          "Trying to register task cancellation, the task was not found");
}

} // namespace
} // namespace zv::networking
