// The large icon button: which icon and caption it shows while hovered and running, the caption
// that setString sets until the next setRunning, the short form, its layout, and a picture.

#include "SarnikuiTestSupport.h"

#include <sarnikui/widgets/QInteractiveToolButton.h>

#include <testsupport/Screenshot.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPolygonF>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <vector>

namespace zv::sarnikui {
namespace {

QIcon solid(const QColor& colour)
{
    QPixmap pixmap(64, 64);
    pixmap.fill(colour);
    return QIcon(pixmap);
}

/// A start triangle or a stop square on a rounded tile.
QIcon glyph(const QColor& tile, bool stop)
{
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(tile);
    painter.drawRoundedRect(QRectF(2, 2, 60, 60), 10, 10);
    painter.setBrush(QColor(0x23, 0x28, 0x2b));
    if (stop)
        painter.drawRect(QRectF(20, 20, 24, 24));
    else
        painter.drawPolygon(QPolygonF({QPointF(22, 16), QPointF(48, 32), QPointF(22, 48)}));
    return QIcon(pixmap);
}

/// The four icons of a two-form button: normal, hovered, running, running and hovered.
struct Icons
{
    std::vector<QIcon> icons{solid(QColor(40, 90, 160)), solid(QColor(90, 170, 240)), solid(QColor(170, 40, 40)),
                             solid(QColor(240, 110, 110))};

    int indexOf(const QIcon& shown) const
    {
        for (std::size_t i = 0; i < icons.size(); ++i)
            if (icons[i].cacheKey() == shown.cacheKey())
                return static_cast<int>(i);
        return -1;
    }
};

/// A pointer move over the widget at point, delivered at once. Not through the window system:
/// the test programs share one display, whose real pointer crosses other programs' windows.
void moveTo(QWidget* widget, QPoint point)
{
    const QPointF local(point);
    QMouseEvent move(QEvent::MouseMove, local, local, widget->mapToGlobal(local), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &move);
}

class QInteractiveToolButtonTest : public ::testing::Test
{
protected:
    QInteractiveToolButtonTest()
    {
        button.resize(120, 140);
        EXPECT_TRUE(test::showAndExpose(button));
    }

    /// Moves the pointer over the icon (true) or to the widget's top corner outside it.
    void hover(bool over)
    {
        const QPoint target =
            over ? button.toolButton()->geometry().center() : QPoint(2, 2); // inside the widget, outside the icon
        moveTo(&button, target);
    }

    int shownIndex() const { return icons.indexOf(button.toolButton()->icon()); }

