// The protocol server's task protocol as the engine speaks it, against the test package's real
// server started through its local service: what is sent for each course of a task, the
// cancellations, the failures; and the engine's fixed tables (meta-objects, the external
// segmentation program's place).

#include "ServerFixture.h"

#include "EngineUtils.h"

#include <kelvo_analytics/PythonProcess.h>
#include <kelvo_analytics/protocols/ProtocolService.h>
#include <kelvo_analytics/protocols/ScriptRunner.h>
#include <kelvo_analytics/protocols/ServerProtocolHelper.h>

#include <foundation/PathUtils.h>
#include <foundation/ProcessUtils.h>
#include <networking/RestClient.h>
#include <testsupport/LogCapture.h>
#include <zvtools/CancellationToken.h>
#include <zvtools/Exception.h>

#include <boost/filesystem/operations.hpp>

#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaMethod>
#include <QRegularExpression>

#include <algorithm>
#include <fstream>

namespace zv::kelvo_analytics::server_testing {
namespace {

using Milliseconds = networking::RestClient::Milliseconds;

const Milliseconds REQUEST_TIMEOUT{20000.0};
const QString ROUTE = "/fluo/preview/select_images";
const QJsonObject BODY{{"result_id", 1}, {"wells", QJsonArray{"B3"}}};

/// The requests with the task's number replaced by N.
std::vector<std::string> generic(const std::vector<std::string>& requests)
{
    static const QRegularExpression number("/tasks/[0-9]+");
    std::vector<std::string> lines;
    for (const auto& request : requests)
        lines.push_back(QString::fromStdString(request).replace(number, "/tasks/N").toStdString());
    return lines;
}

class TaskProtocolTest : public ServerSegmentationTest
{
protected:
    void SetUp() override
    {
        onEngine([this] {
            m_helper = std::make_unique<ServerProtocolHelper>(events(), protocol(), store(), serverEnvironment(),
                                                              std::vector<QString>{});
            return m_helper->ensureServerRunning();
        });
        ASSERT_NE(m_helper->restClient(), nullptr) << "the package's server did not start";
        m_requestMark = serverRecord().requests.size();
        m_bodyMark = serverRecord().bodies.size();
    }

    void TearDown() override
    {
        onEngine([this] { m_helper.reset(); });
    }

    /// postTaskAndWait on the engine thread with the helper's client.
    std::future<std::optional<QJsonObject>> post(CancellationToken& token, Milliseconds timeout = REQUEST_TIMEOUT,
                                                 std::optional<Milliseconds> deadline = std::nullopt)
    {
        return postToEngine([this, &token, timeout, deadline] {
            return postTaskAndWait(*m_helper->restClient(), ROUTE, BODY, timeout, events(), token, deadline);
        });
    }

    std::optional<QJsonObject> postAndWait(CancellationToken& token, Milliseconds timeout = REQUEST_TIMEOUT,
                                           std::optional<Milliseconds> deadline = std::nullopt)
    {
        auto future = post(token, timeout, deadline);
        if (future.wait_for(WAIT_LIMIT) != std::future_status::ready)
            throw std::runtime_error("the task did not end");
        return future.get();
    }

    std::vector<std::string> requests() const { return generic(requestsSince(m_requestMark)); }

