// Fluorescence segmentation through the test package's real server: the bodies the server
// received, the outcomes of runs (the .seg file closed for the server and opened again, the
// stored result's id), the preview's answers and refusals, and a cancel from the main thread.

#include "ServerFixture.h"

#include "impl/FluoSegmentation.h"

#include <data_ops/testing/SegBuilder.h>
#include <record_store/SegmentationReadTransaction.h>
#include <record_store/SegmentationStorage.h>
#include <testsupport/LogCapture.h>
#include <testsupport/ScopedLogLevel.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <QtConcurrent/QtConcurrent>

#include <algorithm>
#include <atomic>

namespace zv::kelvo_analytics::server_testing {
namespace {

using data_ops::testing::locationAt;
using storage::FluoChannelResponse;

const QJsonObject RUN_CYCLES{{"first", 0}, {"last", 1}, {"stride", 1}};

class FluoSegmentationTest : public ServerSegmentationTest
{
protected:
    EnginePtr<FluoSegmentation> makeFluo(std::optional<storage::ResultId> parent, MetricJobsWait wait = {})
    {
        return makeOnEngine<FluoSegmentation>([&] {
            return std::make_unique<FluoSegmentation>(events(), protocol(), store(), parent, serverEnvironment(),
                                                      std::vector<QString>{}, std::move(wait));
        });
    }

    bool run(FluoSegmentation& fluo, const std::string& name, const FluoSegmentation::BioPopulations& bio,
             const FluoSegmentation::FluoPopulations& groups)
    {
        return onEngine([&] { return fluo.runSegmentation(name, bio, groups); });
    }

    /// The one body posted since the test began, with its route.
    std::pair<std::string, QJsonObject> postedBody()
    {
        std::vector<std::pair<std::string, QJsonObject>> posts;
        for (auto& entry : bodiesSince(m_bodyMark))
            if (entry.first.rfind("POST ", 0) == 0)
                posts.push_back(entry);
        EXPECT_EQ(posts.size(), 1u);
        return posts.empty() ? std::pair<std::string, QJsonObject>() : posts.front();
    }

    std::size_t posts() const
    {
        const auto all = requestsSince(m_requestMark);
        return std::count_if(all.begin(), all.end(),
                             [](const std::string& line) { return line.rfind("POST ", 0) == 0; });
    }
};

TEST_F(FluoSegmentationTest, APreviewSendsTheWellOfEachLocationTheChannelsRecordAndTheWidth)
{
    const LocationList locations = [] {
        LocationList list;
        list.push_back(locationAt(2, 3, 0));
        list.push_back(locationAt(2, 3, 1));
        return list;
    }();
    const QJsonArray images{QJsonObject{{"image", "aGVsbG8="}, {"contours", QJsonArray{1, 2}}}, "second"};
    scriptTasks({{"statuses", QJsonArray{"done"}}, {"result", QJsonObject{{"threshold", 812.5}, {"images", images}}}});
    auto fluo = makeFluo(parentResult());
    const auto [answered, threshold] = onEngine([&] {
        return fluo->getPreviewImages(locations, storage::CycleRange{2, 5, 1}, FluoChannel::GFP, 640);
    });
    EXPECT_EQ(answered, images);
    EXPECT_EQ(threshold, 812.5);

    const auto channel = store().getCurrentSegmentation().readTransaction()->getChannelId(FluoChannel::GFP);
    const QString well = QString::fromStdString(locations[0].well().wellName());
    const auto [request, body] = postedBody();
    EXPECT_EQ(request, "POST /fluo/preview/select_images");
    EXPECT_EQ(body, (QJsonObject{{"result_id", static_cast<int>(parentResult().value())},
                                 {"wells", QJsonArray{well, well}},
                                 {"cycle_range", QJsonObject{{"first", 2}, {"last", 5}, {"stride", 1}}},
                                 {"channel_id", static_cast<int>(channel.value())},
                                 {"size_x", 640}}));
}

TEST_F(FluoSegmentationTest, TheEnginesPreviewAnswersTheThresholdTruncatedAndTheServersImages)
{
    struct Case
    {
        double threshold;
        bool success;
        int answered;
    };
    // Truncated toward zero; a number no int holds is refused.
    const std::vector<Case> cases = {{12.9, true, 12}, {-3.7, true, -3}, {1e12, false, 0}};
    const QJsonArray images{QJsonObject{{"image", "aGVsbG8="}, {"contours", QJsonArray{3, 4}}}, "second"};
    onEngine([] {
        engine().setFluoSegmentation(std::make_unique<FluoSegmentation>(events(), protocol(), store(), parentResult(),
                                                                        serverEnvironment(), std::vector<QString>{}));
        return true;
    });
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.threshold);
        scriptTasks({{"statuses", QJsonArray{"done"}},
                     {"result", QJsonObject{{"threshold", c.threshold}, {"images", images}}}});
        engine().postToEngine([] {
            engine().computeFluoPreview(LocationList(locationAt(1, 1, 0)), storage::CycleRange{0, 0, 1},
                                        FluoChannel::GFP, 320);
        });
        ASSERT_TRUE(m_answers.waitFor([&] { return m_answers.fluoPreviews().size() == i + 1; }, WAIT_LIMIT));
        const auto preview = m_answers.fluoPreviews()[i];
        EXPECT_EQ(preview.success, c.success);
        EXPECT_TRUE(preview.message.isEmpty());
        EXPECT_EQ(preview.images, c.success ? images : QJsonArray());
        EXPECT_EQ(preview.threshold, c.answered);
    }
    onEngine([] {
        engine().resetProtocol();
        return true;
    });
}

