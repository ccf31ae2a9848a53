// The interactive slider: value rules, pointer mapping, rate-limited drags, the position label
// and its pictures.

#include <gui/QInteractiveSlider.h>

#include <testsupport/Screenshot.h>

#include <QLabel>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace {

// With the margin of 0.025 that the helpers below assume, these sizes leave a track of 0.95 * 400
// = 380 pixels. The handle's centre is at a height of 60 * 0.75 = 45, so in the tests y = 45 is on
// the handle's line and y = 5 well above it.
constexpr int WIDTH = 400;
constexpr int HEIGHT = 60;

// An enabled slider with range 0 to 100 and value 50. Tests that need the disabled state construct
// QInteractiveSlider directly.
struct Slider
{
    Slider() : widget(QStringLiteral("Opacity"))
    {
        widget.resize(WIDTH, HEIGHT);
        // A new slider is disabled and ignores setValue, so tests that set values depend on this
        // call.
        widget.setDefault(true);
    }
    QInteractiveSlider widget;
};

/// The widget x of a relative position t along the pointer's mapping (0 and 1: the margins).
double pointerX(const QInteractiveSlider& slider, double t, float margin = 0.025f)
{
    // At width 400, t = 0.7 gives 10 + 266 = 276. t is not clamped: -0.5 gives -180, a point left
    // of the widget.
    const double usable = (1.0f - 2.0f * margin) * static_cast<float>(slider.width());
    return slider.width() * static_cast<double>(margin) + t * usable;
}

/// The centre of the handle as drawn for the current value.
QPoint handleCentre(const QInteractiveSlider& slider)
{
    // The margin is scaled by the usable width here and by the full width in pointerX, so the two
    // differ by 0.025 * 20 = 0.5 pixels at width 400. One step of a 0 to 100 range is 3.8 pixels
    // wide, so both still mean the same value.
    const float margin = 0.025f;
    const float usable = (1.0f - 2.0f * margin) * static_cast<float>(slider.width());
    // Dividing by 100 fits a range of 0 to 100 only. The shift that keeps the handle whole at the
    // track's ends is not included, so the tests use this for values in the middle, 50 and 70.
    const float t = static_cast<float>(slider.value()) / 100.0f;
    return QPoint(static_cast<int>(std::lround((t + margin) * usable)),
                  static_cast<int>(std::lround(slider.height() * 0.75f)));
}