    std::unique_ptr<ServerProtocolHelper> m_helper;
};

TEST_F(TaskProtocolTest, ATaskPolledUntilItEndsGivesItsResultAfterTheCancelLinkAndEveryStatus)
{
    struct Case
    {
        QJsonArray statuses;
        std::vector<std::string> polls;
    };
    const std::string status = "GET /tasks/N";
    // An empty status, or any word outside the five, is an end like "done".
    const std::vector<Case> cases{{{"running", "running", "done"}, {status, status, status}},
                                  {{""}, {status}},
                                  {{"pending", "finished"}, {status, status}},
                                  {{"cancel-pending", "done"}, {status, status}}};
    for (const auto& [statuses, polls] : cases) {
        SCOPED_TRACE(QJsonDocument(statuses).toJson(QJsonDocument::Compact).toStdString());
        const QJsonObject result{{"threshold", 12.5}, {"images", QJsonArray{"a", "b"}}};
        scriptTasks({{"statuses", statuses}, {"result", result}});
        m_requestMark = serverRecord().requests.size();
        m_bodyMark = serverRecord().bodies.size();
        CancellationToken token;
        const std::optional<QJsonObject> answer = postAndWait(token);
        ASSERT_TRUE(answer);
        EXPECT_EQ(*answer, result);
        std::vector<std::string> expected{"POST " + ROUTE.toStdString(), status};
        expected.insert(expected.end(), polls.begin(), polls.end());
        expected.push_back("GET /tasks/N/result");
        EXPECT_EQ(requests(), expected);
        const auto bodies = bodiesSince(m_bodyMark);
        ASSERT_EQ(bodies.size(), 1u);
        EXPECT_EQ(bodies[0].second, BODY);
    }
}

TEST_F(TaskProtocolTest, AnErrorTaskThrowsTheResultsErrorTextUnchanged)
{
    const QString text = "Segmentation failed: 3 wells without nuclei (see \"log\")";
    scriptTasks({{"statuses", QJsonArray{"running", "error"}}, {"error", text}});
    CancellationToken token;
    try {
        postAndWait(token);
        FAIL() << "no failure";
    } catch (const RuntimeError& error) {
        EXPECT_EQ(QString::fromUtf8(error.what()), text);
    }
    EXPECT_EQ(requests().back(), "GET /tasks/N/result");
}

TEST_F(TaskProtocolTest, ATokenCancelledBeforeTheCallSendsNothing)
{
    CancellationToken token;
    token.cancel();
    try {
        postAndWait(token);
        FAIL() << "no failure";
    } catch (const TaskCancelledException& cancelled) {
        EXPECT_STREQ(cancelled.what(), "Task has been cancelled");
    }
    EXPECT_TRUE(requests().empty());
}

TEST_F(TaskProtocolTest, ATokenCancelledAfterThePostSendsOneEmptyPutAndNoFurtherStatusRequest)
{
    // The server holds its answer to the POST until the token has been cancelled.
    const auto gate = boost::filesystem::path(segPath()).parent_path() / "post-gate";
    boost::filesystem::remove(gate);
    scriptTasks({{"statuses", QJsonArray{"running"}}, {"post_wait", qstringFromPath(gate)}});
    CancellationToken token;
    auto future = post(token);
    ASSERT_TRUE(
        waitForRecord([this](const testing::ServerRecord& record) { return record.requests.size() > m_requestMark; }));
    token.cancel();
    std::ofstream(gate.string()).put('1');
    ASSERT_EQ(future.wait_for(WAIT_LIMIT), std::future_status::ready);
    EXPECT_THROW(future.get(), TaskCancelledException);
    EXPECT_EQ(requests(),
              (std::vector<std::string>{"POST " + ROUTE.toStdString(), "GET /tasks/N", "PUT /tasks/N/cancel"}));
    const auto bodies = bodiesSince(m_bodyMark);
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[1].second, QJsonObject());
}

TEST_F(TaskProtocolTest, ACancelFromTheMainThreadWhileTheEnginePollsSendsOnePutAndEndsCancelled)
{
    scriptTasks({{"statuses", QJsonArray{"running"}}});
    CancellationToken token;
    auto future = post(token);
    // The first status poll (after the cancel link's request) has been answered "running".
    ASSERT_TRUE(waitForRecord(
        [this](const testing::ServerRecord& record) { return record.requests.size() >= m_requestMark + 3; }));
    const std::size_t atCancel = serverRecord().requests.size();
    emit events().cancel();
    ASSERT_EQ(future.wait_for(WAIT_LIMIT), std::future_status::ready);
    EXPECT_THROW(future.get(), TaskCancelledException);
    const std::vector<std::string> all = requests();
    EXPECT_EQ(std::count(all.begin(), all.end(), "PUT /tasks/N/cancel"), 1);
    // Sent within one poll interval: no more than the one status request under way meanwhile.
    const std::vector<std::string> afterCancel = generic(requestsSince(atCancel));
    const auto put = std::find(afterCancel.begin(), afterCancel.end(), "PUT /tasks/N/cancel");
    ASSERT_NE(put, afterCancel.end());
    EXPECT_LE(put - afterCancel.begin(), 1);
    EXPECT_EQ(std::count(all.begin(), all.end(), "GET /tasks/N/result"), 0);
}

TEST_F(TaskProtocolTest, APostWithoutAnswerInTimeLogsAndThrowsRequestFailed)
{
    scriptTasks({{"post_delay", 5.0}});
    zv::test::LogCapture log;
    CancellationToken token;
    try {
        postAndWait(token, Milliseconds(300.0));
        FAIL() << "no failure";
    } catch (const RuntimeError& error) {
        EXPECT_STREQ(error.what(), "Request failed");
    }
    // Located at the line of this library that raised it.
    const auto lines = log.matching(" Request failed");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, spdlog::level::err);
    EXPECT_NE(lines[0].text.find("EngineUtils:"), std::string::npos) << lines[0].text;
    EXPECT_EQ(requests(), std::vector<std::string>{"POST " + ROUTE.toStdString()});
}