TEST_F(FluoSegmentationTest, APreviewAnswerWithoutTheTwoMembersOrOfAnotherKindIsRefused)
{
    struct Case
    {
        QJsonObject result;
        std::string text;
    };
    const std::vector<Case> cases{
        {QJsonObject{{"images", QJsonArray()}}, "Key not found: threshold"},
        {QJsonObject{{"threshold", 3}}, "Key not found: images"},
        {QJsonObject{{"threshold", 3}, {"images", "not a list"}}, "Cannot convert key images, type="},
        {QJsonObject{{"threshold", QJsonArray{1}}, {"images", QJsonArray()}}, "Cannot convert key threshold, type="}};
    auto fluo = makeFluo(parentResult());
    for (const auto& [result, text] : cases) {
        SCOPED_TRACE(text);
        scriptTasks({{"result", result}});
        try {
            onEngine([&] {
                return fluo->getPreviewImages(LocationList(locationAt(1, 1, 0)), storage::CycleRange{0, 0, 1},
                                              FluoChannel::DAPI, 100);
            });
            ADD_FAILURE() << "no failure";
        } catch (const std::exception& error) {
            EXPECT_EQ(std::string(error.what()).substr(0, text.size()), text) << error.what();
        }
    }
}

TEST_F(FluoSegmentationTest, APreviewWithoutParentResultIsRefusedBeforeAnythingIsSent)
{
    auto fluo = makeFluo(std::nullopt);
    zv::test::LogCapture log;
    try {
        onEngine([&] {
            return fluo->getPreviewImages(LocationList(locationAt(1, 1, 0)), storage::CycleRange{0, 0, 1},
                                          FluoChannel::DAPI, 100);
        });
        FAIL() << "no failure";
    } catch (const RuntimeError& error) {
        EXPECT_STREQ(error.what(), "No parent result selected");
    }
    EXPECT_TRUE(log.contains(" No parent result selected", spdlog::level::err));
    EXPECT_EQ(posts(), 0u);
}

TEST_F(FluoSegmentationTest, ARunPostsManualPopulationsOnlyWithBothSetsAndAlwaysAllWellsAndTheFirstCycles)
{
    const FluoSegmentation::BioPopulations bio =
        std::vector<std::pair<std::string, std::vector<std::pair<FluoChannel, FluoChannelResponse>>>>{
            {"Zeta",
             {{FluoChannel::GFP, FluoChannelResponse::Positive}, {FluoChannel::RFP, FluoChannelResponse::Negative}}},
            {"Alpha", {{FluoChannel::DAPI, FluoChannelResponse::Disregarded}}}};
    const FluoSegmentation::FluoPopulations groups =
        std::map<std::string, std::vector<std::pair<FluoChannel, IKelvoAnalytics::FluoThreshold>>>{
            {"b group", {{FluoChannel::GFP, 100}, {FluoChannel::OFP, 7}}}, {"a group", {{FluoChannel::RFP, 2500}}}};
    const QJsonArray bioJson{
        QJsonObject{
            {"name", "Zeta"},
            {"response", QJsonArray{QJsonObject{{"channel", "GFP"},
                                                {"response", QString::fromStdString(storage::fluoChannelResponseString(
                                                                 FluoChannelResponse::Positive))}},
                                    QJsonObject{{"channel", "RFP"},
                                                {"response", QString::fromStdString(storage::fluoChannelResponseString(
                                                                 FluoChannelResponse::Negative))}}}}},
        QJsonObject{
            {"name", "Alpha"},
            {"response", QJsonArray{QJsonObject{{"channel", "DAPI"},
                                                {"response", QString::fromStdString(storage::fluoChannelResponseString(
                                                                 FluoChannelResponse::Disregarded))}}}}}};
    const QJsonArray groupsJson{
        QJsonObject{{"group_name", "a group"},
                    {"info", QJsonArray{QJsonObject{{"channel", "RFP"}, {"fluo_threshold", 2500}}}}},
        QJsonObject{{"group_name", "b group"},
                    {"info", QJsonArray{QJsonObject{{"channel", "GFP"}, {"fluo_threshold", 100}},
                                        QJsonObject{{"channel", "OFP"}, {"fluo_threshold", 7}}}}}};
    struct Case
    {
        std::string name;
        FluoSegmentation::BioPopulations bio;
        FluoSegmentation::FluoPopulations groups;
        std::string route;
    };
    const std::vector<Case> cases{{"manual", bio, groups, "/fluo/compute/manual"},
                                  {"bio only", bio, std::nullopt, "/fluo/compute/automated"},
                                  {"groups only", std::nullopt, groups, "/fluo/compute/automated"},
                                  {"automated", std::nullopt, std::nullopt, "/fluo/compute/automated"}};
    auto fluo = makeFluo(parentResult());
    for (const auto& [name, bioPops, fluoPops, route] : cases) {
        SCOPED_TRACE(name);
        m_bodyMark = serverRecord().bodies.size();
        m_requestMark = serverRecord().requests.size();
        ASSERT_TRUE(run(*fluo, "Body " + name, bioPops, fluoPops));
        QJsonObject expected{{"parent_id", static_cast<qint64>(parentResult().value())},
                             {"name", QString::fromStdString("Body " + name)},
                             {"wells", QJsonArray()},
                             {"cycle_range", RUN_CYCLES}};
        if (route == "/fluo/compute/manual") {
            expected["bio_pops"] = bioJson;
            expected["fluo_pops"] = groupsJson;
        }
        const auto [request, body] = postedBody();
        EXPECT_EQ(request, "POST " + route);
        EXPECT_EQ(body, expected) << QJsonDocument(body).toJson().toStdString();
    }
}

