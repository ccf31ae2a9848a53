#pragma once

// What the tests of the server-based segmentations share: one real .seg per test program with a
// parent result; the project's test package as the selected protocol, whose server (its
// "server" step) the real local protocol service starts once on 127.0.0.1 over that .seg and
// keeps for the whole program; the analysis engine's own thread, on which every strategy is
// made, used and destroyed; the server's script of tasks and its record of the requests; the
// engine's answers recorded from whichever thread emits.

#include <kelvo_analytics/IKelvoAnalytics.h>
#include <kelvo_analytics/KelvoAnalyticsEvents.h>
#include <kelvo_analytics/protocols/IProtocol.h>
#include <kelvo_analytics/testing/EngineAnswers.h>
#include <kelvo_analytics/testing/ProtocolServerPeer.h>

#include "impl/KelvoAnalytics_P.h"

#include <record_store/Ids.h>
#include <record_store/RecordStore.h>

#include <QJsonObject>
#include <QList>
#include <QString>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zv::kelvo_analytics::server_testing {

using namespace std::chrono_literals;

/// How long a test waits for anything.
inline constexpr std::chrono::milliseconds WAIT_LIMIT = 120s;

using Answers = testing::EngineAnswers;

/// The suite's engine: its fluorescence segmentation can be one of the suite's, over the server
/// the suite started.
class ServerEngine : public KelvoAnalytics_P
{
public:
    using KelvoAnalytics_P::KelvoAnalytics_P;
    using KelvoAnalytics_P::setFluoSegmentation;
};

class ServerSegmentationTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();

    ServerSegmentationTest();
    ~ServerSegmentationTest() override;

    static ServerEngine& engine();
    static KelvoAnalyticsEvents& events() { return engine().events(); }
    static storage::RecordStore& store();
    static std::unique_ptr<protocols::IProtocol>& protocol();
    /// The environment every strategy hands the server (its script and record files).
    static std::map<QString, QString> serverEnvironment();
    /// The parent result of the .seg.
    static storage::ResultId parentResult();
    static const boost::filesystem::path& segPath();

    /// Runs call on the engine thread; its result (or its exception) comes back through the future.
    template <class F>
    static auto postToEngine(F call) -> std::future<decltype(call())>
    {
        auto task = std::make_shared<std::packaged_task<decltype(call())()>>(std::move(call));
        auto future = task->get_future();
        engine().postToEngine([task] { (*task)(); });
        return future;
    }
    /// The same, waiting for the result.
    template <class F>
    static auto onEngine(F call) -> decltype(call())
    {
        auto future = postToEngine(std::move(call));
        if (future.wait_for(WAIT_LIMIT) != std::future_status::ready)
            throw std::runtime_error("the engine thread did not answer");
        return future.get();
    }

    /// Deletes on the engine thread, which owns the strategies' server clients.
    struct EngineDeleter
    {
        template <class T>
        void operator()(T* object) const
        {
            onEngine([object] { delete object; });
        }
    };
    template <class T>
    using EnginePtr = std::unique_ptr<T, EngineDeleter>;
    /// An object made by make (a std::unique_ptr) on the engine thread, deleted there.
    template <class T, class F>
    static EnginePtr<T> makeOnEngine(F make)
    {
        return EnginePtr<T>(onEngine([&make] { return make().release(); }));
    }

    /// How the next tasks go (see the package's server/tasks.py); written whole.
    static void scriptTasks(const QJsonObject& script);
    /// What the server received so far.
    static testing::ServerRecord serverRecord();
    /// The requests received since the mark (a count of requests from an earlier record).
    static std::vector<std::string> requestsSince(std::size_t mark);
    /// The bodies received since the mark (a count of bodies), parsed.
    static std::vector<std::pair<std::string, QJsonObject>> bodiesSince(std::size_t mark);
    /// Waits until the server's record satisfies condition.
    static bool waitForRecord(const std::function<bool(const testing::ServerRecord&)>& condition,
                              std::chrono::milliseconds limit = WAIT_LIMIT);

    /// The newest result of the .seg (read on its own connection by Python's sqlite3).
    static std::int64_t newestResultInFile();

    Answers m_answers{events()};
    std::size_t m_requestMark = 0;
    std::size_t m_bodyMark = 0;
};

} // namespace zv::kelvo_analytics::server_testing
