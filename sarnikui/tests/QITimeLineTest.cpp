// The acquisition time line: the nearest frame, what a fresh line requests, following and
// browsing over content updates, the marker sequences of mouse drags, zoom and scroll limits,
// autoscroll, the tool tip's text and tolerance, a frame naming an unknown channel, a content
// list read from a real archive, and a picture.

#include "FramesContentFixtures.h"
#include "SarnikuiTestSupport.h"

#include <sarnikui/FrameTime.h>
#include <sarnikui/widgets/FluoControlForm.h>
#include <sarnikui/widgets/QCursorLine.h>
#include <sarnikui/widgets/QITimeLine.h>
#include <sarnikui/widgets/QTickLine.h>
#include <sarnikui/widgets/TimeLineGeometry.h>

#include <storage/testing/VolArchiveFixtures.h>
#include <storage/vol_files/VolArchive.h>
#include <testsupport/LogCapture.h>
#include <testsupport/Screenshot.h>
#include <testsupport/TemporaryDir.h>

#include <QCoreApplication>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace zv::sarnikui {
namespace {

using test::contentOf;
using test::FrameSpec;
using test::riFrames;
using test::timesFrom;

/// The signals of a time line in the order they were emitted, as "name value".
class SignalLog
{
public:
    // Needs a line that outlives the log. The four lambdas run directly inside each emit, so
    // entries of different signals keep their relative order, which separate signal spies could
    // not show.
    explicit SignalLog(QITimeLine& line)
    {
        QObject::connect(&line, &QITimeLine::mkAChanged, &context, [this](int64_t ms) { add("A", ms); });
        QObject::connect(&line, &QITimeLine::mkBChanged, &context, [this](int64_t ms) { add("B", ms); });
        QObject::connect(&line, &QITimeLine::requestFrame, &context, [this](int64_t ms) { add("frame", ms); });
        QObject::connect(&line, &QITimeLine::requestFrameReconstruction, &context,
                         [this](int64_t ms) { add("reconstruct", ms); });
    }

    // Hands over the entries and leaves the log empty, so each check covers just the signals
    // emitted since the previous take. Call it once and discard the result to skip signals that a
    // test does not care about.
    std::vector<std::string> take() { return std::exchange(entries, {}); }

private:
    void add(const char* name, int64_t ms) { entries.push_back(std::string(name) + " " + std::to_string(ms)); }

    QObject context; // ends the connections with the log
    std::vector<std::string> entries;
};

using Log = std::vector<std::string>;

// Each test gets its own line, already shown when the body starts. Showing comes first because the
// helpers turn times into pixels with the strips' real widths, which are settled by the layout.
class QITimeLineTest : public ::testing::Test
{
protected:
    // EXPECT rather than ASSERT, since a fatal assertion returns from the function with a value
    // expression and does not compile in a constructor.
    QITimeLineTest() { EXPECT_TRUE(test::showAndExpose(line)); }

    /// A point of a strip over time t, in the middle of its height.
    QPoint pointAt(QWidget* strip, int64_t t) const
    {
        // Uses the scroll and span of this very moment, so a point has to be computed again after
        // the view scrolls or zooms. Rounding to a whole pixel shifts the time slightly: with
        // 10000 ms on about 1200 pixels one pixel is some 8 ms, far less than half the 1000 ms
        // between frames, so the nearest frame stays the same.
        const double x = timeline::timeToX(t, line.currentScrollMs(), line.currentSpanMs(), strip->width());
        return QPoint(qRound(x), strip->height() / 2);
    }

    /// Press on the tick strip over from, drag to each of the times, release at the last one.
    void dragOnTicks(int64_t from, const std::vector<int64_t>& through)
    {
        // The list of times must not be empty, because the release reads its last element. Each
        // point is computed just before its event, so a view that scrolls during the drag is taken
        // into account.
        QWidget* ticks = line.tickStrip();
        QTest::mousePress(ticks, Qt::LeftButton, Qt::NoModifier, pointAt(ticks, from));
        for (const int64_t t : through)
            QTest::mouseMove(ticks, pointAt(ticks, t));
        QTest::mouseRelease(ticks, Qt::LeftButton, Qt::NoModifier, pointAt(ticks, through.back()));
    }