TEST_F(FluoSegmentationTest, ASuccessfulRunReportsTheResultTheServerStoredWithTheFileOpenAgain)
{
    scriptTasks({{"statuses", QJsonArray{"running", "done"}}});
    const std::int64_t before = newestResultInFile();
    auto fluo = makeFluo(parentResult());
    ASSERT_TRUE(run(*fluo, "Stored run", std::nullopt, std::nullopt));
    const std::int64_t stored = newestResultInFile();
    EXPECT_GT(stored, before);
    EXPECT_EQ(m_answers.order(), (std::vector<std::string>{"resultsStored", "segmentationFinished"}));
    ASSERT_EQ(m_answers.stored().size(), 1u);
    EXPECT_TRUE(m_answers.stored()[0].success);
    EXPECT_EQ(m_answers.stored()[0].message, QString());
    EXPECT_EQ(m_answers.stored()[0].resultId, stored);
    ASSERT_EQ(m_answers.finished().size(), 1u);
    EXPECT_TRUE(m_answers.finished()[0].success);
    EXPECT_EQ(m_answers.finished()[0].message, QString());
    EXPECT_EQ(m_answers.finished()[0].resultId, stored);
    ASSERT_TRUE(store().hasSegmentationOpen());
    EXPECT_EQ(store().getCurrentSegmentationPath(), segPath());
    EXPECT_EQ(store().getCurrentSegmentation().readTransaction()->getLatestResultId().value(), stored);
}

TEST_F(FluoSegmentationTest, ARunThatFailsReportsMinusOneWithTheFileOpenAgainAndNothingStored)
{
    struct Case
    {
        std::string name;
        QJsonObject script;
        bool parent;
        std::size_t posts;
        std::string logged;
        std::string reason;
    };
    const std::vector<Case> cases{
        {"failed task",
         {{"statuses", QJsonArray{"running", "error"}}, {"error", "no nuclei"}},
         true,
         1,
         " no nuclei",
         "no nuclei"},
        {"cancelled task", {{"statuses", QJsonArray{"cancelled"}}}, true, 1, "", "it was cancelled"},
        {"nothing stored",
         {{"store", false}},
         true,
         1,
         " The protocol server stored no new result",
         "the protocol server stored no new result"},
        {"no parent result",
         {},
         false,
         0,
         "",
         "a fluorescence analysis follows an analysis result, and none was chosen"}};
    for (const auto& [name, script, parent, postCount, logged, reason] : cases) {
        SCOPED_TRACE(name);
        scriptTasks(script);
        m_requestMark = serverRecord().requests.size();
        Answers answers(events());
        zv::test::LogCapture log;
        const std::int64_t before = newestResultInFile();
        auto fluo = makeFluo(parent ? std::optional(parentResult()) : std::nullopt);
        EXPECT_FALSE(run(*fluo, "Failed " + name, std::nullopt, std::nullopt));
        EXPECT_EQ(answers.order(), std::vector<std::string>{"segmentationFinished"});
        ASSERT_EQ(answers.finished().size(), 1u);
        EXPECT_FALSE(answers.finished()[0].success);
        // The reason goes to the user who asked for the run.
        EXPECT_EQ(answers.finished()[0].message.toStdString(), "The segmentation failed: " + reason);
        EXPECT_EQ(answers.finished()[0].resultId, -1);
        EXPECT_EQ(posts(), postCount);
        EXPECT_TRUE(store().hasSegmentationOpen());
        if (!logged.empty()) {
            EXPECT_TRUE(log.contains(logged, spdlog::level::err));
        }
        if (name != "nothing stored") {
            EXPECT_EQ(newestResultInFile(), before);
        }
    }
}

