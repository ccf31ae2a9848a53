// The timing steps of an analysis and the metadata that re-defines their estimates, observed
// through the estimates of a reporter on a clock the test moves.

#include <kelvo_analytics/protocols/AnalyticsTimings.h>

#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <QJsonDocument>

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace {

using namespace std::chrono_literals;
namespace ka = zv::kelvo_analytics;
using ka::protocols::AnalyticsTimings;
using ka::protocols::Script;

constexpr auto WAIT = 30s;

// A clock the test moves by hand.
class FakeClock
{
public:
    zv::ProgressTimings::Clock function()
    {
        return [this] {
            std::lock_guard lock(m_mutex);
            return m_now;
        };
    }
    void advance(std::chrono::seconds by)
    {
        std::lock_guard lock(m_mutex);
        m_now += by;
    }

private:
    std::mutex m_mutex;
    std::chrono::steady_clock::time_point m_now{std::chrono::hours(1)};
};

// The remaining times a reporter calls back with.
class Reports
{
public:
    zv::ProgressTimings::Callback callback()
    {
        return [this](double, zv::ProgressTimings::Seconds remaining) {
            std::lock_guard lock(m_mutex);
            m_remaining.push_back(remaining.count());
            m_changed.notify_all();
        };
    }
    bool waitFor(double seconds)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, WAIT, [&] {
            return std::any_of(m_remaining.begin(), m_remaining.end(),
                               [&](double value) { return std::abs(value - seconds) < 1e-9; });
        });
    }
    std::optional<double> first()
    {
        std::unique_lock lock(m_mutex);
        if (!m_changed.wait_for(lock, WAIT, [&] { return !m_remaining.empty(); }))
            return std::nullopt;
        return m_remaining.front();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<double> m_remaining;
};

// The estimate of 20 units of MasksPreview and 40 of MasksFullRun once MasksPreview has run at
// 0.05 s per unit: 1 s plus 2 s times the full run's ratio.
std::optional<double> fullMaskEstimate(const std::string& metadataText)
{
    FakeClock clock;
    const auto timings = ka::protocols::parseTimings(
        QJsonDocument::fromJson(QByteArray::fromStdString(metadataText)).object(), clock.function());
    const auto preview = timings->step(Script::Step::ProcessingMasks, true);
    {
        Reports reports;
        auto reporter = timings->startReporting({{preview, 100}}, reports.callback(), 1ms);
        clock.advance(2s);
        reporter->updateRemainingSize(preview, 60);
        if (!reports.waitFor(3.0))
            return std::nullopt;
    }
    Reports reports;
    auto reporter = timings->startReporting({{preview, 20}, {timings->step(Script::Step::ProcessingMasks, false), 40}},
                                            reports.callback(), 1ms);
    return reports.first();
}

TEST(AnalyticsTimingsTest, MetadataReplacesEstimatesUpToTheFirstInvalidEntry)
{
    const std::string replace3 = R"({"step":"MasksFullRun","replacement_step":"MasksPreview","ratio":3})";
    const std::string replace5 = R"({"step":"MasksFullRun","replacement_step":"MasksPreview","ratio":5})";
    struct Case
    {
        const char* name;
        std::string metadata;
        double estimate;
        std::vector<std::string> logged;
    };
    const std::vector<Case> cases{
        {"no timings", "{}", 3.0, {}},
        {"one replacement", R"({"timings":[)" + replace3 + "]}", 7.0, {}},
        {"an object instead of an array",
         R"({"timings":)" + replace3 + "}",
         3.0,
         {"Cannot parse the timings (not an array)", "Invalid timings in metadata are ignored"}},
        {"an unknown step in the middle",
         R"({"timings":[)" + replace3 + R"(,{"step":"Masks","replacement_step":"MasksPreview","ratio":1},)" + replace5
             + "]}",
         7.0,
         {"Unknown step: Masks", "Invalid timings in metadata are ignored"}},
        {"a missing ratio",
         R"({"timings":[{"step":"MasksFullRun","replacement_step":"MasksPreview"}]})",
         3.0,
         {"Cannot parse the timings, missing or invalid key: ratio"}},
        {"an element that is no object", R"({"timings":[3]})", 3.0, {"Cannot parse timings (not an object)"}},
        {"a ratio given as text",
         R"({"timings":[{"step":"MasksFullRun","replacement_step":"MasksPreview","ratio":"2"}]})",
         1.0,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zv::test::LogCapture log;
        const auto estimate = fullMaskEstimate(c.metadata);
        ASSERT_TRUE(estimate);
        EXPECT_NEAR(*estimate, c.estimate, 1e-9);
        for (const std::string& line : c.logged)
            EXPECT_TRUE(log.contains(line, spdlog::level::err)) << line;
    }
}

TEST(AnalyticsTimingsTest, ScriptStepsMapToTheirTimingSteps)
{
    const AnalyticsTimings timings;
    struct Case
    {
        Script::Step step;
        const char* preview;
        const char* full;
    };
    for (const Case& c : {Case{Script::Step::Preprocessing, "PreprocessingPreview", "PreprocessingFullRun"},
                          Case{Script::Step::ProcessingMasks, "MasksPreview", "MasksFullRun"},
                          Case{Script::Step::ProcessingMetrics, "Metrics", "Metrics"},
                          Case{Script::Step::Postprocessing, "PostprocessingPreview", "PostprocessingFullRun"}}) {
        SCOPED_TRACE(c.preview);
        EXPECT_EQ(timings.step(c.step, true), timings.stepByName(c.preview));
        EXPECT_EQ(timings.step(c.step, false), timings.stepByName(c.full));
    }
    // The steps in the order they are made.
    const char* order[] = {
        "MipsPreparation", "FluoPreparation", "PreprocessingPreview",  "PreprocessingFullRun", "MasksPreview",
        "MasksFullRun",    "Metrics",         "PostprocessingPreview", "PostprocessingFullRun"};
    for (std::uint64_t i = 0; i < 9; ++i)
        EXPECT_EQ(timings.stepByName(order[i]).id, i) << order[i];
    zv::test::expectLoggedThrow<zv::RuntimeError>([&] { timings.step(Script::Step::Server, true); },
                                                  "Unknown timings step for step: 5");
    zv::test::expectLoggedThrow<zv::RuntimeError>([&] { timings.step(Script::Step::DataPreparation, false); },
                                                  "Unknown timings step for step: 0");
    zv::test::expectLoggedThrow<zv::RuntimeError>([&] { timings.stepByName("metrics"); }, "Unknown step: metrics");
}

TEST(AnalyticsTimingsTest, ParsingNeverThrows)
{
    for (const char* text : {R"({"timings":null})", R"({"timings":"x"})", R"({"timings":[null,{}]})",
                             R"({"timings":[{"step":1,"replacement_step":2,"ratio":3}]})"}) {
        SCOPED_TRACE(text);
        EXPECT_NO_THROW(ka::protocols::parseTimings(QJsonDocument::fromJson(text).object()));
    }
}

} // namespace