// sendEvent runs the widget's handler before it returns, so a test can check the value on the next
// line. Pass Qt::LeftButton to imitate a drag; without it the move is a plain hover.
void hoverAt(QWidget& widget, QPointF point, Qt::MouseButtons buttons = Qt::NoButton)
{
    QMouseEvent move(QEvent::MouseMove, point, widget.mapToGlobal(point), Qt::NoButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(&widget, &move);
}

void leave(QWidget& widget)
{
    QEvent event(QEvent::Leave);
    QApplication::sendEvent(&widget, &event);
}

// Reduces each emission to its first argument, in order, so that one comparison checks how many
// signals came and what they carried.
std::vector<int> emitted(const QSignalSpy& spy)
{
    std::vector<int> values;
    for (const auto& arguments : spy)
        values.push_back(arguments.at(0).toInt());
    return values;
}

TEST(QInteractiveSlider, NewSliderIsDisabledAtFiftyOfHundred)
{
    QInteractiveSlider slider;
    EXPECT_FALSE(slider.isEnabled());
    EXPECT_EQ(slider.value(), 50);
    EXPECT_EQ(slider.heightForWidth(345), 34);
}

TEST(QInteractiveSlider, SetValueWhileDisabledDoesNothing)
{
    QInteractiveSlider slider;
    QSignalSpy spy(&slider, &QInteractiveSlider::valueChanged);
    slider.setValue(10);
    EXPECT_EQ(slider.value(), 50);
    EXPECT_EQ(spy.count(), 0);
}

// The signal carries the clamped value, not the requested one: 150 is stored and emitted as 100.
// The last case asks for 50, which setDefault has already set, so it expects no emission.
TEST(QInteractiveSlider, SetValueClampsAndEmitsOnlyOnChange)
{
    const struct
    {
        const char* name;
        int set;
        int expected;
        std::vector<int> emissions;
    } cases[] = {
        {"inside the range", 30, 30, {30}},
        {"above the maximum", 150, 100, {100}},
        {"below the minimum", -7, 0, {0}},
        {"the current value", 50, 50, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Slider slider;
        QSignalSpy spy(&slider.widget, &QInteractiveSlider::valueChanged);
        slider.widget.setValue(c.set);
        EXPECT_EQ(slider.widget.value(), c.expected);
        EXPECT_EQ(slider.widget.getValue(), c.expected);
        EXPECT_EQ(emitted(spy), c.emissions);
    }
}

// The comparison is made after clamping. From 70, a request for 200 becomes 100 and is emitted;
// the 100 that follows equals the stored value, which leaves two emissions from four calls.
TEST(QInteractiveSlider, SettingTheSameValueAgainEmitsNothing)
{
    Slider slider;
    QSignalSpy spy(&slider.widget, &QInteractiveSlider::valueChanged);
    slider.widget.setValue(70);
    slider.widget.setValue(70);
    slider.widget.setValue(200);
    slider.widget.setValue(100);
    EXPECT_EQ(emitted(spy), (std::vector<int>{70, 100}));
}

TEST(QInteractiveSlider, ReversedRangeIsSwapped)
{
    Slider slider;
    slider.widget.setMinMaxValues(10, 0);
    slider.widget.setValue(-5);
    EXPECT_EQ(slider.widget.value(), 0);
    slider.widget.setValue(25);
    EXPECT_EQ(slider.widget.value(), 10);
}

// The value must return to 50, and 1000 must then end at 100 and not at 300. A reset of the value
// alone would fail the second check.
TEST(QInteractiveSlider, SetDefaultResetsRangeAndValue)
{
    Slider slider;
    slider.widget.setMinMaxValues(200, 300);
    slider.widget.setValue(250);
    slider.widget.setDefault(true);
    EXPECT_EQ(slider.widget.value(), 50);
    slider.widget.setValue(1000);
    EXPECT_EQ(slider.widget.value(), 100);
}

// Each case expects minimum + t * (maximum - minimum), rounded and limited to the range. For t =
// 0.46 on 0 to 10 that is 4.6, so 5; cutting off the fraction would give 4.
TEST(QInteractiveSlider, PointerPositionsMapOntoTheRange)
{
    const struct
    {
        const char* name;
        int minimum;
        int maximum;
        double t;
        int expected;
    } cases[] = {
        {"left margin", 0, 100, 0.0, 0},
        {"right margin", 0, 100, 1.0, 100},
        {"left of the margin", 0, 100, -0.5, 0},
        {"right of the margin", 0, 100, 1.5, 100},
        {"middle", 0, 100, 0.5, 50},
        {"left margin, shifted range", -20, 40, 0.0, -20},
        {"right margin, shifted range", -20, 40, 1.0, 40},
        {"rounded to the nearest", 0, 10, 0.46, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Slider slider;
        slider.widget.setMinMaxValues(c.minimum, c.maximum);
        // Start away from the expected value, so that the press must move it.
        slider.widget.setValue(c.expected == c.maximum ? c.minimum : c.maximum);
        // Rounding to a whole pixel shifts t slightly: 0.46 gives 184.8, so the press is at 185,
        // which stands for 0.4605 and still rounds to 5.
        QTest::mousePress(&slider.widget, Qt::LeftButton, {},
                          QPoint(static_cast<int>(std::lround(pointerX(slider.widget, c.t))), 30));
        // Without a position QTest releases at the widget's centre, near t = 0.5. The check that
        // follows therefore also shows that a release does not move the slider.
        QTest::mouseRelease(&slider.widget, Qt::LeftButton);
        EXPECT_EQ(slider.widget.value(), c.expected);
    }
}

// A press away from the handle sets the value whatever the rate limit says, while moves during a
// drag wait for the interval. The interval is far longer than the test, so no move can be let
// through by chance.
TEST(QInteractiveSlider, ClickJumpsAtOnceWhileDragsWaitForTheInterval)
{
    Slider slider;
    slider.widget.setMaxSignalRate(0.001); // one change per 1000 s while dragging
    QSignalSpy pressed(&slider.widget, &QInteractiveSlider::sliderPressed);
    QSignalSpy released(&slider.widget, &QInteractiveSlider::sliderReleased);
    slider.widget.setValue(40);
    // A click jumps even though a change has just happened...
    QTest::mouseClick(&slider.widget, Qt::LeftButton, {}, QPoint(static_cast<int>(pointerX(slider.widget, 0.7)), 5));
    // The press at x = 276 maps to (276 - 10) / 380 = 0.7.
    EXPECT_EQ(slider.widget.value(), 70);
    EXPECT_EQ(pressed.count(), 1);
    EXPECT_EQ(released.count(), 1);
    // ...while a drag from the handle stays within its interval.
    QTest::mousePress(&slider.widget, Qt::LeftButton, {}, handleCentre(slider.widget));
    QTest::mouseMove(&slider.widget, QPoint(static_cast<int>(pointerX(slider.widget, 0.9)), 45));
    EXPECT_EQ(slider.widget.value(), 70);
    QTest::mouseRelease(&slider.widget, Qt::LeftButton);
    // A held-back drag must not delay the next press: 0.2 is at x = 86, and the value goes to 20
    // at once.
    QTest::mouseClick(&slider.widget, Qt::LeftButton, {}, QPoint(static_cast<int>(pointerX(slider.widget, 0.2)), 5));
    EXPECT_EQ(slider.widget.value(), 20);
}

// Measures the limit from outside, by the times at which valueChanged arrives. The moves ask for
// 10 and 90 in turn, so it is the limit and not a lack of movement that keeps the number of
// changes low.
TEST(QInteractiveSlider, FastDragChangesTheValueAtMostOncePerInterval)
{
    using Clock = std::chrono::steady_clock;
    Slider slider;
    slider.widget.setMaxSignalRate(50); // 20 ms
    std::vector<Clock::time_point> changes;
    // The lambda runs inside the emitting call on this thread, so each time stamp is that of the
    // change itself.
    QObject::connect(&slider.widget, &QInteractiveSlider::valueChanged,
                     [&changes] { changes.push_back(Clock::now()); });
    QTest::mousePress(&slider.widget, Qt::LeftButton, {}, handleCentre(slider.widget));
    // The press itself may change the value once. That change is cleared, so the list holds only
    // those made by moves.
    ASSERT_TRUE(changes.size() <= 1);
    changes.clear();
    // A burst of moves at the highest rate this thread can send them, back and forth across the
    // track, for 150 ms and until a few changes were seen (a busy machine may need longer).
    const Clock::time_point start = Clock::now();
    long long moves = 0;
    // Both 150 ms and three changes are needed, but the loop gives up after 20 s, so that a slider
    // which emits nothing fails the test instead of hanging it.
    while ((Clock::now() - start < std::chrono::milliseconds(150) || changes.size() < 3)
           && Clock::now() - start < std::chrono::seconds(20)) {
        const double t = (moves % 2 == 0) ? 0.1 : 0.9;
        hoverAt(slider.widget, QPointF(pointerX(slider.widget, t), 45), Qt::LeftButton);
        ++moves;
    }
    QTest::mouseRelease(&slider.widget, Qt::LeftButton);
    ASSERT_GE(changes.size(), 3u);
    // Seven changes, for example, need more than 35 moves. Otherwise slow sending alone could
    // explain the gaps.
    EXPECT_GT(moves, static_cast<long long>(changes.size()) * 5) << "the burst was too slow to test the limit";
    // Starts at 1 because each change is compared with the one before it. A rate of 50 per second
    // means 1000 / 50 = 20 ms, and each gap has to be longer than that.
    for (std::size_t i = 1; i < changes.size(); ++i)
        EXPECT_GT(changes[i] - changes[i - 1], std::chrono::milliseconds(20)) << "change " << i;
}

// The press jumps to the value under it, but as it was not on the handle, moves with the button
// still held must change nothing.
TEST(QInteractiveSlider, PressOutsideTheHandleStartsNoDrag)
{
    Slider slider;
    slider.widget.setMaxSignalRate(1000); // a change per millisecond: only the drag rule holds moves back
    QTest::mousePress(&slider.widget, Qt::LeftButton, {}, QPoint(static_cast<int>(pointerX(slider.widget, 0.1)), 5));
    EXPECT_EQ(slider.widget.value(), 10);
    // Created after the press, so that the jump from 50 to 10 is not counted.
    QSignalSpy spy(&slider.widget, &QInteractiveSlider::valueChanged);
    for (double t : {0.3, 0.6, 0.9})
        hoverAt(slider.widget, QPointF(pointerX(slider.widget, t), 45), Qt::LeftButton);
    QTest::mouseRelease(&slider.widget, Qt::LeftButton);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(slider.widget.value(), 10);
}

// The move after the leave still reports the left button as held, so the buttons do not show that
// the drag is over; the Leave event has to end it.
TEST(QInteractiveSlider, LeavingEndsTheDrag)
{
    Slider slider;
    slider.widget.setMaxSignalRate(1000);
    QTest::mousePress(&slider.widget, Qt::LeftButton, {}, handleCentre(slider.widget));
    const int atPress = slider.widget.value();
    leave(slider.widget);
    QSignalSpy spy(&slider.widget, &QInteractiveSlider::valueChanged);
    hoverAt(slider.widget, QPointF(pointerX(slider.widget, 0.9), 45), Qt::LeftButton);
    QTest::mouseRelease(&slider.widget, Qt::LeftButton);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(slider.widget.value(), atPress);
}

// With minimum equal to maximum, (value - minimum) / (maximum - minimum) would be 0 / 0, so this
// range needs its own rule in both the pointer mapping and the painting.
TEST(QInteractiveSlider, EmptyRangePutsTheHandleAtTheStart)
{
    Slider slider;
    slider.widget.setMinMaxValues(7, 7);
    slider.widget.setValue(7);
    EXPECT_EQ(slider.widget.value(), 7);
    // The handle is where t = 0 puts it; pressing and drawing it have finite positions to work with.
    const float usable = (1.0f - 2.0f * 0.025f) * WIDTH;
    QSignalSpy spy(&slider.widget, &QInteractiveSlider::sliderPressed);
    // handleCentre does not fit here: it divides by 100 and would place 7 at about x = 36. With t
    // = 0 the centre is at 0.025 * 380 = 9.5.
    QTest::mousePress(&slider.widget, Qt::LeftButton, {},
                      QPoint(static_cast<int>(std::lround(0.025f * usable)), static_cast<int>(HEIGHT * 0.75f)));
    QTest::mouseRelease(&slider.widget, Qt::LeftButton);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(slider.widget.value(), 7);
    EXPECT_FALSE(slider.widget.grab().isNull());
}

TEST(QInteractiveSlider, TheHandleStaysWholeOnTheTrackAtEitherEndAndForAValueOutsideTheRange)
{
    // A slider narrower than the handle needs at the track's ends, one without margins, and a
    // disabled one whose range was set below its value (a range does not clamp the value).
    struct Case
    {
        const char* name;
        int width;
        float margin;
        bool enabled;
        int minimum, maximum, value;
        /// Where along the track the handle stands: 0 at its start, 1 at its end.
        float along;
    };
    // The last column is the value's place limited to 0 to 1. For 50 in -47 to 48 the raw share is
    // 97 / 95, so the handle stays at the end; for 0 in the same range it is 47 / 95, about 0.49.
    const Case cases[] = {
        {"narrow at the maximum", 300, 0.025f, true, 0, 100, 100, 1.0f},
        {"narrow at the minimum", 300, 0.025f, true, 0, 100, 0, 0.0f},
        {"without margins at the minimum", WIDTH, 0.0f, true, 0, 100, 0, 0.0f},
        {"without margins at the maximum", WIDTH, 0.0f, true, 0, 100, 100, 1.0f},
        {"disabled above its range", WIDTH, 0.025f, false, -47, 48, 50, 1.0f},
        {"disabled below its range", WIDTH, 0.025f, false, 60, 90, 50, 0.0f},
        {"disabled in its range", WIDTH, 0.025f, false, -47, 48, 0, 47.0f / 95.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QInteractiveSlider slider(QStringLiteral("Slices"));
        slider.setMargin(c.margin);
        slider.resize(c.width, HEIGHT);
        if (c.enabled) {
            // setDefault resets the range and the value, so it has to come before the calls that
            // set the case's own.
            slider.setDefault(true);
            slider.setMinMaxValues(c.minimum, c.maximum);
            slider.setValue(c.value);
        } else {
            // The default value of a disabled slider is 50; the last case gives it its value
            // while enabled.
            if (c.value != 50) {
                // A disabled slider ignores setValue, so it is enabled for the assignment and then
                // disabled again with the value kept.
                slider.setVisibility(true);
                slider.setMinMaxValues(c.minimum, c.maximum);
                slider.setValue(c.value);
                slider.setVisibility(false);
            }
            slider.setMinMaxValues(c.minimum, c.maximum);
        }
        slider.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&slider));
        // Guards the checks below: if setting the range clamped the value, 50 would become 48 or
        // 60 and no longer lie outside.
        ASSERT_EQ(slider.value(), c.value);
        const QRectF handle = slider.handleRect();
        EXPECT_GE(handle.left(), 0.0);
        EXPECT_LE(handle.right(), slider.width()) << "the handle from " << handle.left();
        EXPECT_TRUE(QRectF(slider.rect()).contains(slider.valueTextRect()));
        // On the track at its place, moved in no further than the edge asks.
        const float usable = (1.0f - 2.0f * c.margin) * static_cast<float>(c.width);
        const double wanted = (c.along + c.margin) * usable;
        // The centre keeps 12 pixels from either side. At width 300 and the maximum, wanted is
        // 1.025 * 285 = 292.1, which becomes 288; at the minimum, 7.1 becomes 12. Positions in the
        // middle pass unchanged.
        const double inside = std::clamp(wanted, 12.0, c.width - 12.0);
        EXPECT_NEAR(handle.center().x(), inside, 0.01);
        EXPECT_NEAR(handle.center().y(), HEIGHT * 0.75, 0.01);
        // The number is drawn over the handle, not beside it on the track.
        EXPECT_NEAR(slider.valueTextRect().center().x(), handle.center().x(), 2.0);
    }
}

// The padding has one underscore for each digit that the value is shorter than the maximum. With
// tick 10 both numbers are multiplied first: 50 against 1000 is two digits against four, so two
// underscores.
TEST(QInteractiveSlider, PositionLabelPadsTheValueToTheWidthOfTheMaximum)
{
    const struct
    {
        const char* name;
        int tick;
        int value;
        QString expected;
    } cases[] = {
        {"one digit of three", 1, 5, "Opacity ( <font color='#c4d9e6'>__</font><font color='#a0a0a0'>5</font> / 100 )"},
        {"as many digits as the maximum", 1, 100,
         "Opacity ( <font color='#c4d9e6'></font><font color='#a0a0a0'>100</font> / 100 )"},
        {"zero counts one digit", 1, 0,
         "Opacity ( <font color='#c4d9e6'>__</font><font color='#a0a0a0'>0</font> / 100 )"},
        {"tick multiplies", 10, 5, "Opacity ( <font color='#c4d9e6'>__</font><font color='#a0a0a0'>50</font> / 1000 )"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Slider slider;
        slider.widget.setTick(c.tick);
        slider.widget.displayPositionText(true);
        // Goes to a value other than the case's first, so that the second call is a real change
        // even for 50, the starting value.
        slider.widget.setValue(c.value == 50 ? 49 : 50);
        slider.widget.setValue(c.value);
        const auto* label = slider.widget.findChild<QLabel*>();
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), c.expected);
    }
}

// A value change must not bring the position into the text unless it was asked for. setName has to
// update the existing label, since the pointer fetched before the call is used again after it.
TEST(QInteractiveSlider, LabelShowsTheNameAloneWithoutPositionText)
{
    Slider slider;
    slider.widget.setValue(5);
    const auto* label = slider.widget.findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), "Opacity");
    slider.widget.setName(QStringLiteral("Density"));
    EXPECT_EQ(label->text(), "Density");
}