TEST_F(FluoSegmentationTest, ACancelFromTheMainThreadDuringTheTaskEndsTheRunInFailureWithTheFileOpenAgain)
{
    scriptTasks({{"statuses", QJsonArray{"running"}}});
    auto fluo = makeFluo(parentResult());
    auto running = postToEngine([&] { return fluo->runSegmentation("Cancelled run", std::nullopt, std::nullopt); });
    // POST, the cancel link's request and the first poll.
    ASSERT_TRUE(waitForRecord(
        [this](const testing::ServerRecord& record) { return record.requests.size() >= m_requestMark + 3; }));
    emit events().cancel();
    ASSERT_EQ(running.wait_for(WAIT_LIMIT), std::future_status::ready);
    EXPECT_FALSE(running.get());
    const auto all = requestsSince(m_requestMark);
    EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const std::string& line) { return line.rfind("PUT ", 0) == 0; }),
              1);
    ASSERT_EQ(m_answers.finished().size(), 1u);
    EXPECT_EQ(m_answers.finished()[0].resultId, -1);
    EXPECT_TRUE(m_answers.stored().empty());
    EXPECT_TRUE(store().hasSegmentationOpen());
}

TEST_F(FluoSegmentationTest, ARunClosesTheFileOnlyOnceTheRunningMetricRequestsHaveEnded)
{
    zv::test::ScopedLogLevel debug("Analytics", spdlog::level::debug);
    zv::test::LogCapture log;
    const std::string closing = "Closing the current segmentation";
    // A metric request of the engine's pool holding a read transaction of the .seg file until
    // the test lets it go.
    std::atomic<bool> release = false;
    std::atomic<bool> reading = false;
    std::atomic<std::size_t> postsWhileReading = 0;
    std::atomic<bool> closedWhileReading = false;
    const QFuture<void> job = QtConcurrent::run([&] {
        auto transaction = store().getCurrentSegmentation().readTransaction();
        transaction->getLatestResultId();
        reading = true;
        while (!release)
            QThread::msleep(5);
        postsWhileReading = posts();
        closedWhileReading = log.contains(closing);
        transaction->close();
    });
    engine().addConcurrentJob(job);
    const auto started = std::chrono::steady_clock::now() + WAIT_LIMIT;
    while (!reading && std::chrono::steady_clock::now() < started)
        QThread::msleep(5);
    if (!reading) {
        release = true;
        QFuture<void>(job).waitForFinished();
        FAIL() << "the metric job did not start";
    }
    scriptTasks({{"statuses", QJsonArray{"done"}}});
    std::atomic<bool> waitingForJobs = false;
    auto fluo = makeFluo(parentResult(), [&waitingForJobs] {
        waitingForJobs = true;
        engine().waitForConcurrentJobs();
    });
    auto running = postToEngine([&] { return fluo->runSegmentation("After metrics", std::nullopt, std::nullopt); });
    // The run waits for the job before it closes the file (a close under the job's read
    // transaction would fail the run): the job is held until the run waits for it, or until the
    // store starts closing without having waited.
    const auto end = std::chrono::steady_clock::now() + WAIT_LIMIT;
    while (!waitingForJobs && !log.contains(closing) && std::chrono::steady_clock::now() < end)
        QThread::msleep(5);
    release = true;
    ASSERT_EQ(running.wait_for(WAIT_LIMIT), std::future_status::ready);
    EXPECT_TRUE(waitingForJobs);
    EXPECT_TRUE(log.contains(" Waiting for the running metric requests before closing "));
    EXPECT_FALSE(closedWhileReading) << "the file was closed while a metric request still read it";
    EXPECT_TRUE(log.contains(closing));
    EXPECT_TRUE(running.get());
    EXPECT_EQ(postsWhileReading, 0u);
    EXPECT_EQ(posts(), 1u);
    ASSERT_EQ(m_answers.finished().size(), 1u);
    EXPECT_TRUE(m_answers.finished()[0].success);
}

} // namespace
} // namespace zv::kelvo_analytics::server_testing