    void wheel(QWidget* strip, int64_t overTime, int delta, Qt::KeyboardModifiers modifiers)
    {
        // A delta of 120 is one notch; positive turns away from the user. The event is delivered
        // synchronously, so the new scroll or span can be read as soon as the helper returns,
        // without running the event loop.
        const QPointF position(pointAt(strip, overTime));
        QWheelEvent event(position, strip->mapToGlobal(position), QPoint(), QPoint(0, delta), Qt::NoButton, modifiers,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(strip, &event);
    }

    QITimeLine line;
};

TEST(FrameTime, MillisecondsAreRoundedHalvesAwayFromZero)
{
    // 0.0015 s is 1.5 ms and becomes 2, while -0.0015 s becomes -2 rather than -1. 0.0004 s is 0.4
    // ms and falls to 0.
    const std::pair<double, int64_t> cases[] = {{1.25, 1250},   {0.0004, 0},       {0.0015, 2}, {-0.0015, -2},
                                                {-1.25, -1250}, {3725.4, 3725400}, {0.0, 0}};
    for (const auto& [seconds, ms] : cases) {
        SCOPED_TRACE(seconds);
        EXPECT_EQ(toMilliseconds(seconds), ms);
    }
}

// For 1500 both 1000 and 2000 are 500 ms away and 2000 wins; at 1499 the earlier frame is nearer
// by 2 ms. Times outside the acquisition go to its first or last frame. The value -1 stands for no
// frame, as it does for an unset cursor or marker.
TEST_F(QITimeLineTest, NearestFrameTakesTheLaterOfTwoEquallyNearFrames)
{
    EXPECT_EQ(line.findNearestFrame(0), -1) << "no frames";
    line.onFramesChanged(riFrames({1000, 2000, 4000}));
    const std::pair<int64_t, int64_t> cases[] = {
        {1500, 2000}, {1499, 1000},   {3000, 4000}, {2999, 2000}, {2000, 2000}, // between and on frames
        {0, 1000},    {-50, 1000},                                              // before the first
        {4001, 4000}, {900000, 4000},                                           // after the last
    };
    for (const auto& [t, nearest] : cases) {
        SCOPED_TRACE(t);
        EXPECT_EQ(line.findNearestFrame(t), nearest);
    }
}

TEST_F(QITimeLineTest, AFreshLineOpensOnTheWholeShortAcquisitionAndRequestsItsFirstFrame)
{
    struct Case
    {
        const char* name;
        FrameSpec first;
        Log requests;
    };
    // After the time, a spec lists the volume, holograms, failed and warning flags, then the
    // channels. Holograms without a volume make a frame pending, and the line then asks for the
    // reconstruction before the frame itself. A pending frame that has already failed is not sent
    // for reconstruction again.
    const Case cases[] = {
        {"reconstructed", {0, true}, {"frame 0"}},
        {"pending", {0, false, true}, {"reconstruct 0", "frame 0"}},
        {"failed while pending", {0, false, true, true}, {"frame 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Takes the line back to its fresh state. Without it the second case would count as an
        // update of the first one's content, and the opening requests would not be made.
        line.onArchiveClosed();
        SignalLog log(line);
        line.onFramesChanged(contentOf({c.first, {1000, true}, {2000, true}}));
        // Ten times the smallest interval would be 10 x 1000 = 10000 ms, but the frames cover just
        // 2000 ms, so the smaller value is used.
        EXPECT_EQ(line.currentSpanMs(), 2000) << "the whole acquisition, shorter than ten intervals";
        EXPECT_EQ(line.currentScrollMs(), 0);
        EXPECT_EQ(log.take(), c.requests);
        // Sending requestFrame does not move the cursor. It moves when onSelectedFrameChanged
        // answers, which the other tests call by hand in the owner's place.
        EXPECT_EQ(line.currentCursorMs(), -1) << "the cursor waits for the owner's report";
    }
}

TEST_F(QITimeLineTest, ASingleFrameKeepsTheDefaultSpanAndCtrlWheelDoesNotZoom)
{
    // One frame has no neighbour, so there is no smallest interval to derive a span or a zoom
    // limit from.
    line.onFramesChanged(riFrames({5000}));
    EXPECT_FALSE(line.isMinIntervalKnown());
    EXPECT_EQ(line.currentSpanMs(), 125000);
    wheel(line.tickStrip(), 5000, 120, Qt::ControlModifier);
    EXPECT_EQ(line.currentSpanMs(), 125000);
}

TEST_F(QITimeLineTest, FollowingRequestsTheNewestDisplayableFrameWhileBrowsingKeepsTheCursor)
{
    SignalLog log(line);
    line.onFramesChanged(riFrames({0, 1000, 2000}));
    EXPECT_EQ(log.take(), Log{"frame 0"});
    // Plays the owner's answer. The cursor now stands on the newest frame, and that is the state
    // in which later updates are followed.
    line.onSelectedFrameChanged(2000);
    EXPECT_FALSE(line.isBrowsingHistory());

    // A newer frame with a volume is followed; a newer one still waiting for its volume is not.
    line.onFramesChanged(riFrames({0, 1000, 2000, 3000}));
    EXPECT_EQ(log.take(), Log{"frame 3000"});
    line.onSelectedFrameChanged(3000);
    // The frame at 4000 has holograms but no volume, so neither a frame nor a reconstruction is
    // requested for it, and the cursor stays on 3000.
    line.onFramesChanged(contentOf({{0, true}, {1000, true}, {2000, true}, {3000, true}, {4000, false, true}}));
    EXPECT_EQ(log.take(), Log{});
    EXPECT_EQ(line.currentCursorMs(), 3000);

    // A click on an earlier frame: browsing.
    const QPoint at1000 = pointAt(line.tickStrip(), 1000);
    // The press and release together give a single frame request and no marker signal, unlike a
    // drag on the same strip, which draws a range.
    QTest::mouseClick(line.tickStrip(), Qt::LeftButton, Qt::NoModifier, at1000);
    EXPECT_EQ(log.take(), Log{"frame 1000"});
    // Browsing is already on before the owner has reported frame 1000 as selected.
    EXPECT_TRUE(line.isBrowsingHistory());
    line.onSelectedFrameChanged(1000);
    // This update brings a volume for 4000 and a new frame at 5000. Either would have been
    // followed a moment ago, so the empty log is due to browsing alone.
    line.onFramesChanged(riFrames({0, 1000, 2000, 3000, 4000, 5000}));
    EXPECT_EQ(log.take(), Log{}) << "a browsing user stays where he is";
    EXPECT_EQ(line.currentCursorMs(), 1000);

    // Dragging the cursor back to the newest frame follows again.
    QWidget* cursorStrip = line.cursorStrip();
    // The press lands on the cursor's present frame, and the whole gesture must yield one request,
    // for the frame it ends on. Following resumes without waiting for the owner's report.
    QTest::mousePress(cursorStrip, Qt::LeftButton, Qt::NoModifier, pointAt(cursorStrip, 1000));
    QTest::mouseMove(cursorStrip, pointAt(cursorStrip, 5000));
    QTest::mouseRelease(cursorStrip, Qt::LeftButton, Qt::NoModifier, pointAt(cursorStrip, 5000));
    EXPECT_EQ(log.take(), Log{"frame 5000"});
    EXPECT_FALSE(line.isBrowsingHistory());
    line.onSelectedFrameChanged(5000);
    line.onFramesChanged(riFrames({0, 1000, 2000, 3000, 4000, 5000, 6000}));
    EXPECT_EQ(log.take(), Log{"frame 6000"});
}

TEST_F(QITimeLineTest, TheSelectedFrameIsScrolledIntoView)
{
    // The times run up to and including the end value, here 31 frames from 0 to 30000. Their span
    // is 10 x 1000 = 10000 ms, so the view shows a third of the acquisition and has room to
    // scroll.
    line.onFramesChanged(riFrames(timesFrom(0, 30000, 1000)));
    ASSERT_EQ(line.currentSpanMs(), 10000);
    line.onSelectedFrameChanged(25000);
    // The view moves no further than needed: 25000 - 10000 = 15000 puts the frame at the end of
    // the visible range. The frame at 20000 then lies within 15000 to 25000 and moves nothing,
    // while 3000 lies before it and becomes the new start.
    EXPECT_EQ(line.currentScrollMs(), 15000) << "the cursor comes to the right edge";
    EXPECT_EQ(line.timeScrollBar()->value(), 15000);
    line.onSelectedFrameChanged(20000);
    EXPECT_EQ(line.currentScrollMs(), 15000) << "a cursor in view leaves the view";
    line.onSelectedFrameChanged(3000);
    EXPECT_EQ(line.currentScrollMs(), 3000) << "the cursor comes to the left edge";
}

TEST_F(QITimeLineTest, DraggingBPastAReportsTheRangeInTimeOrderAndReleaseSwapsTheMarkers)
{
    line.onFramesChanged(riFrames(timesFrom(0, 9000, 1000)));
    // The spies count over the whole test, while the log is emptied at every take. The counts
    // therefore show at the end that the release added no marker signal.
    QSignalSpy markerA(&line, &QITimeLine::mkAChanged);
    QSignalSpy markerB(&line, &QITimeLine::mkBChanged);
    SignalLog log(line);

    // A press away from the markers draws a new range anchored there.
    dragOnTicks(2000, {5000});
    // The press sets A, the move sets B, and the release asks for the frame where the drag ended.
    EXPECT_EQ(log.take(), (Log{"A 2000", "B 5000", "frame 5000"}));
    EXPECT_EQ(line.currentMarkerA(), 2000);
    EXPECT_EQ(line.currentMarkerB(), 5000);

    QWidget* ticks = line.tickStrip();
    // A press on a marker's own frame picks that marker up instead of starting a new range, so A
    // stays at 2000 for the next move.
    QTest::mousePress(ticks, Qt::LeftButton, Qt::NoModifier, pointAt(ticks, 5000));
    EXPECT_TRUE(line.tickStrip()->isDraggingB());
    EXPECT_FALSE(line.tickStrip()->isDraggingA());
    QTest::mouseMove(ticks, pointAt(ticks, 1000));
    // B is held at 1000 and A still stands at 2000. The signals carry the two times sorted, the
    // smaller as A, so a receiver gets an ordered range even in the middle of a drag.
    EXPECT_EQ(log.take(), (Log{"A 1000", "B 2000"}));
    ASSERT_EQ(markerA.count(), 2);
    EXPECT_EQ(markerA.at(1).at(0).value<int64_t>(), 1000);
    ASSERT_EQ(markerB.count(), 2);
    EXPECT_EQ(markerB.at(1).at(0).value<int64_t>(), 2000);
    // While dragged, B lies before A: the left label reads "A=" all the same.
    EXPECT_EQ(line.currentMarkerB(), 1000);
    // Labels show the frame's number counted from 1, not its time: the frame at 1000 is number 2
    // and the one at 2000 is number 3. The letter follows the position in time, so the dragged B
    // reads as A.
    EXPECT_EQ(line.cursorStrip()->markerBLabel(), "A=2");
    EXPECT_EQ(line.cursorStrip()->markerALabel(), "B=3");

    QTest::mouseRelease(ticks, Qt::LeftButton, Qt::NoModifier, pointAt(ticks, 1000));
    EXPECT_EQ(log.take(), Log{"frame 1000"}) << "the release reorders without a marker signal";
    // The stored markers are swapped only now. Receivers already heard 1000 and 2000 in this order
    // during the drag, so nothing new has to be reported.
    EXPECT_EQ(line.currentMarkerA(), 1000);
    EXPECT_EQ(line.currentMarkerB(), 2000);
    EXPECT_EQ(line.cursorStrip()->markerALabel(), "A=2");
    EXPECT_EQ(line.cursorStrip()->markerBLabel(), "B=3");
    EXPECT_EQ(markerA.count(), 2);
    EXPECT_EQ(markerB.count(), 2);
}

TEST_F(QITimeLineTest, DroppingAOntoBReportsBothAndReleaseClearsThem)
{
    line.onFramesChanged(riFrames(timesFrom(0, 9000, 1000)));
    // Both markers are placed before the spies and the log exist, so only the drag is counted
    // below.
    line.assignMarkerA(1000);
    line.assignMarkerB(2000);
    QSignalSpy markerA(&line, &QITimeLine::mkAChanged);
    QSignalSpy markerB(&line, &QITimeLine::mkBChanged);
    SignalLog log(line);

    QWidget* ticks = line.tickStrip();
    QTest::mousePress(ticks, Qt::LeftButton, Qt::NoModifier, pointAt(ticks, 1000));
    EXPECT_TRUE(line.tickStrip()->isDraggingA());
    EXPECT_FALSE(line.tickStrip()->isDraggingB());
    QTest::mouseMove(ticks, pointAt(ticks, 2000));
    // Marker A is the one that moved, yet B is reported as well, with its unchanged time.
    EXPECT_EQ(log.take(), (Log{"A 2000", "B 2000"}));
    EXPECT_EQ(line.cursorStrip()->markerALabel(), "") << "markers on one frame carry no label";
    EXPECT_EQ(line.cursorStrip()->markerBLabel(), "");

    QTest::mouseRelease(ticks, Qt::LeftButton, Qt::NoModifier, pointAt(ticks, 2000));
    // Markers that end on the same frame make an empty range and are both unset. No signal tells
    // of it: the counts stay at one, and the last reported values are 2000 for both.
    EXPECT_EQ(line.currentMarkerA(), -1);
    EXPECT_EQ(line.currentMarkerB(), -1);
    EXPECT_EQ(log.take(), Log{"frame 2000"});
    EXPECT_EQ(markerA.count(), 1);
    EXPECT_EQ(markerB.count(), 1);
}

TEST_F(QITimeLineTest, AssignedMarkersAreStoredUnsnappedAndPutInOrder)
{
    line.onFramesChanged(riFrames(timesFrom(0, 9000, 1000)));
    QSignalSpy markerA(&line, &QITimeLine::mkAChanged);
    // Neither 7300 nor 2500 is a frame's time, and both are kept exactly as given, whereas marker
    // drags end on frames.
    line.assignMarkerA(7300);
    line.assignMarkerB(2500);
    // B was given the earlier time, so the two change places.
    EXPECT_EQ(line.currentMarkerA(), 2500);
    EXPECT_EQ(line.currentMarkerB(), 7300);
    line.assignMarkerA(7300);
    EXPECT_EQ(line.currentMarkerA(), -1) << "equal markers clear both";
    EXPECT_EQ(line.currentMarkerB(), -1);
    // Assigning, swapping and clearing in this way emit no marker signal, so a caller that assigns
    // markers gets no echo of its own change.
    EXPECT_EQ(markerA.count(), 0);
}

TEST(QITimeLineFormat, TimesReadAsHoursMinutesAndSeconds)
{
    // Fractions of a second are cut off, not rounded: 999 ms still reads as 0 s, and 3725400 ms is
    // 1 h, 2 min and 5.4 s. Hours run on past 24 instead of wrapping into days, and a negative
    // time reads as zero.
    const std::pair<int64_t, const char*> cases[] = {
        {0, "00h:00m:00s"},     {999, "00h:00m:00s"},    {3725400, "01h:02m:05s"},
        {59999, "00h:00m:59s"}, {600000, "00h:10m:00s"}, {25 * 3600000 + 61000, "25h:01m:01s"},
        {-1, "00h:00m:00s"},
    };
    for (const auto& [ms, text] : cases) {
        SCOPED_TRACE(ms);
        EXPECT_EQ(QITimeLine::formatTime(ms), text);
    }
}

TEST_F(QITimeLineTest, TheLastFramesMarkIsDrawnWholeLeftOfItsTickAtTheRightEdge)
{
    line.onFramesChanged(riFrames(timesFrom(0, 4000, 1000)));
    QWidget* ticks = line.tickStrip();
    ASSERT_EQ(line.currentScrollMs(), 0);
    ASSERT_GE(line.currentScrollMs() + line.currentSpanMs(), 4000) << "the last frame is off the strip";
    QCoreApplication::processEvents();
    // Brings both cut-outs to one pixel format without alpha, so that comparing the images
    // compares the colours drawn.
    const QImage strip = ticks->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Rounds in the same way as pointAt, so the cut-outs begin at the pixel column of the tick.
    const auto xOf = [&](int64_t t) {
        return qRound(timeline::timeToX(t, line.currentScrollMs(), line.currentSpanMs(), ticks->width()));
    };
    // The mark is 12 x 9 pixels at the strip's top, 5 pixels right of a frame's tick; the last
    // one, 16 pixels from the edge, goes 5 pixels left of its tick instead, whole.
    const QImage middle = strip.copy(xOf(2000) + 5, 0, 12, 9);
    // Offset 17 is the 5 pixel gap plus the mark's width of 12. The cut-out spans the columns from
    // 17 to 6 pixels left of the tick.
    const QImage last = strip.copy(xOf(4000) - 17, 0, 12, 9);
    EXPECT_EQ(last, middle) << "the last frame's mark is not drawn whole where it fits";
    // With the tick 16 pixels from the edge, a mark on its right would need 5 + 12 = 17, one pixel
    // too many. This check makes sure the test really exercises the switch to the left side.
    EXPECT_GT(xOf(4000) + 5 + 12, ticks->width()) << "the mark would have fitted right of its tick";
}

TEST_F(QITimeLineTest, TheToolTipTellsWhatTheFrameHolds)
{
    const QString br = "<br></br>";
    // The frame at 1000 is the second of the three, hence number 2, and its time is one second.
    // Every case starts with this head; a frame that holds nothing shows the head alone.
    const QString head2 = "<font color=white>frame: 2 </font>" + br + "time: 00h:00m:01s" + br + "-------------------";
    struct Case
    {
        const char* name;
        FrameSpec frame;
        QString text;
    };
    // One state is shown, and the cases fix which wins. Without a volume, holograms give "pending"
    // even when failed and warning are set; with a volume, "failed" wins over the quality warning.
    // With no volume and no holograms the refractive index line is left out. Channels come in a
    // fixed order with their display names: GFP is given first but appears as FITC after DAPI.
    const Case cases[] = {
        {"failed with a warning and two channels",
         {1000, true, true, true, true, {"GFP", "DAPI"}},
         head2 + br + "Refractive Index: failed" + br + "<font color=#0000ff>DAPI</font>" + br
             + "<font color=#00ff00>FITC</font>"},
        {"pending, failed, warned", {1000, false, true, true, true, {}}, head2 + br + "Refractive Index: pending"},
        {"quality warning",
         {1000, true, false, false, true, {"RFP"}},
         head2 + br + "Refractive Index: quality warning" + br + "<font color=#ff0000>Cy5</font>"},
        {"reconstructed", {1000, true}, head2 + br + "Refractive Index"},
        {"fluorescence only",
         {1000, false, false, false, false, {"OFP"}},
         head2 + br + "<font color=#ff6400>TRITC</font>"},
        {"nothing", {1000}, head2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        line.onFramesChanged(contentOf({{0, true}, c.frame, {2000, true}}));
        line.onShowToolTip(line.mapToGlobal(QPoint(100, 40)), 1000);
        ASSERT_TRUE(test::waitFor([] { return QToolTip::isVisible(); }));
        EXPECT_EQ(QToolTip::text(), c.text);
    }

    // A channel's colour follows the channel rows.
    line.onFramesChanged(contentOf({{0, true}, {1000, false, false, false, false, {"DAPI"}}, {2000, true}}));
    // 18, 52 and 86 are 12, 34 and 56 in hexadecimal, hence #123456 in the text. The opacity of 30
    // does not show there.
    line.onFluoParamsChanged(StainColor(18, 52, 86), 30, FluoChannel::DAPI);
    line.onShowToolTip(line.mapToGlobal(QPoint(100, 40)), 1000);
    EXPECT_EQ(QToolTip::text(), head2 + br + "<font color=#123456>DAPI</font>");
    // The tool tip belongs to the whole application, not to this line, so it is hidden before the
    // next test looks at it.
    QToolTip::hideText();
}

TEST_F(QITimeLineTest, TheToolTipShowsWithinFifteenPixelsOfTheFrame)
{
    line.onFramesChanged(riFrames(timesFrom(0, 240000, 12000)));
    ASSERT_EQ(line.width(), 1200);
    // Ten intervals of 12000 ms on 1200 pixels make 100 ms per pixel, so fifteen pixels are 1500
    // ms. The limit itself still shows the tip, and one millisecond more does not, on either side
    // of the frame.
    ASSERT_EQ(line.currentSpanMs(), 120000);
    const QPoint where = line.mapToGlobal(QPoint(100, 40));
    const std::pair<int64_t, bool> cases[] = {{1500, true}, {1501, false}, {-1500, true}, {-1501, false}, {0, true}};
    for (const auto& [offset, shown] : cases) {
        SCOPED_TRACE(offset);
        line.onShowToolTip(where, 24000 + offset);
        // A time out of reach also has to hide the tip left by the case before it, which is why
        // shown and hidden cases alternate.
        ASSERT_TRUE(test::waitFor([&] { return QToolTip::isVisible() == shown; }));
        if (shown) {
            EXPECT_TRUE(QToolTip::text().startsWith("<font color=white>frame: 3 </font>"));
        }
    }

    // A move over the tick strip without a button asks for the same tip.
    QWidget* ticks = line.tickStrip();
    const QPointF local(pointAt(ticks, 36000));
    // The event is built by hand to state explicitly that no button is held; with a button down, a
    // move on this strip drags a marker.
    QMouseEvent move(QEvent::MouseMove, local, ticks->mapToGlobal(local), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(ticks, &move);
    ASSERT_TRUE(test::waitFor([] { return QToolTip::isVisible(); }));
    EXPECT_TRUE(QToolTip::text().startsWith("<font color=white>frame: 4 </font>"));
    QToolTip::hideText();
}

TEST_F(QITimeLineTest, ZoomStopsAtFifteenPixelsBetweenFramesAndAtOneMillisecond)
{
    line.onFramesChanged(riFrames(timesFrom(0, 10000, 1000)));
    ASSERT_EQ(line.currentSpanMs(), 10000);
    QWidget* ticks = line.tickStrip();

    // One notch in multiplies the span by 0.88, out by 1.12; plain wheel turns scroll instead.
    wheel(ticks, 5000, 120, Qt::ControlModifier);
    // 10000 x 0.88 = 8800, and 8800 x 1.12 = 9856, so a notch in and a notch out do not cancel
    // each other.
    EXPECT_EQ(line.currentSpanMs(), 8800);
    wheel(ticks, 5000, -120, Qt::ControlModifier);
    EXPECT_EQ(line.currentSpanMs(), 9856);

    // Out: the closest frames (1000 ms) stay more than 15 pixels apart on 1200 pixels, so the
    // span stays below 80000 ms.
    for (int i = 0; i < 60; ++i)
        wheel(ticks, 0, -120, Qt::ControlModifier);
    // The limit comes from 1200 pixels x 1000 ms / 15 pixels = 80000 ms. The second check shows
    // that the loop really ended at the limit: one more notch would reach or pass it.
    const int64_t widest = line.currentSpanMs();
    EXPECT_LT(widest, 80000);
    EXPECT_GE(static_cast<int64_t>(1.12 * static_cast<double>(widest)), 80000);

    // A turn of ten notches at once is bounded to a factor of 0.1 instead of a negative span.
    wheel(ticks, 0, 1200, Qt::ControlModifier);
    // The factor is linear in the turn, 1 - 0.12 x 10 = -0.2 here, hence the lower bound. The
    // tolerance of 1 allows for the cut to whole milliseconds.
    EXPECT_NEAR(static_cast<double>(line.currentSpanMs()), static_cast<double>(widest) / 10, 1.0);

    // In: never below one millisecond, and the view still zooms out from there.
    for (int i = 0; i < 120; ++i)
        wheel(ticks, 3000, 120, Qt::ControlModifier);
    EXPECT_EQ(line.currentSpanMs(), 1);
    wheel(ticks, 3000, 1200, Qt::ControlModifier);
    EXPECT_EQ(line.currentSpanMs(), 1);
    wheel(ticks, 3000, -120, Qt::ControlModifier);
    // 1 x 1.12 cut to a whole number would be 1 again and the view would be stuck at its
    // narrowest. The span therefore has to grow by at least one millisecond per notch.
    EXPECT_EQ(line.currentSpanMs(), 2);
    for (int i = 0; i < 80; ++i)
        wheel(ticks, 3000, -120, Qt::ControlModifier);
    EXPECT_GT(line.currentSpanMs(), 10000);
}

TEST_F(QITimeLineTest, TheWheelScrollsByTwelvePercentOfTheSpanPerNotchWithinTheAcquisition)
{
    line.onFramesChanged(riFrames(timesFrom(0, 30000, 1000)));
    ASSERT_EQ(line.currentSpanMs(), 10000);
    QWidget* cursorStrip = line.cursorStrip();
    wheel(cursorStrip, 5000, -120, Qt::NoModifier);
    // 0.12 x 10000 = 1200 ms per notch, with a negative delta leading to later times.
    EXPECT_EQ(line.currentScrollMs(), 1200) << "toward later times";
    wheel(cursorStrip, 5000, 120, Qt::NoModifier);
    EXPECT_EQ(line.currentScrollMs(), 0);
    wheel(cursorStrip, 5000, 120, Qt::NoModifier);
    EXPECT_EQ(line.currentScrollMs(), 0) << "not before the first frame";
    for (int i = 0; i < 30; ++i)
        wheel(cursorStrip, 5000, -120, Qt::NoModifier);
    // Sixteen notches reach 19200, and the seventeenth would give 20400. It is cut to 30000 -
    // 10000 = 20000 instead of being dropped, so the view ends exactly at the last frame.
    EXPECT_EQ(line.currentScrollMs(), 20000) << "not past the last frame minus the span";
}

TEST_F(QITimeLineTest, AutoscrollStopsByItselfAtBothEndsOfTheAcquisition)
{
    // The last frame at 14000 and a span of 10000 leave 4000 ms to scroll, which is sixteen steps
    // of 250.
    line.onFramesChanged(riFrames(timesFrom(0, 14000, 1000)));
    ASSERT_EQ(line.currentSpanMs(), 10000);
    QWidget* cursorStrip = line.cursorStrip();

    // The cursor held at the right end of the band scrolls toward later times.
    QTest::mousePress(cursorStrip, Qt::LeftButton, Qt::NoModifier, pointAt(cursorStrip, 10000));
    EXPECT_EQ(line.currentCursorMs(), 10000);
    EXPECT_EQ(line.currentAutoscrollStep(), 250);
    EXPECT_TRUE(line.isAutoscrolling());
    // No mouse event is sent while waiting, so both the progress and the stop at the end of the
    // acquisition come from the autoscroll itself, with the button still down.
    ASSERT_TRUE(test::waitFor([&] { return !line.isAutoscrolling(); }));
    EXPECT_EQ(line.currentScrollMs(), 4000);
    EXPECT_EQ(line.timeScrollBar()->value(), 4000);
    QTest::mouseRelease(cursorStrip, Qt::LeftButton, Qt::NoModifier, pointAt(cursorStrip, 10000));

    // Held at the left end, toward earlier times.
    QTest::mousePress(cursorStrip, Qt::LeftButton, Qt::NoModifier, pointAt(cursorStrip, 4000));
    // The scroll is now 4000, so time 4000 lies at the left edge, and the step has the opposite
    // sign.
    EXPECT_EQ(line.currentCursorMs(), 4000);
    EXPECT_EQ(line.currentAutoscrollStep(), -250);
    ASSERT_TRUE(test::waitFor([&] { return !line.isAutoscrolling(); }));
    EXPECT_EQ(line.currentScrollMs(), 0);
    QTest::mouseRelease(cursorStrip, Qt::LeftButton, Qt::NoModifier, pointAt(cursorStrip, 4000));

    // In the middle of the band nothing scrolls; a release stops a running autoscroll.
    QTest::mousePress(cursorStrip, Qt::LeftButton, Qt::NoModifier, pointAt(cursorStrip, 5000));
    EXPECT_FALSE(line.isAutoscrolling());
    // Autoscroll also starts when a drag reaches the end of the band, not just on a press there.
    // The release then has to stop it before the end of the acquisition is reached.
    QTest::mouseMove(cursorStrip, pointAt(cursorStrip, 10000));
    EXPECT_TRUE(line.isAutoscrolling());
    QTest::mouseRelease(cursorStrip, Qt::LeftButton, Qt::NoModifier, pointAt(cursorStrip, 10000));
    EXPECT_FALSE(line.isAutoscrolling());
    EXPECT_EQ(line.currentAutoscrollStep(), 0);
}

TEST_F(QITimeLineTest, AnUnknownChannelIsSkippedWithAWarningAndTheFramesAfterItArrive)
{
    // Has to exist before the content arrives, because the warning is written while the frames are
    // being read.
    zv::test::LogCapture log;
    line.onArchiveLoaded({FluoChannel::DAPI, FluoChannel::GFP});
    // "Texas Red" names no known channel and shares its frame with a known one. Two more frames
    // follow, to show that reading goes on after it.
    line.onFramesChanged(contentOf({{0, true, false, false, false, {"DAPI"}},
                                    {1000, true, false, false, false, {"GFP", "Texas Red"}},
                                    {2000, false, false, false, false, {"GFP"}},
                                    {3000, true}}));
    const auto& frames = line.currentFrames();
    ASSERT_EQ(frames.keys(), (QList<int64_t>{0, 1000, 2000, 3000}));
    // The value is returned as a temporary, and binding it to a const reference keeps it alive to
    // the end of the test.
    const FrameMarks& marked = frames.value(1000);
    EXPECT_TRUE(marked.hasRiVolume);
    EXPECT_TRUE(marked.channelsPresent.at(FluoChannel::GFP)) << "the known channel of the frame stays";
    EXPECT_FALSE(marked.channelsPresent.at(FluoChannel::DAPI));
    EXPECT_TRUE(frames.value(2000).channelsPresent.at(FluoChannel::GFP));
    const auto warnings = log.matching("Texas Red");
    std::vector<std::string> sarnikuiWarnings;
    // Other levels may mention the same name, so only warnings are counted. Exactly one is
    // expected, and it has to name both the widget and the frame's time.
    for (const auto& l : warnings)
        if (l.level == spdlog::level::warn)
            sarnikuiWarnings.push_back(l.text);
    ASSERT_EQ(sarnikuiWarnings.size(), 1U);
    EXPECT_NE(sarnikuiWarnings[0].find("QITimeLine:"), std::string::npos) << sarnikuiWarnings[0];
    EXPECT_NE(sarnikuiWarnings[0].find("frame at 1000ms"), std::string::npos) << sarnikuiWarnings[0];
}

TEST_F(QITimeLineTest, ReadsTheFramesContentOfARealArchive)
{
    zv::test::TemporaryDir dir;
    const auto path = dir / "acq.vol";
    // Declared outside the block so that the frame contents outlast both archives, which are
    // closed by the time the line reads them.
    storage::FramesContentMap contents;
    {
        storage::VolArchive archive(path.string());
        archive.setHologramPlacement(storage::VolArchive::HologramPlacement::Inside);
        zv::test::createArchive(archive);
        using Seconds = std::chrono::duration<double>;
        archive.putFrameData(zv::test::riVolume(Seconds(0.0)), false, SerializeFormat::TIFF, "");
        archive.putFrameData(zv::test::holoStack(Seconds(2.0)), false, SerializeFormat::TIFF, "holo");
        // 4.0004 s is 4000.4 ms and becomes the key 4000. This image and the next share one time,
        // so the four stored items make three frames, the last with two channels.
        archive.putFrameData(zv::test::fluoImage(Seconds(4.0004), FluoChannel::GFP), false, SerializeFormat::TIFF, "");
        archive.putFrameData(zv::test::fluoImage(Seconds(4.0004), FluoChannel::RFP), false, SerializeFormat::TIFF, "");
        archive.save(nullptr);
        archive.close(false);
        // A second archive object reads the file back, so the contents come from what was saved
        // and not from the writer's memory.
        storage::VolArchive reader(path.string());
        reader.open(storage::READ_ONLY);
        contents = reader.framesContent();
    }
    ASSERT_EQ(contents.size(), 3U);
    line.onArchiveLoaded({FluoChannel::GFP, FluoChannel::RFP});
    SignalLog log(line);
    line.onFramesChanged(contents);
    const auto& frames = line.currentFrames();
    ASSERT_EQ(frames.keys(), (QList<int64_t>{0, 2000, 4000}));
    EXPECT_TRUE(frames.value(0).hasRiVolume);
    EXPECT_TRUE(frames.value(2000).riPending);
    EXPECT_TRUE(frames.value(4000).channelsPresent.at(FluoChannel::GFP));
    EXPECT_TRUE(frames.value(4000).channelsPresent.at(FluoChannel::RFP));
    EXPECT_FALSE(frames.value(4000).channelsPresent.at(FluoChannel::DAPI));
    EXPECT_EQ(log.take(), Log{"frame 0"});
    line.onSelectedFrameChanged(0);
    // 2100 snaps to the frame at 2000, which holds only holograms, so the reconstruction is
    // requested ahead of the frame, as on a fresh line.
    line.moveCursor(2100);
    EXPECT_EQ(log.take(), (Log{"reconstruct 2000", "frame 2000"}));
}

TEST_F(QITimeLineTest, EmptyContentChangesNothingAndSlotsWithoutFramesDoNothing)
{
    SignalLog log(line);
    // These calls come before any content. Each has to return without looking up a nearest frame,
    // emitting a signal or changing the span.
    line.moveCursor(100);
    line.setMarkerA(100);
    line.setMarkerB(100);
    line.wheelScroll(0, 120, true);
    line.autoscroll();
    line.onShowToolTip(QPoint(0, 0), 0);
    EXPECT_EQ(log.take(), Log{});
    EXPECT_EQ(line.currentCursorMs(), -1);
    EXPECT_EQ(line.currentSpanMs(), 125000);

    line.onFramesChanged(riFrames({0, 1000}));
    log.take();
    // An empty map is ignored, not taken as the removal of all frames: the two frames stay and
    // nothing is requested.
    line.onFramesChanged(storage::FramesContentMap());
    EXPECT_EQ(line.currentFrames().size(), 2);
    EXPECT_EQ(log.take(), Log{});
}

// Connections made with SIGNAL and SLOT are looked up by text at run time, so renaming a method or
// spelling a parameter type differently still compiles but fails to connect. This table catches
// such a change.
TEST(QITimeLineSignatures, SignalsAndSlotsAreKnownByTheirTextSignatures)
{
    struct Methods
    {
        const QMetaObject* meta;
        std::vector<const char*> signalTexts;
        std::vector<const char*> slotTexts;
    };
    const Methods classes[] = {
        {&QITimeLine::staticMetaObject,
         {"mkAChanged(int64_t)", "mkBChanged(int64_t)", "requestFrame(int64_t)", "requestFrameReconstruction(int64_t)"},
         {"onArchiveLoaded(std::vector<FluoChannel>)", "onArchiveClosed()",
          "onFramesChanged(storage::FramesContentMap)", "onSelectedFrameChanged(int64_t)",
          "onShowToolTip(QPoint,int64_t)", "onFluoParamsChanged(StainColor,int,zv::FluoChannel)", "evalScroll(int)",
          "moveCursor(int64_t)", "setMarkerA(int64_t)", "setMarkerB(int64_t)", "autoscroll()", "stopAutoscroll()",
          "wheelScroll(int64_t,int64_t,bool)", "reorderMarkers()", "findMarker(int64_t)"}},
        {&QCursorLine::staticMetaObject,
         {"moveCursor(int64_t)", "mouseRelease()", "wheelScroll(int64_t,int64_t,bool)"},
         {}},
        {&QTickLine::staticMetaObject,
         {"showToolTip(QPoint,int64_t)", "moveCursor(int64_t)", "setMarkerA(int64_t)", "setMarkerB(int64_t)",
          "mouseRelease()", "wheelScroll(int64_t,int64_t,bool)", "findMarkerX(int64_t)"},
         {}},
    };
    for (const Methods& c : classes) {
        SCOPED_TRACE(c.meta->className());
        // Normalizing drops needless spaces and const references, as connect does itself. A
        // signature that is not found gives index -1.
        for (const char* signal : c.signalTexts)
            EXPECT_GE(c.meta->indexOfSignal(QMetaObject::normalizedSignature(signal)), 0) << signal;
        for (const char* slot : c.slotTexts)
            EXPECT_GE(c.meta->indexOfSlot(QMetaObject::normalizedSignature(slot)), 0) << slot;
    }

    // A channel row's colour reaches the line through a connection made by text.
    QITimeLine line;
    FluoControlForm row(FluoChannel::OFP);
    ASSERT_TRUE(QObject::connect(&row, SIGNAL(paramsChanged(StainColor, int, zv::FluoChannel)), &line,
                                 SLOT(onFluoParamsChanged(StainColor, int, zv::FluoChannel))));
    // Puts in a colour that the row does not have. Changing only the row's opacity must then send
    // its own colour along and replace this one, which proves that the text connection delivers.
    line.onFluoParamsChanged(StainColor(1, 2, 3), 100, FluoChannel::OFP);
    row.setOpacity(40);
    EXPECT_EQ(line.currentChannelColours().at(FluoChannel::OFP).toHexString(), "#ff6400") << "the row's colour";
}

TEST(QITimeLinePicture, FortyFramesWithTheirContentsMarkersAndCursor)
{
    test::useApplicationLook();
    QITimeLine line;
    line.resize(900, 100);
    line.onArchiveLoaded({FluoChannel::DAPI, FluoChannel::GFP});
    std::vector<FrameSpec> specs;
    // The state repeats every four frames and the channels every six, so the picture covers twelve
    // combinations of volume state and channels, among them frames without a channel.
    for (int i = 0; i < 40; ++i) {
        FrameSpec spec{i * 1000};
        switch (i % 4) {
        case 0:
            spec.ri = true;
            break;
        case 1:
            spec.holograms = true; // pending
            break;
        case 2:
            spec.ri = true;
            spec.failed = true;
            break;
        default:
            spec.ri = true;
            spec.warning = true;
        }
        if (i % 2 == 0)
            spec.channels.push_back("DAPI");
        if (i % 3 == 0)
            spec.channels.push_back("GFP");
        specs.push_back(spec);
    }
    line.onFramesChanged(contentOf(specs));
    // Frame 8000 has a volume and lies between the two markers, so cursor and markers are all
    // visible in the picture.
    line.onSelectedFrameChanged(8000);
    line.assignMarkerA(5000);
    line.assignMarkerB(12000);
    ASSERT_TRUE(test::showAndExpose(line));
    ASSERT_EQ(line.currentSpanMs(), 10000);
    for (int i = 0; i < 12; ++i) {
        // A fixed point near the left edge, so that zooming out holds the start of the acquisition
        // in place. Twelve notches give about 10000 x 1.12^12 = 38960 ms, nearly all of the 39000
        // ms, and stay below the limit of 900 x 1000 / 15 = 60000 ms.
        const QPointF position(16, 30);
        QWheelEvent event(position, line.tickStrip()->mapToGlobal(position), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::ControlModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(line.tickStrip(), &event);
    }
    EXPECT_EQ(line.currentScrollMs(), 0);
    EXPECT_GT(line.currentSpanMs(), 38000);
    EXPECT_TRUE(zv::test::matchesScreenshot(line.grab().toImage(), test::screen("time-line.png")));
}

} // namespace
} // namespace zv::sarnikui