// ---- legibility ----

/// Whether some pixel of the region differs from the background by more than a grey step of 60.
bool standsOut(const QImage& image, const QRect& region, const QColor& background)
{
    // bottom() and right() of a QRect are the last row and column inside it, hence <=.
    for (int y = region.top(); y <= region.bottom(); ++y)
        for (int x = region.left(); x <= region.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // The panel colour used below has a grey value of 38, so a pixel counts from grey 99
            // upwards; a darker one cannot differ by more than 60.
            if (std::abs(qGray(pixel.rgb()) - qGray(background.rgb())) > 60)
                return true;
        }
    return false;
}

TEST(QInteractiveSliderLegibility, TheNameAndTheNumberStandOutFromTheDarkPanel)
{
    const QColor panel(35, 40, 43);
    for (const bool enabled : {true, false}) {
        SCOPED_TRACE(enabled ? "enabled" : "disabled");
        QWidget host;
        // Makes the host paint its Window colour, so that the image has the panel's colour
        // wherever the slider paints nothing.
        host.setAutoFillBackground(true);
        QPalette palette = host.palette();
        palette.setColor(QPalette::Window, panel);
        host.setPalette(palette);
        host.resize(WIDTH, HEIGHT);
        // The host owns the slider as its parent and deletes it at the end of each pass.
        auto* slider = new QInteractiveSlider(QStringLiteral("Opacity"), &host);
        slider->resize(WIDTH, HEIGHT);
        if (enabled) {
            slider->setDefault(true);
            slider->setLineColor(QInteractiveSlider::DIRUZIZODIRA);
        }
        // The slider lies at the host's origin with the same size, so positions in the slider can
        // be used directly in this image.
        const QImage image = host.grab().toImage();
        const auto* name = slider->findChild<QLabel*>();
        ASSERT_NE(name, nullptr);
        EXPECT_TRUE(standsOut(image, name->geometry(), panel)) << "the name";
        // The number inside the handle: the ring is left out.
        const QPoint centre = handleCentre(*slider);
        EXPECT_TRUE(standsOut(image, QRect(centre - QPoint(3, 3), QSize(7, 7)), panel)) << "the number";
    }
}

