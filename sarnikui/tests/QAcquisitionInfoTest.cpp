// The acquisition status panel: the kind of acquisition each measurement number gives, the
// countdown of a time lapse (its estimate, its log line, hours beyond two digits, its end at zero),
// the texts of each step, and that nothing but the running time lapse keeps the countdown going.

#include "SarnikuiTestSupport.h"

#include <sarnikui/widgets/QAcquisitionInfo.h>

#include <definitions/acquisition/AcquisitionSettings.h>
#include <testsupport/LogCapture.h>

#include <QLabel>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

namespace zv::sarnikui {
namespace {

using namespace std::chrono_literals;
using Seconds = std::chrono::duration<double>;

AcquisitionSettings withMeasurements(int count, Seconds period)
{
    AcquisitionSettings settings = defaultAcquisitionSettings();
    settings.measurementNumber().setValue(count);
    settings.measurementPeriod().setValue(period);
    return settings;
}

QAcquisitionInfo::DurationProvider fixedDuration(Seconds duration)
{
    return [duration] { return duration; };
}

TEST(QAcquisitionInfoTest, TheMeasurementNumberChoosesWhatIsShownWhileAcquiring)
{
    struct Case
    {
        int count;
        bool countdown;
        QString text;
    };
    const Case cases[] = {
        {-1, false, "Manual Stop"}, {0, false, "Single Shot"}, {1, false, "Single Shot"},
        {-5, false, "Single Shot"}, {2, true, "00:00:10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        QAcquisitionInfo info(fixedDuration(1s));
        info.setAcquisitionSettings(withMeasurements(c.count, 5s));
        info.acquisitionStarted();
        info.acquisitionAcquiring();
        EXPECT_EQ(info.acquiringLabel()->text(), "Acquiring...");
        EXPECT_EQ(info.remainingTimeLabel()->isVisibleTo(&info), c.countdown);
        EXPECT_TRUE(info.countdownLabel()->isVisibleTo(&info));
        EXPECT_EQ(info.isCountdownRunning(), c.countdown);
        // The countdown starts from its estimate; only the seconds may have gone down since.
        if (c.countdown)
            EXPECT_TRUE(info.countdownLabel()->text() == c.text || info.countdownLabel()->text() == "00:00:09");
        else
            EXPECT_EQ(info.countdownLabel()->text(), c.text);
    }
}

TEST(QAcquisitionInfoTest, ALongerMinimalDurationReplacesThePeriodInTheEstimateAndIsLogged)
{
    zv::test::LogCapture log;
    QAcquisitionInfo info(fixedDuration(7s));
    info.setAcquisitionSettings(withMeasurements(10, 5s));
    info.acquisitionStarted();
    info.acquisitionAcquiring();
    const QString text = info.countdownLabel()->text();
    EXPECT_TRUE(text == "00:01:10" || text == "00:01:09") << text.toStdString();
    EXPECT_EQ(info.countdownLabel()->styleSheet(), "QLabel { font-size: 30px; color:#deeff7;}");
    EXPECT_TRUE(log.contains("period: 7000; count: 10; duration: 70000", spdlog::level::info));
    EXPECT_TRUE(log.contains("QAcquisitionInfo:"));
}

TEST(QAcquisitionInfoTest, CountdownTextsCarryEveryHourDigitAndRestAtZeroOnceTheEstimateIsPassed)
{
    const std::pair<std::int64_t, QString> cases[] = {
        {0, "00:00:00"},
        {70000, "00:01:10"},
        {3599999, "00:59:59"},
        {100LL * 3600000, "100:00:00"},
        {1234LL * 3600000 + 61000, "1234:01:01"},
        {-1000, "00:00:00"},
        {-61000, "00:00:00"},
    };
    for (const auto& [ms, text] : cases) {
        SCOPED_TRACE(ms);
        EXPECT_EQ(QAcquisitionInfo::countdownText(ms), text);
    }
    // A hundred hours of time points show all three hour digits on the panel.
    QAcquisitionInfo info(fixedDuration(1s));
    info.setAcquisitionSettings(withMeasurements(100, 3600s));
    info.acquisitionAcquiring();
    EXPECT_TRUE(info.countdownLabel()->text().startsWith("100:00:00")
                || info.countdownLabel()->text().startsWith("99:59:59"));
}

TEST(QAcquisitionInfoTest, TheRunningCountdownRewritesItsLabelUntilFinishingEmptiesIt)
{
    QAcquisitionInfo info(fixedDuration(0s));
    info.setAcquisitionSettings(withMeasurements(2, 2s));
    info.acquisitionAcquiring();
    ASSERT_TRUE(test::waitFor([&] { return info.countdownLabel()->text() == "00:00:03"; }, 10s));
    info.acquisitionFinishing();
    EXPECT_EQ(info.acquiringLabel()->text(), "Finishing");
    EXPECT_FALSE(info.remainingTimeLabel()->isVisibleTo(&info));
    EXPECT_TRUE(info.countdownLabel()->text().isEmpty());
    EXPECT_FALSE(info.isCountdownRunning());
}

TEST(QAcquisitionInfoTest, EveryStepButTheTimeLapsesAcquiringStopsItsCountdown)
{
    struct Case
    {
        const char* name;
        std::function<void(QAcquisitionInfo&)> step;
        QString label;
    };
    const Case cases[] = {
        {"started", [](QAcquisitionInfo& i) { i.acquisitionStarted(); }, "Calibrating..."},
        {"finished", [](QAcquisitionInfo& i) { i.acquisitionFinished(); }, "Idle"},
        {"manual stop",
         [](QAcquisitionInfo& i) {
             i.setAcquisitionSettings(withMeasurements(-1, 1s));
             i.acquisitionAcquiring();
         },
         "Acquiring..."},
        {"single shot",
         [](QAcquisitionInfo& i) {
             i.setAcquisitionSettings(withMeasurements(1, Seconds(-1.0)));
             i.acquisitionAcquiring();
         },
         "Acquiring..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QAcquisitionInfo info(fixedDuration(0s));
        info.setAcquisitionSettings(withMeasurements(3, 100s));
        info.acquisitionAcquiring();
        ASSERT_TRUE(info.isCountdownRunning());
        c.step(info);
        EXPECT_FALSE(info.isCountdownRunning());
        EXPECT_EQ(info.acquiringLabel()->text(), c.label);
        const QString shown = info.countdownLabel()->text();
        // Whatever it shows now stays: a countdown no longer rewrites it.
        int ticks = 0;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&ticks] { ++ticks; });
        tick.start(50);
        ASSERT_TRUE(test::waitFor([&] { return ticks >= 4; }, 10s));
        EXPECT_EQ(info.countdownLabel()->text(), shown);
    }
}

TEST(QAcquisitionInfoTest, BusyFromTheStartOfAnAcquisitionUntilItsEnd)
{
    QAcquisitionInfo info(fixedDuration(1s));
    EXPECT_FALSE(info.isBusy());
    info.setAcquisitionSettings(withMeasurements(5, 2s));
    EXPECT_FALSE(info.isBusy());
    info.acquisitionStarted();
    EXPECT_TRUE(info.isBusy());
    EXPECT_EQ(info.acquiringLabel()->text(), "Calibrating...");
    EXPECT_FALSE(info.remainingTimeLabel()->isVisibleTo(&info));
    EXPECT_FALSE(info.countdownLabel()->isVisibleTo(&info));
    info.acquisitionAcquiring();
    EXPECT_TRUE(info.isBusy());
    info.acquisitionFinishing();
    EXPECT_TRUE(info.isBusy());
    info.acquisitionFinished();
    EXPECT_FALSE(info.isBusy());
    EXPECT_EQ(info.acquiringLabel()->text(), "Idle");
    EXPECT_FALSE(info.countdownLabel()->isVisibleTo(&info));
}

TEST(QAcquisitionInfoTest, TheFormHasItsNamesSizeAndStyles)
{
    QAcquisitionInfo info(fixedDuration(1s));
    EXPECT_EQ(info.size(), QSize(136, 68));
    EXPECT_EQ(info.acquiringLabel()->objectName(), "acquiringLabel");
    EXPECT_EQ(info.acquiringLabel()->text(), "Acquiring");
    EXPECT_EQ(info.acquiringLabel()->styleSheet(), "QLabel { font-size: 20px; color:#ff3333;}");
    EXPECT_EQ(info.remainingTimeLabel()->objectName(), "remainingTime");
    EXPECT_EQ(info.remainingTimeLabel()->text(), "Remaining Time:");
    EXPECT_EQ(info.remainingTimeLabel()->styleSheet(), "QLabel { color:#deeff7;}");
    EXPECT_EQ(info.countdownLabel()->objectName(), "countdownLabel");
    EXPECT_EQ(info.countdownLabel()->text(), "00:00:00");
    EXPECT_EQ(info.countdownLabel()->styleSheet(), "QLabel { font-size: 20px; color:#deeff7;}");
    EXPECT_EQ(info.countdownLabel()->alignment(), Qt::AlignCenter);
}

} // namespace
} // namespace zv::sarnikui