TEST_F(TaskProtocolTest, AServerThatStopsAnsweringEndsTheWaitAtTheDeadline)
{
    scriptTasks({{"statuses", QJsonArray{"running"}}, {"vanish", true}});
    CancellationToken token;
    try {
        postAndWait(token, Milliseconds(2000.0), Milliseconds(1500.0));
        FAIL() << "no failure";
    } catch (const RuntimeError& error) {
        EXPECT_STREQ(error.what(), "Task service did not answer");
    }
    const auto all = requests();
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(all[0], "POST " + ROUTE.toStdString());
    EXPECT_EQ(std::count(all.begin(), all.end(), "GET /tasks/N/result"), 0);
}

TEST(EngineTablesTest, TheMetaObjectsNameTheirClassesAndTheirOwnSignalsOnly)
{
    struct Case
    {
        const QMetaObject* meta;
        const char* name;
        std::vector<std::string> signalSignatures;
    };
    const std::vector<Case> cases{
        {&KelvoAnalytics_P::staticMetaObject, "zv::kelvo_analytics::KelvoAnalytics_P", {}},
        {&PythonProcess::staticMetaObject, "zv::kelvo_analytics::PythonProcess", {"progress(double)"}},
        {&protocols::ScriptRunner::staticMetaObject, "zv::kelvo_analytics::protocols::ScriptRunner", {"cancel()"}}};
    for (const auto& [meta, name, signalSignatures] : cases) {
        SCOPED_TRACE(name);
        EXPECT_STREQ(meta->className(), name);
        std::vector<std::string> own;
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
            const QMetaMethod method = meta->method(i);
            EXPECT_EQ(method.methodType(), QMetaMethod::Signal) << method.methodSignature().toStdString();
            own.push_back(method.methodSignature().toStdString());
        }
        EXPECT_EQ(own, signalSignatures);
        EXPECT_EQ(meta->propertyCount() - meta->propertyOffset(), 0);
        EXPECT_EQ(meta->enumeratorCount() - meta->enumeratorOffset(), 0);
    }
    const QMetaMethod progress = PythonProcess::staticMetaObject.method(PythonProcess::staticMetaObject.methodOffset());
    ASSERT_EQ(progress.parameterCount(), 1);
    EXPECT_EQ(progress.parameterType(0), QMetaType::Double);
    EXPECT_EQ(progress.parameterNames().value(0), "ratio");
}

TEST(EngineTablesTest, TheExternalSegmentationProgramLiesBelowTheBinariesFolder)
{
    const boost::filesystem::path program = cellProfilerExecutable();
    EXPECT_EQ(program, system::binFolder() / "cellprofiler" / "CellProfiler");
    EXPECT_TRUE(boost::filesystem::exists(program)) << program;
}

} // namespace
} // namespace zv::kelvo_analytics::server_testing