    Icons icons;
    QInteractiveToolButton button{"Start", icons.icons[0], icons.icons[1], "Stop", icons.icons[2], icons.icons[3],
                                  true};
};

TEST_F(QInteractiveToolButtonTest, HoverAndRunningChooseTheIconAndTheCaption)
{
    struct Case
    {
        bool running;
        bool hovered;
        int index;
        const char* caption;
    };
    const Case cases[] = {
        {false, false, 0, "Start"}, {false, true, 1, "Start"}, {true, false, 2, "Stop"}, {true, true, 3, "Stop"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "running " << c.running << " hovered " << c.hovered);
        hover(false);
        button.setRunning(c.running);
        hover(c.hovered);
        EXPECT_EQ(button.isRunning(), c.running);
        EXPECT_EQ(button.isHovered(), c.hovered);
        EXPECT_EQ(button.currentIndex(), c.index);
        EXPECT_EQ(shownIndex(), c.index);
        EXPECT_EQ(button.captionLabel()->text(), c.caption);
        EXPECT_EQ(button.captionLabel()->isVisible(), c.hovered) << "the caption shows while hovering";
    }
}

TEST_F(QInteractiveToolButtonTest, LeavingTheWidgetShowsTheRestingIconOfTheForm)
{
    for (const bool running : {false, true}) {
        button.setRunning(running);
        hover(true);
        ASSERT_TRUE(button.isHovered());
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(&button, &leave);
        EXPECT_FALSE(button.isHovered());
        EXPECT_EQ(shownIndex(), running ? 2 : 0);
        EXPECT_FALSE(button.captionLabel()->isVisible());
    }
}

TEST_F(QInteractiveToolButtonTest, HoverOutResetsTheIconButLeavesAVisibleCaption)
{
    hover(true);
    ASSERT_TRUE(button.captionLabel()->isVisible());
    button.hoverOut();
    EXPECT_FALSE(button.isHovered());
    EXPECT_EQ(shownIndex(), 0);
    EXPECT_TRUE(button.captionLabel()->isVisible());
}

TEST_F(QInteractiveToolButtonTest, SetStringHoldsUntilTheNextSetRunning)
{
    button.setString("Calibrating");
    EXPECT_EQ(button.captionLabel()->text(), "Calibrating");
    hover(true);
    EXPECT_EQ(button.captionLabel()->text(), "Calibrating") << "hovering keeps it";
    button.setRunning(true);
    EXPECT_EQ(button.captionLabel()->text(), "Stop");
    button.setString("Stopping");
    button.setRunning(false);
    EXPECT_EQ(button.captionLabel()->text(), "Start");
}

TEST_F(QInteractiveToolButtonTest, TheCaptionTakesRoomOnlyWhenEnabled)
{
    button.resize(200, 100);
    QCoreApplication::processEvents();
    EXPECT_EQ(button.captionLabel()->geometry(), QRect(10, 5, 180, 35));
    EXPECT_EQ(button.toolButton()->geometry(), QRect(40, 40, 120, 60));
    button.displayCaption(false);
    EXPECT_EQ(button.toolButton()->geometry(), QRect(10, 5, 180, 90));
    hover(false);
    hover(true);
    EXPECT_TRUE(button.isHovered());
    EXPECT_FALSE(button.captionLabel()->isVisible()) << "a disabled caption never shows";
}

TEST_F(QInteractiveToolButtonTest, ClicksAreForwardedAndTheColourStringStylesTheButton)
{
    QSignalSpy clicked(&button, &QInteractiveToolButton::clicked);
    QTest::mouseClick(button.toolButton(), Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_EQ(button.toolButton()->styleSheet(), "QToolButton { border:0px; background-color:#23282b; }");
    button.setColorString("rgb(51, 65, 71)");
    EXPECT_EQ(button.toolButton()->styleSheet(), "QToolButton { border:0px; background-color:rgb(51, 65, 71); }");
    EXPECT_EQ(button.toolButton()->iconSize(), QSize(64, 64));
    EXPECT_EQ(button.captionLabel()->styleSheet(), "QLabel { color:#c4d9e6;}");
}

TEST(QInteractiveToolButtonShortForm, ShowsOffAtRestOnWhileHoveredAndStaysSoWhenRunning)
{
    const QIcon on = solid(Qt::green);
    const QIcon off = solid(Qt::darkGreen);
    QInteractiveToolButton button("Save", on, off);
    button.resize(120, 140);
    ASSERT_TRUE(test::showAndExpose(button));
    const auto shown = [&] { return button.toolButton()->icon().cacheKey(); };
    EXPECT_EQ(shown(), off.cacheKey());
    moveTo(&button, button.toolButton()->geometry().center());
    EXPECT_EQ(shown(), on.cacheKey());
    EXPECT_TRUE(button.captionLabel()->isVisible()) << "the short form has its caption enabled";

    // Its running form repeats the normal one instead of reading past two icons.
    button.setRunning(true);
    EXPECT_EQ(shown(), on.cacheKey());
    EXPECT_EQ(button.captionLabel()->text(), "Save");
    moveTo(&button, QPoint(2, 2));
    EXPECT_EQ(shown(), off.cacheKey());

    const QIcon newOn = solid(Qt::yellow);
    const QIcon newOff = solid(Qt::darkYellow);
    button.setRunning(false);
    button.setIconOff(newOff);
    EXPECT_EQ(shown(), newOff.cacheKey());
    button.setIconOn(newOn);
    moveTo(&button, button.toolButton()->geometry().center());
    EXPECT_EQ(shown(), newOn.cacheKey());
}

TEST(QInteractiveToolButtonPictures, NormalAndRunningButtonsMatchTheirPicture)
{
    test::useApplicationLook();
    QWidget row;
    row.setStyleSheet("background-color: rgb(51, 65, 71);");
    auto* layout = new QHBoxLayout(&row);
    // Drawn here, so the picture shows the button's states rather than the bundle's artwork.
    const QIcon startOff = glyph(QColor(132, 137, 134), false);
    const QIcon startOn = glyph(QColor(104, 166, 47), false);
    const QIcon stopOff = glyph(QColor(132, 137, 134), true);
    const QIcon stopOn = glyph(QColor(200, 60, 60), true);
    auto* normal = new QInteractiveToolButton("Acquire", startOff, startOn, "Stop", stopOff, stopOn, true);
    auto* running = new QInteractiveToolButton("Acquire", startOff, startOn, "Stop", stopOff, stopOn, true);
    running->setRunning(true);
    for (auto* button : {normal, running}) {
        button->setFixedSize(110, 130);
        layout->addWidget(button);
    }
    ASSERT_TRUE(test::showAndExpose(row));
    // The running one with its caption, as while the pointer is over it.
    moveTo(running, running->toolButton()->geometry().center());
    ASSERT_TRUE(running->captionLabel()->isVisible());
    EXPECT_TRUE(zv::test::matchesScreenshot(row.grab().toImage(), test::screen("tool-buttons.png")));
}

} // namespace
} // namespace zv::sarnikui
