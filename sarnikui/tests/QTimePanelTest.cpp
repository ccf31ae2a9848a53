// The time panel: playback timed by the recorded intervals and the speed, its stop at the last
// frame with the play icons back, the labels, the speed box, the markers, the buttons without
// frames, the layout and a picture while playing.

#include "FramesContentFixtures.h"
#include "SarnikuiTestSupport.h"

#include <sarnikui/widgets/QInteractiveToolButton.h>
#include <sarnikui/widgets/QTimePanel.h>

#include <testsupport/Screenshot.h>

#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPalette>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace zv::sarnikui {
namespace {

using test::riFrames;
using test::timesFrom;

class QTimePanelTest : public ::testing::Test
{
protected:
    QTimePanelTest()
    {
        panel.resize(400, 120);
        EXPECT_TRUE(test::showAndExpose(panel));
    }

    static void click(QInteractiveToolButton* button) { QTest::mouseClick(button->toolButton(), Qt::LeftButton); }

    static qint64 shownIcon(QInteractiveToolButton* button) { return button->toolButton()->icon().cacheKey(); }

    static std::vector<int64_t> times(const QSignalSpy& spy)
    {
        std::vector<int64_t> values;
        for (const auto& arguments : spy)
            values.push_back(arguments.at(0).value<int64_t>());
        return values;
    }