// ---- pictures ----

QImage picture(QInteractiveSlider& slider)
{
    // grab() renders the widget into a pixmap, so it need not be shown first.
    return slider.grab().toImage();
}

std::filesystem::path screen(const char* name)
{
    return std::filesystem::path(ZV_SCREENS_DIR) / name;
}

TEST(QInteractiveSliderPictures, MatchTheirExpectedImages)
{
    const struct
    {
        const char* file;
        bool enabled;
        int value;
        bool hovered;
    } cases[] = {
        {"slider-disabled.png", false, 50, false}, {"slider-at-0.png", true, 0, false},
        {"slider-at-50.png", true, 50, false},     {"slider-at-100.png", true, 100, false},
        {"slider-hovered.png", true, 50, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        QInteractiveSlider slider(QStringLiteral("Opacity"));
        slider.resize(WIDTH, HEIGHT);
        if (c.enabled) {
            slider.setLineColor(QInteractiveSlider::DIRUZIZODIRA);
            slider.displayPositionText(true);
            slider.setValue(c.value == 50 ? 49 : 50);
            slider.setValue(c.value);
        }
        // Sent before the picture is taken, so that the slider has already handled the hover when
        // it paints.
        if (c.hovered)
            hoverAt(slider, handleCentre(slider));
        EXPECT_TRUE(zv::test::matchesScreenshot(picture(slider), screen(c.file)));
    }
}

} // namespace