    QTimePanel panel;
};

TEST_F(QTimePanelTest, PlaybackWaitsTheRecordedIntervalOverTheSpeedAndStopsAtTheLastFrame)
{
    panel.onFramesChanged(riFrames({0, 1000, 3000}));
    panel.speedComboBox()->setCurrentIndex(1);
    ASSERT_EQ(panel.currentSpeedFactor(), 2);
    panel.onSelectedFrameChanged(0);
    QSignalSpy requests(&panel, &QTimePanel::requestFrame);

    QElapsedTimer elapsed;
    elapsed.start();
    click(panel.playToolButton());
    EXPECT_TRUE(panel.isPlaying());
    EXPECT_EQ(shownIcon(panel.playToolButton()), panel.pauseIconOff().cacheKey());
    EXPECT_EQ(times(requests), std::vector<int64_t>{1000}) << "the next frame at once";
    panel.onSelectedFrameChanged(1000); // the owner reports the loaded frame

    // (3000 - 1000) / 2 ms later, the last frame; playback then stops.
    ASSERT_TRUE(requests.wait(30000));
    EXPECT_GE(elapsed.elapsed(), 950);
    EXPECT_EQ(times(requests), (std::vector<int64_t>{1000, 3000}));
    EXPECT_FALSE(panel.isPlaying());
    EXPECT_EQ(shownIcon(panel.playToolButton()), panel.playIconOff().cacheKey()) << "the play icons are back";
}

TEST_F(QTimePanelTest, PlayOnTheLastFrameStopsAtOnceAndAnUnknownTimeStartsFromTheFirst)
{
    panel.onFramesChanged(riFrames({0, 1000, 3000}));
    QSignalSpy requests(&panel, &QTimePanel::requestFrame);
    panel.onSelectedFrameChanged(3000);
    click(panel.playToolButton());
    EXPECT_FALSE(panel.isPlaying());
    EXPECT_EQ(requests.count(), 0);
    EXPECT_EQ(shownIcon(panel.playToolButton()), panel.playIconOff().cacheKey());

    panel.onSelectedFrameChanged(500);
    EXPECT_EQ(panel.frameNumberLabel()->text(), "000");
    click(panel.playToolButton());
    EXPECT_EQ(times(requests), std::vector<int64_t>{0});
    click(panel.playToolButton());
    EXPECT_FALSE(panel.isPlaying());
}

TEST_F(QTimePanelTest, LabelsShowTheFrameNumberAndTheTime)
{
    EXPECT_EQ(panel.frameNumberLabel()->text(), "000");
    EXPECT_EQ(panel.frameTimeLabel()->text(), "00:00:00.00");
    panel.onFramesChanged(riFrames(timesFrom(0, 999 * 100, 100)));
    struct Case
    {
        int64_t ms;
        const char* number;
    };
    const Case cases[] = {{0, "001"}, {900, "010"}, {9900, "100"}, {99900, "1000"}, {950, "000"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ms);
        panel.onSelectedFrameChanged(c.ms);
        EXPECT_EQ(panel.frameNumberLabel()->text(), c.number);
        EXPECT_EQ(panel.frameTimeLabel()->text(), QTimePanel::formatTime(c.ms));
    }
}

TEST(QTimePanelFormat, TimesReadAsHoursMinutesSecondsAndHundredths)
{
    const std::pair<int64_t, const char*> cases[] = {
        {0, "00:00:00.00"},     {3725370, "01:02:05.37"}, {999, "00:00:00.99"},
        {59999, "00:00:59.99"}, {1005, "00:00:01.00"},    {100 * 3600000, "100:00:00.00"},
    };
    for (const auto& [ms, text] : cases) {
        SCOPED_TRACE(ms);
        EXPECT_EQ(QTimePanel::formatTime(ms), text);
    }
}

TEST_F(QTimePanelTest, TheSpeedBoxOffersOneToThirtyTwoTimes)
{
    QComboBox* box = panel.speedComboBox();
    EXPECT_EQ(box->objectName(), "ComboSpeed");
    ASSERT_EQ(box->count(), 6);
    const char* texts[] = {"1x", "2x", "4x", "8x", "16x", "32x"};
    for (int i = 5; i >= 0; --i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(box->itemText(i), texts[i]);
        box->setCurrentIndex(i);
        EXPECT_EQ(panel.currentSpeedFactor(), 1 << i);
    }
}

TEST_F(QTimePanelTest, MarkersTakeTheSelectedTimeAndJumpsRequestTheEnds)
{
    QSignalSpy markerA(&panel, &QTimePanel::mkAChanged);
    QSignalSpy markerB(&panel, &QTimePanel::mkBChanged);
    QSignalSpy requests(&panel, &QTimePanel::requestFrame);
    panel.onArchiveLoaded();
    click(panel.markerAToolButton());
    EXPECT_EQ(times(markerA), std::vector<int64_t>{0}) << "before any selection";

    panel.onFramesChanged(riFrames({500, 1000, 3000}));
    panel.onSelectedFrameChanged(1000);
    click(panel.markerBToolButton());
    EXPECT_EQ(times(markerB), std::vector<int64_t>{1000});
    click(panel.forwardToolButton());
    click(panel.rewindToolButton());
    EXPECT_EQ(times(requests), (std::vector<int64_t>{3000, 500}));
}

TEST_F(QTimePanelTest, WithoutFramesPlayRewindAndForwardAreDisabled)
{
    QSignalSpy requests(&panel, &QTimePanel::requestFrame);
    const auto frameButtons = {panel.playToolButton(), panel.rewindToolButton(), panel.forwardToolButton()};
    const auto expectEnabled = [&](bool enabled) {
        for (QInteractiveToolButton* button : frameButtons)
            EXPECT_EQ(button->isEnabled(), enabled);
        EXPECT_TRUE(panel.markerAToolButton()->isEnabled());
        EXPECT_TRUE(panel.markerBToolButton()->isEnabled());
    };
    expectEnabled(false);
    for (QInteractiveToolButton* button : frameButtons)
        click(button);
    EXPECT_EQ(requests.count(), 0);
    EXPECT_FALSE(panel.isPlaying());

    panel.onFramesChanged(riFrames({0, 1000}));
    expectEnabled(true);
    panel.onFramesChanged(storage::FramesContentMap());
    expectEnabled(false);
    panel.onFramesChanged(riFrames({0, 1000}));
    panel.onArchiveClosed();
    expectEnabled(false);
    EXPECT_EQ(requests.count(), 0);
}

TEST_F(QTimePanelTest, LoadingAnArchiveStopsPlayback)
{
    panel.onFramesChanged(riFrames({0, 1000, 600000}));
    panel.onSelectedFrameChanged(0);
    click(panel.playToolButton());
    ASSERT_TRUE(panel.isPlaying());
    panel.onArchiveLoaded();
    EXPECT_FALSE(panel.isPlaying());
    EXPECT_EQ(panel.currentTime(), 0);
    EXPECT_TRUE(panel.currentFrameTimes().isEmpty());
    EXPECT_EQ(shownIcon(panel.playToolButton()), panel.playIconOff().cacheKey());
}

TEST_F(QTimePanelTest, ChildrenArePlacedByFractionsOfThePanel)
{
    panel.resize(500, 200);
    QCoreApplication::processEvents();
    EXPECT_EQ(panel.frameNumberLabel()->geometry(), QRect(0, 30, 175, 80));
    EXPECT_EQ(panel.frameTimeLabel()->geometry(), QRect(175, 30, 325, 80));
    EXPECT_EQ(panel.rewindToolButton()->geometry(), QRect(25, 110, 75, 90));
    EXPECT_EQ(panel.markerAToolButton()->geometry(), QRect(100, 110, 75, 90));
    EXPECT_EQ(panel.playToolButton()->geometry(), QRect(175, 110, 75, 90));
    EXPECT_EQ(panel.markerBToolButton()->geometry(), QRect(250, 110, 75, 90));
    EXPECT_EQ(panel.forwardToolButton()->geometry(), QRect(325, 110, 75, 90));
    EXPECT_EQ(panel.speedComboBox()->geometry(), QRect(400, 130, 75, 50));
}

TEST(QTimePanelSignatures, SignalsAndSlotsAreKnownByTheirTextSignatures)
{
    const QMetaObject& meta = QTimePanel::staticMetaObject;
    for (const char* signal : {"requestFrame(int64_t)", "mkAChanged(int64_t)", "mkBChanged(int64_t)"})
        EXPECT_GE(meta.indexOfSignal(QMetaObject::normalizedSignature(signal)), 0) << signal;
    for (const char* slot :
         {"onArchiveLoaded()", "onArchiveClosed()", "onFramesChanged(storage::FramesContentMap)",
          "onSelectedFrameChanged(int64_t)", "btPlayClicked()", "btRewindClicked()", "btAClicked()", "btBClicked()",
          "btFwdClicked()", "speedComboBoxChanged(int)", "playing_go_to_next_frame()"})
        EXPECT_GE(meta.indexOfSlot(QMetaObject::normalizedSignature(slot)), 0) << slot;
}

TEST(QTimePanelPicture, WhilePlaying)
{
    test::useApplicationLook();
    // On the window's dark panel colour, as the main window holds it.
    QWidget host;
    QPalette dark = host.palette();
    dark.setColor(QPalette::Window, QColor(51, 65, 71));
    host.setPalette(dark);
    host.setAutoFillBackground(true);
    host.resize(420, 130);
    QTimePanel panel(&host);
    panel.setGeometry(0, 0, 420, 130);
    ASSERT_TRUE(test::showAndExpose(host));
    panel.onFramesChanged(riFrames({0, 1000, 3725370, 7200000}));
    panel.onSelectedFrameChanged(1000);
    panel.speedComboBox()->setCurrentIndex(2);
    QTest::mouseClick(panel.playToolButton()->toolButton(), Qt::LeftButton);
    ASSERT_TRUE(panel.isPlaying());
    panel.onSelectedFrameChanged(3725370);
    EXPECT_TRUE(zv::test::matchesScreenshot(host.grab().toImage(), test::screen("time-panel-playing.png")));
}

} // namespace
} // namespace zv::sarnikui
